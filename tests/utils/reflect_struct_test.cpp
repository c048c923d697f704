/*
 * Tests turning reflected records into maps of their fields, and resolving property names against
 * field names and json, yaml or xml tag names. Each record describes itself with a type name and a
 * Fields() tuple of Field and Embed entries, some carrying tag options. StructToMapFunc reads that
 * description and takes an optional filter and an optional list of names. PropertySet collects
 * trimmed, unique names, and Resolve matches them to a record type's fields. The tests fix the
 * selection rules: embedded and lower-case fields never appear, and each expected key list follows
 * std::map's sorted order.
 */
#include "utils/reflect/reflect_struct.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

// Smallest reflected record: one public field that its json tag renames to id, used both embedded
// and as a plain field of Router.
struct Base {
  static constexpr std::string_view kTypeName = "plexat.Base";
  std::string ID;
  static constexpr auto Fields() { return std::tuple{base::Field("ID", &Base::ID, {.json = "id"})}; }
};

// Holds one field for each tag shape the tests rely on: an embedded record, json names with
// omitempty, an empty json name that keeps the field name, json "-" that hides a field and "-,"
// that names it "-", an xml attr option, untagged fields and a lower-case field.
struct Router {
  static constexpr std::string_view kTypeName = "plexat.Router";
  Base Resource;
  std::string DisplayName;
  std::string Description;
  bool Enabled = false;
  std::int32_t Rank = 0;
  double Weight = 0;
  std::vector<std::string> Tags;
  std::map<std::string, int> Limits;
  std::shared_ptr<Base> Parent;
  Base Owner;
  std::string Hidden;
  std::string Dash;
  std::string secret;
  static constexpr auto Fields() {
    return std::tuple{
        base::Embed("Base", &Router::Resource),
        base::Field("DisplayName", &Router::DisplayName, {.json = "display_name,omitempty", .yaml = "displayName"}),
        base::Field("Description", &Router::Description, {.json = ",omitempty"}),
        base::Field("Enabled", &Router::Enabled, {.json = "enabled"}),
        base::Field("Rank", &Router::Rank),
        base::Field("Weight", &Router::Weight),
        base::Field("Tags", &Router::Tags, {.json = "tags"}),
        base::Field("Limits", &Router::Limits),
        base::Field("Parent", &Router::Parent),
        base::Field("Owner", &Router::Owner, {.xml = "owner,attr"}),
        base::Field("Hidden", &Router::Hidden, {.json = "-"}),
        base::Field("Dash", &Router::Dash, {.json = "-,"}),
        base::Field("secret", &Router::secret, {.json = "secret"}),
    };
  }
};

// Collects keys in the map's sorted order, so the expectations below list names alphabetically,
// not in declaration order.
std::vector<std::string> Keys(const std::map<std::string, utils::Value>& m) {
  std::vector<std::string> out;
  for (const auto& [k, v] : m) out.push_back(k);
  return out;
}

TEST(StructToMap, SelectsPublicOwnFields) {
  Router r;
  r.DisplayName = "t0";
  r.Rank = 3;
  // A null filter keeps every selected field whatever its value. The embedded Base and lower-case
  // secret are absent, while Hidden and Dash stay because only their json tags hide or rename
  // them.
  auto all = utils::StructToMapFunc(&r, nullptr);
  ASSERT_FALSE(all.error);
  ASSERT_TRUE(all.map);
  EXPECT_EQ(Keys(*all.map), (std::vector<std::string>{"Dash", "Description", "DisplayName", "Enabled", "Hidden",
                                                      "Limits", "Owner", "Parent", "Rank", "Tags", "Weight"}));
  // A std::int32_t field reports the type name int.
  EXPECT_EQ(all.map->at("Rank").TypeName(), "int");

  // A name list limits the map to exactly those field names; a record passed by value works as
  // well as a pointer.
  auto some = utils::StructToMapFunc(r, nullptr, {"DisplayName", "Rank"});
  ASSERT_TRUE(some.map);
  EXPECT_EQ(Keys(*some.map), (std::vector<std::string>{"DisplayName", "Rank"}));

  // Names must match Router's own field names exactly: ID belongs to the embedded Base and
  // displayName is only a tag name, so both are reported, quoted in the order given.
  auto missing = utils::StructToMapFunc(r, nullptr, {"ID", "displayName", "Rank"});
  EXPECT_EQ(missing.error.message(), "cannot reflect plexat.Router to map: missing one or more properties: 'ID', 'displayName'");
  // A value that is not a record is refused with an error naming its type.
  EXPECT_EQ(utils::StructToMapFunc(std::string("x"), nullptr).error.message(),
            "cannot reflect string into a map: object type string is a string");
}

// Its only field is lower-case, so nothing in it is ever selectable.
struct Private {
  static constexpr std::string_view kTypeName = "test.Private";
  int a = 0;
  static constexpr auto Fields() { return std::tuple{base::Field("a", &Private::a)}; }
};

TEST(StructToMap, NoSelectedFieldGivesNoMap) {
  // With nothing selectable the result has neither an error nor a map; it is not an empty map.
  auto r = utils::StructToMapFunc(Private{}, nullptr);
  EXPECT_FALSE(r.error);
  EXPECT_FALSE(r.map);
}

