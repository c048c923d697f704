/*
 * Tests the path walker. GetValue and GetAttr read values from records, maps, lists and parsed
 * JSON through dotted and bracketed paths, SetAttr writes through record pointers, and
 * ReflectUntil and GetKey are the lower steps the tests also call directly. Each read returns a
 * value, an empty flag and an error. The tests fix when a step that finds nothing is only empty
 * and when it is an error, along with the exact error texts. VM combines an embedded record, an
 * embedded shared pointer, a field that hides a promoted one, numbers of several widths, an
 * enumeration, maps with text and integer keys, a dynamic JSON value and lower-case fields.
 */
#include "utils/reflect/reflect.h"

#include "base/json.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

// Its base type is int, so reads give the plain integer and SetAttr accepts that integer back.
enum class Power : int { kOff = 0, kOn = 1 };

struct Managed {
  static constexpr std::string_view kTypeName = "entity.Managed";
  std::string Name;
  std::string Moref;
  static constexpr auto Fields() {
    return std::tuple{base::Field("Name", &Managed::Name), base::Field("Moref", &Managed::Moref)};
  }
};

// Reached both as the element type of Disks and through VM's embedded BootDisk pointer, which
// starts null.
struct Disk {
  static constexpr std::string_view kTypeName = "entity.Disk";
  std::string Label;
  std::int64_t Capacity = 0;
  static constexpr auto Fields() {
    return std::tuple{base::Field("Label", &Disk::Label), base::Field("Capacity", &Disk::Capacity)};
  }
};

struct VM {
  static constexpr std::string_view kTypeName = "entity.VM";
  Managed Entity;                  // embedded by value
  std::shared_ptr<Disk> BootDisk;  // embedded behind a pointer
  std::string Name;                // hides Entity.Name
  std::int8_t Cores = 0;
  std::uint16_t Port = 0;
  float Load = 0;
  bool Running = false;
  Power State = Power::kOff;
  std::vector<Disk> Disks;
  std::map<std::string, std::string> Labels;
  // Its keys are integers, so a text key step is refused on it.
  std::map<int, std::string> Slots;
  std::shared_ptr<VM> Parent;
  // Holds parsed JSON; its objects read with the type map[string]interface {}.
  base::Dynamic Spec;
  std::string note;
  std::vector<std::string> hidden;
  static constexpr auto Fields() {
    return std::tuple{base::Embed("Managed", &VM::Entity),    base::Embed("Disk", &VM::BootDisk),
                      base::Field("Name", &VM::Name),         base::Field("Cores", &VM::Cores),
                      base::Field("Port", &VM::Port),         base::Field("Load", &VM::Load),
                      base::Field("Running", &VM::Running),   base::Field("State", &VM::State),
                      base::Field("Disks", &VM::Disks),       base::Field("Labels", &VM::Labels),
                      base::Field("Slots", &VM::Slots),       base::Field("Parent", &VM::Parent),
                      base::Field("Spec", &VM::Spec),         base::Field("note", &VM::note),
                      base::Field("hidden", &VM::hidden)};
  }
};

// Fills every field the path tests read. The third disk is all zero so that reads through it come
// back empty, and the label key a.b needs bracket quoting.
VM Sample() {
  VM vm;
  vm.Entity = {"inner", "vm-42"};
  vm.Name = "outer";
  vm.Cores = 4;
  vm.Port = 22;
  vm.State = Power::kOn;
  vm.Disks = {{"root", 10}, {"data", 20}, {"", 0}};
  vm.Labels = {{"app", "db"}, {"a.b", "dotted"}};
  vm.Slots = {{1, "one"}};
  // ports[1].id is the number 7 beside the text p0, so it reads as int64, and empty is a present
  // key holding an empty text.
  vm.Spec = *base::json::Parse(R"({"neutron":{"name":"n1","ports":[{"id":"p0"},{"id":7}],"empty":""}})");
  vm.note = "private";
  vm.hidden = {"h"};
  return vm;
}

// Formats with %v, which is how the expected texts are written; an invalid value prints <nil>.
std::string Text(const utils::Value& v) { return base::Sprintf("%v", v); }

TEST(GetValue, WalksRecordsMapsListsAndDynamicContent) {
  VM vm = Sample();
  // Disks[-1] counts from the end and lands on the zero disk, so its empty label reads as empty. A
  // missing map key or a null pointer gives an invalid value flagged empty, not an error. A dot
  // before a bracket is accepted, and a bracketed dotted name reads like the same path without
  // brackets.
  struct Case {
    std::string path;
    std::string value, type;
    bool empty;
  } cases[] = {
      {"Name", "outer", "string", false},
      {"Moref", "vm-42", "string", false},  // promoted from the embedded record
      {"Managed.Name", "inner", "string", false},
      {"name", "outer", "string", false},  // first letter upper-cased
      {"Disks[1].Label", "data", "string", false},
      {"Disks[-1].Label", "", "string", true},
      {"Disks.[0].Capacity", "10", "int64", false},
      {"Labels.app", "db", "string", false},
      {"Labels['a.b']", "dotted", "string", false},
      {"Labels.missing", "<nil>", "<nil>", true},
      {"Slots[1]", "one", "string", false},
      {"Spec.neutron.name", "n1", "string", false},
      {"Spec.neutron.ports[1].id", "7", "int64", false},
      {"Spec['neutron'].empty", "", "string", false},  // a present key is never empty
      {"Cores", "4", "int8", false},
      {"Port", "22", "uint16", false},
      {"State", "1", "int", false},  // an enumeration reads as its plain integer
      {"Running", "false", "bool", false},
      {"Load", "0", "float32", false},
      {"Parent", "<nil>", "<nil>", true},
      {"note", "private", "string", false},  // non-public text is readable
      {"hidden", "<nil>", "<nil>", true},    // non-public list is not
      {"[Managed.Moref]", "vm-42", "string", false},
  };
  for (const auto& c : cases) {
    // Every path is read through a pointer to the same sample VM.
    auto [v, empty, err] = utils::GetValue(&vm, c.path);
    ASSERT_FALSE(err) << c.path << ": " << err.message();
    EXPECT_EQ(Text(v), c.value) << c.path;
    EXPECT_EQ(v.TypeName(), c.type) << c.path;
    EXPECT_EQ(empty, c.empty) << c.path;
  }
}

TEST(GetValue, ReportsWhereTheWalkFails) {
  VM vm = Sample();
  // An error names the step that failed. An empty or null step stops the walk with the rest of the
  // path, for example the zero disk's empty Label. A present text in Spec cannot be walked into.
  // With three disks, valid indexes run from -3 to 2, so both 3 and -4 are out of range. Map keys
  // must fit the map's key type.
  struct Case {
    std::string path, want;
  } cases[] = {
      {"Parent.Name", "cannot retrieve remaining path 'Name' from nil object <nil>"},
      {"Disks[2].Label.x", "cannot retrieve remaining path 'x' from nil object string"},
      {"Spec.neutron.empty.x", "cannot retrieve attribute from object string: object type string is a string"},
      {"Disks[3]", "cannot retrieve element from object type []entity.Disk: index 3 is out of range"},
      {"Disks[-4]", "cannot retrieve element from object type []entity.Disk: index -4 is out of range"},
      {"Name[0]", "cannot retrieve element at index 0 from object string: object type string is a string"},
      {"Slots.one", "invalid key type (string) for map[int]string"},
      {"Labels[0]", "invalid key type (int) for map[string]string"},
      {"1abc", "cannot retrieve attribute: invalid attribute '1abc' for object type (*entity.VM)"},
      {"Nope", "cannot retrieve attribute: invalid attribute 'Nope' for object type (*entity.VM)"},
      {"Cores.x", "cannot retrieve attribute from object int8: object type int8 is a int8"},
      {"a...b", "invalid or empty property path beginning at index -1: '.b'"},
  };
  for (const auto& c : cases) {
    auto [v, empty, err] = utils::GetValue(&vm, c.path);
    EXPECT_EQ(err.message(), c.want) << c.path;
  }
}