TEST(StructToMap, StrictFilterDropsEmptyAndZero) {
  Router r;
  auto none = utils::StructToMapFunc(&r, utils::FilterOmitEmptyStrict);
  ASSERT_TRUE(none.map);
  // Records are never empty; everything else here is empty, false or zero.
  EXPECT_EQ(Keys(*none.map), (std::vector<std::string>{"Owner"}));

  // Each now differs from zero: -1 counts as set, a map whose only entry is 0 is non-empty, and a
  // pointer to a default Base counts because it is non-null.
  r.DisplayName = "x";
  r.Enabled = true;
  r.Rank = -1;
  r.Weight = 0.5;
  r.Tags = {"t"};
  r.Limits = {{"a", 0}};
  r.Parent = std::make_shared<Base>();
  auto full = utils::StructToMapFunc(&r, utils::FilterOmitEmptyStrict);
  // Description, Hidden and Dash are still empty texts, so the strict filter still drops them.
  EXPECT_EQ(Keys(*full.map), (std::vector<std::string>{"DisplayName", "Enabled", "Limits", "Owner", "Parent", "Rank",
                                                       "Tags", "Weight"}));
}

TEST(PropertySet, AppendExtendContains) {
  utils::PropertySet p;
  // Append trims blanks before storing and returns whether the name was new. The same name
  // untrimmed, an all-blank text and an empty text are all refused.
  EXPECT_TRUE(p.Append("  name "));
  EXPECT_FALSE(p.Append("name"));
  EXPECT_FALSE(p.Append("   "));
  EXPECT_FALSE(p.Append(""));
  // Extend returns how many names were added: the second a is a duplicate, so the count is 2.
  EXPECT_EQ(p.Extend({"a", "b", "a"}), 2);
  EXPECT_EQ(p.Names(), (std::vector<std::string>{"name", "a", "b"}));
  EXPECT_TRUE(p.Contains("name"));
  // Contains compares exactly, with no trimming and with case kept.
  EXPECT_FALSE(p.Contains(" name"));
  EXPECT_FALSE(p.Contains("Name"));
}

TEST(PropertySet, ResolvesFieldAndTagNames) {
  utils::PropertySet p{"displayName", "display_name", "Description", "owner", "Dash", "-", "Hidden", "nothing", "ID"};
  auto r = p.Resolve(static_cast<Router*>(nullptr));  // a null pointer still names its record type
  ASSERT_FALSE(r.error) << r.error.message();
  ASSERT_TRUE(r.resolved);
  // A name resolves by field name or by any of the field's tag names. Several names for one field
  // collapse into one entry, kept where it first resolved: displayName and display_name both give
  // DisplayName once, and - folds into Dash.
  EXPECT_EQ(r.resolved->Names(), (std::vector<std::string>{"DisplayName", "Description", "Owner", "Dash", "Hidden"}));
  // ID is a field of the embedded Base, not of Router, so it stays unresolved; unresolved keeps
  // the input order.
  EXPECT_EQ(r.unresolved.Names(), (std::vector<std::string>{"nothing", "ID"}));
  // Only names that differ from their field are listed. Description, Dash and Hidden map to
  // themselves and are left out, while - maps to Dash through its "-," json tag.
  EXPECT_EQ(*r.translations, (std::map<std::string, std::string>{
                                 {"displayName", "DisplayName"}, {"display_name", "DisplayName"}, {"owner", "Owner"}, {"-", "Dash"}}));

  // An empty set is an error whatever object is given.
  EXPECT_EQ(utils::PropertySet().Resolve(Router{}).error.message(), "no properties to resolve in utils.PropertySet");
  EXPECT_EQ(p.Resolve(utils::Value()).error.message(), "cannot resolve properties: object type is invalid (nil type)");
  EXPECT_EQ(p.Resolve(std::vector<int>{}).error.message(),
            "cannot resolve properties: object type []int is not a struct or struct pointer");

  // When no name resolves there is no error, resolved and translations are both absent rather than
  // empty, and every name goes to unresolved.
  auto none = utils::PropertySet{"a", "b"}.Resolve(Private{});
  EXPECT_FALSE(none.error);
  EXPECT_FALSE(none.resolved);
  EXPECT_FALSE(none.translations);
  EXPECT_EQ(none.unresolved.Names(), (std::vector<std::string>{"a", "b"}));
}

TEST(PropertySet, TagNames) {
  const utils::TypeInfo* t = utils::TypeOf<Router>();
  // Finds a field by its declared name, or gives nullptr when no field has it.
  auto field = [&](std::string_view name) {
    for (const auto& f : t->fields) {
      if (f.name == name) return &f;
    }
    return static_cast<const utils::FieldInfo*>(nullptr);
  };
  EXPECT_EQ(utils::getStructTagKeyName(field("DisplayName"), "json"), "display_name");
  EXPECT_EQ(utils::getStructTagKeyName(field("DisplayName"), "yaml"), "displayName");
  // An empty name before the comma falls back to the field name.
  EXPECT_EQ(utils::getStructTagKeyName(field("Description"), "json"), "Description");
  // A json tag of exactly - gives no name.
  EXPECT_EQ(utils::getStructTagKeyName(field("Hidden"), "json"), std::nullopt);
  EXPECT_EQ(utils::getStructTagKeyName(field("Dash"), "json"), "-");
  // An untagged field gives no name, not its field name; compare Description, whose tag is present
  // but empty before the comma.
  EXPECT_EQ(utils::getStructTagKeyName(field("Rank"), "json"), std::nullopt);
  EXPECT_EQ(utils::getStructTagKeyName(nullptr, "json"), std::nullopt);
  // describeStruct maps each public, non-embedded field to its tag names. A field with no usable
  // tag maps to an absent entry, and the attr option is stripped from the xml name of Owner.
  auto d = utils::describeStruct(t);
  ASSERT_TRUE(d);
  EXPECT_FALSE(d->contains("Base"));    // embedded
  EXPECT_FALSE(d->contains("secret"));  // non-public
  EXPECT_FALSE(d->at("Rank"));          // no usable tag name
  EXPECT_EQ(d->at("Owner")->at("xml"), "owner");
}

}  // namespace