// The machine integer has one name: an index step walks as "int" (64 bits wide),
// as a C++ int value prints, and keeps its width through normalisation.
TEST(GetValue, IndexIsTheMachineInteger) {
  VM vm = Sample();
  // Spec's objects have text keys, so an integer step is refused on them.
  EXPECT_EQ(utils::GetValue(&vm, "Spec[0]").error.message(), "invalid key type (int) for map[string]interface {}");
  // On a map, -1 is a key, not a count from the end, and 1 << 40 is 1099511627776, which needs
  // more than 32 bits.
  std::map<std::int64_t, std::string> wide{{-1, "minus one"}, {std::int64_t{1} << 40, "far"}};
  EXPECT_EQ(Text(utils::GetValue(wide, "[-1]").value), "minus one");
  EXPECT_EQ(Text(utils::GetValue(wide, "[1099511627776]").value), "far");
  // A utils::Int passed as the whole path acts as one index step.
  EXPECT_EQ(Text(utils::GetValue(vm.Slots, utils::Int{1}).value), "one");

  const utils::Value big = utils::Int{std::int64_t{1} << 40};
  EXPECT_EQ(big.kind(), utils::Kind::kInt);
  EXPECT_EQ(big.TypeName(), "int");
  EXPECT_EQ(base::Sprintf("%T %v", utils::Int{-3}, utils::Int{-3}), "int -3");
  // reflectRouter keeps an Int as int with all 64 bits and does not flag it empty.
  auto [plain, empty] = utils::reflectRouter(big);
  EXPECT_FALSE(empty);
  EXPECT_EQ(plain.TypeName(), "int");
  EXPECT_EQ(plain.Int(), std::int64_t{1} << 40);
  // The enumeration field has the same type name as a plain int value.
  EXPECT_EQ(utils::GetValue(&vm, "State").value.TypeName(), utils::Value(int{1}).TypeName());
  // An integer becomes a single step whose Index gives back the value together with true.
  auto step = utils::NewObjectPathFromInterface(utils::Int{-2});
  ASSERT_TRUE(step.has_value());
  EXPECT_EQ((*step)->Index(), (std::pair<std::int64_t, bool>{-2, true}));
}

// A path remembers how its steps resolved on a record type; used again, on other
// record types (where the name sits elsewhere, is promoted or missing) and on
// maps, it must read each value afresh. Texts are parsed once as well.
TEST(GetValue, ReusedPathsReadEveryObjectAfresh) {
  VM vm = Sample();
  Managed managed{"m", "vm-1"};
  std::map<std::string, std::string> map{{"Name", "from map"}};
  // Parsed once and then used on every object in both rounds, next to a text path parsed on each
  // call.
  auto parsed = utils::NewObjectPath("Name");
  ASSERT_TRUE(parsed.has_value());
  struct Case {
    utils::Value object;
    std::string want;
  } cases[] = {
      {&vm, "outer"}, {&managed, "m"}, {vm.Entity, "inner"}, {map, "from map"}, {&vm.Disks[0], ""},
  };
  // The second round reuses paths that have already resolved on every object; the rename between
  // rounds must show up, so each value has to be read again.
  for (int round = 0; round < 2; ++round) {
    for (const auto& c : cases) {
      for (const utils::Value& path : {utils::Value(*parsed), utils::Value("Name")}) {
        auto [v, empty, err] = utils::GetValue(c.object, path);
        // Disk has no Name field, so both rounds report the missing attribute on it.
        if (c.want.empty()) {
          EXPECT_EQ(err.message(), "cannot retrieve attribute: invalid attribute 'Name' for object type (*entity.Disk)");
        } else {
          ASSERT_FALSE(err) << err.message();
          EXPECT_EQ(Text(v), c.want);
        }
      }
    }
    vm.Name = "renamed";
    cases[0].want = "renamed";
  }
  // A promoted field behind a null pointer, after the same text served a record
  // with the field of its own.
  Disk disk{"boot", 1};
  EXPECT_EQ(Text(utils::GetValue(&disk, "Label").value), "boot");
  // Label here is promoted from BootDisk, which is still null, so the read is empty without an
  // error. Once the pointer is set, the same text finds the value.
  auto [v, empty, err] = utils::GetValue(&vm, "Label");
  EXPECT_FALSE(err);
  EXPECT_TRUE(empty);
  vm.BootDisk = std::make_shared<Disk>(Disk{"via pointer", 2});
  EXPECT_EQ(Text(utils::GetValue(&vm, "Label").value), "via pointer");
}

TEST(GetValueAsStr, TextsOnly) {
  VM vm = Sample();
  auto ok = utils::GetValueAsStr(vm.Spec, "neutron.ports[0].id");
  EXPECT_EQ(ok.value, "p0");
  EXPECT_FALSE(ok.error);
  // A missing key gives an empty text and the empty flag, with no error.
  auto missing = utils::GetValueAsStr(vm.Spec, "neutron.nothing");
  EXPECT_EQ(missing.value, "");
  EXPECT_TRUE(missing.empty);
  EXPECT_FALSE(missing.error);
  // A present value that is not a text is an error naming its type.
  auto number = utils::GetValueAsStr(vm.Spec, "neutron.ports[1].id");
  EXPECT_EQ(number.error.message(), "value 7 is of type int64, not a string");
}

TEST(GetAttr, NullEmbeddedRecordsAndDottedNames) {
  VM vm = Sample();
  // Capacity is promoted from the embedded *Disk, which is null.
  auto [v, empty, err] = utils::GetAttr(vm, "Capacity");
  EXPECT_FALSE(err);
  EXPECT_TRUE(empty);
  EXPECT_FALSE(v.IsValid());
  // A write through the same null embedded pointer is refused.
  EXPECT_EQ(utils::SetAttr(&vm, "Capacity", std::int64_t{5}).message(),
            "cannot set attribute 'Capacity' on object type *entity.VM: its embedded record is nil");

  vm.BootDisk = std::make_shared<Disk>(Disk{"boot", 8});
  EXPECT_EQ(Text(utils::GetAttr(vm, "Capacity").value), "8");
  EXPECT_EQ(Text(utils::GetAttr(vm, "Managed.Moref").value), "vm-42");
  // Walking below the lower-case note with GetAttr is empty, not an error.
  auto hidden = utils::GetAttr(vm, "note.x");
  EXPECT_FALSE(hidden.error);
  EXPECT_TRUE(hidden.empty);
  // The error names the record type reached, Managed, not VM.
  EXPECT_EQ(utils::GetAttr(vm, "Managed.Nope").error.message(),
            "cannot retrieve attribute: invalid attribute 'Nope' for object type (entity.Managed)");
}

TEST(SetAttr, WritesThroughPointersOnly) {
  VM vm = Sample();
  EXPECT_FALSE(utils::SetAttr(&vm, "Name", std::string("renamed")));
  EXPECT_EQ(vm.Name, "renamed");
  EXPECT_FALSE(utils::SetAttr(&vm, "moref", "vm-7"));  // a text view stores into a text
  EXPECT_EQ(vm.Entity.Moref, "vm-7");
  EXPECT_FALSE(utils::SetAttr(&vm, "Disks"));  // no value: the zero value
  EXPECT_TRUE(vm.Disks.empty());
  // Spec takes a value of any type; the list of ints compares equal to a dynamic list.
  EXPECT_FALSE(utils::SetAttr(&vm, "Spec", std::vector<int>{1, 2}));
  EXPECT_EQ(vm.Spec, base::Dynamic({1, 2}));

  // What GetAttr gives back can be stored back, enumerations included.
  VM other = Sample();
  // Each value read from other is stored into vm under the same name. State comes back as a plain
  // int and has to turn back into Power::kOn.
  for (std::string name : {"State", "Cores", "Port", "Load", "Running", "Name", "Labels"}) {
    auto got = utils::GetAttr(&other, name);
    ASSERT_FALSE(got.error) << name;
    EXPECT_FALSE(utils::SetAttr(&vm, name, got.value)) << name;
  }
  EXPECT_EQ(vm.State, Power::kOn);
  EXPECT_EQ(vm.Labels, other.Labels);

  // Refusals: a record passed by value or through a const pointer cannot be written. A value must
  // have the field's exact type, so int64 is refused for an int8 field. SetAttr does not walk a
  // dotted name. Lower-case fields cannot be written, and a null shared pointer is refused.
  struct Case {
    utils::Value object;
    std::string name;
    utils::Value value;
    std::string want;
  } cases[] = {
      {vm, "Name", std::string("x"),
       "cannot set attribute on object entity.VM: struct is not addressable (try passing a struct pointer)"},
      {static_cast<const VM*>(&vm), "Name", std::string("x"),
       "cannot set attribute on object *entity.VM: struct is not addressable (try passing a struct pointer)"},
      {&vm, "Cores", std::string("x"), "cannot assign new value type string to attribute 'Cores' on object type *entity.VM"},
      {&vm, "Cores", std::int64_t{4}, "cannot assign new value type int64 to attribute 'Cores' on object type *entity.VM"},
      {&vm, "Name.First", std::string("x"),
       "cannot set attribute: invalid attribute 'Name.First' for object type (*entity.VM)"},
      {&vm, "note", std::string("x"), "cannot set non-public attribute 'note' on object type *entity.VM"},
      {std::int64_t{1}, "Name", std::string("x"), "cannot set attribute on object int64: object type int64 is a int64"},
      {std::shared_ptr<VM>(), "Name", std::string("x"), "cannot set attribute on object *entity.VM: object *entity.VM is nil"},
  };
  for (const auto& c : cases) EXPECT_EQ(utils::SetAttr(c.object, c.name, c.value).message(), c.want) << c.name;
  // The refused write left the lower-case field unchanged.
  EXPECT_EQ(vm.note, "private");
}

TEST(ReflectUntil, FollowsPointersAndDynamicValues) {
  VM vm = Sample();
  auto shared = std::make_shared<VM>(vm);
  // Following a shared pointer reaches a record that can be set; the same record passed by value
  // cannot be set.
  auto r = utils::ReflectUntil(shared, {utils::Kind::kStruct});
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->CanSet());
  EXPECT_FALSE(utils::ReflectUntil(vm, {utils::Kind::kStruct})->CanSet());
  // A dynamic value is unwrapped to the map it holds.
  EXPECT_EQ(utils::ReflectUntil(vm.Spec, {utils::Kind::kMap})->TypeName(), "map[string]interface {}");
  EXPECT_EQ(utils::ReflectUntil(std::int64_t{1}, {utils::Kind::kStruct}).error().message(),
            "object type int64 is a int64");
  EXPECT_EQ(utils::ReflectUntil(utils::Value(), {utils::Kind::kStruct}).error().message(),
            "object type <nil> is a invalid");
  EXPECT_EQ(utils::ReflectUntil(static_cast<VM*>(nullptr), {utils::Kind::kStruct}).error().message(),
            "object *entity.VM is nil");
  EXPECT_EQ(utils::ReflectUntil(base::Dynamic(), {utils::Kind::kMap}).error().message(), "object <nil> is nil");
  // A kind list holding only kInvalid is treated as naming no kind.
  EXPECT_EQ(utils::ReflectUntil(vm, {utils::Kind::kInvalid}).error().message(),
            "at least one valid kind must be specified to reflect object of type entity.VM");

  // A chain of pointers longer than the limit stops instead of being followed.
  using P1 = std::shared_ptr<int>;
  using P2 = std::shared_ptr<P1>;
  using P3 = std::shared_ptr<P2>;
  auto p3 = std::make_shared<P2>(std::make_shared<P1>(std::make_shared<int>(5)));
  // Three levels of pointer are followed down to the int. Asking for a struct instead reports the
  // full pointer type and the int kind found at the end.
  EXPECT_EQ(utils::ReflectUntil(p3, {utils::Kind::kInt})->Int(), 5);
  EXPECT_EQ(utils::ReflectUntil(p3, {utils::Kind::kStruct}).error().message(), "object type ***int is a int");
}

TEST(GetKey, PresentKeysAreNeverEmpty) {
  // The key is present with an empty text, which must not count as empty.
  std::map<std::string, std::string> m = {{"blank", ""}};
  auto present = utils::GetKey(m, "blank");
  EXPECT_FALSE(present.empty);
  EXPECT_EQ(present.value.TypeName(), "string");
  auto missing = utils::GetKey(m, "nope");
  EXPECT_TRUE(missing.empty);
  EXPECT_FALSE(missing.error);
  std::map<std::uint8_t, int> small = {{7, 1}};
  // The key is converted to the map's key type: 7 fits a uint8.
  EXPECT_EQ(utils::GetKey(small, 7).value.Int(), 1);
  EXPECT_TRUE(utils::GetKey(small, 300).empty);  // out of the key type's range: not there
  // A list has no keys, so lookup by key is an error.
  EXPECT_EQ(utils::GetKey(std::vector<int>{}, 1).error.message(),
            "cannot retrieve by key from []int: object type []int is a slice");
}

}  // namespace
