// GetValue compiles a path per root type into a flat program; these tests hold
// every result of it (value, type, writability, empty flag, error) against the
// walk the single-step operations define, over objects whose pointers, lists and
// types change under a path that was already compiled.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/json.h"
#include "utils/reflect/reflect.h"

namespace {

using utils::Kind;
using utils::Value;
using utils::ValueResult;

enum class Mode : std::uint8_t { kIdle = 0, kBusy = 7 };

struct Leaf {
  static constexpr std::string_view kTypeName = "t.Leaf";
  std::string Name;
  std::int64_t Size = 0;
  bool On = false;
  double Ratio = 0;
  float Half = 0;
  std::uint8_t Small = 0;
  std::int16_t Short = 0;
  std::uint64_t Big = 0;
  int Count = 0;
  utils::Int Offset{};
  Mode State = Mode::kIdle;
  std::string secret;
  static constexpr auto Fields() {
    return std::tuple{base::Field("Name", &Leaf::Name),   base::Field("Size", &Leaf::Size),
                      base::Field("On", &Leaf::On),       base::Field("Ratio", &Leaf::Ratio),
                      base::Field("Half", &Leaf::Half),   base::Field("Small", &Leaf::Small),
                      base::Field("Short", &Leaf::Short), base::Field("Big", &Leaf::Big),
                      base::Field("Count", &Leaf::Count), base::Field("Offset", &Leaf::Offset),
                      base::Field("State", &Leaf::State),
                      base::Field("secret", &Leaf::secret)};
  }
};

struct Branch {
  static constexpr std::string_view kTypeName = "t.Branch";
  std::string Pad;
  Leaf Inner;
  Leaf* Raw = nullptr;
  std::shared_ptr<Leaf> Shared;
  std::optional<Leaf> Maybe;
  std::vector<Leaf> List;
  std::array<Leaf, 2> Fixed;
  std::map<std::string, Leaf> ByName;
  base::Dynamic Doc;
  std::vector<std::string> Tags;
  Leaf hidden;
  static constexpr auto Fields() {
    return std::tuple{base::Field("Pad", &Branch::Pad),       base::Field("Inner", &Branch::Inner),
                      base::Field("Raw", &Branch::Raw),       base::Field("Shared", &Branch::Shared),
                      base::Field("Maybe", &Branch::Maybe),   base::Field("List", &Branch::List),
                      base::Field("Fixed", &Branch::Fixed),   base::Field("ByName", &Branch::ByName),
                      base::Field("Doc", &Branch::Doc),       base::Field("Tags", &Branch::Tags),
                      base::Field("hidden", &Branch::hidden)};
  }
};

struct Root {
  static constexpr std::string_view kTypeName = "t.Root";
  Leaf Base;  // embedded: its fields are promoted
  std::string Title;
  Branch Main;
  Branch* Other = nullptr;
  std::vector<Branch> Branches;
  static constexpr auto Fields() {
    return std::tuple{base::Embed("Leaf", &Root::Base), base::Field("Title", &Root::Title),
                      base::Field("Main", &Root::Main), base::Field("Other", &Root::Other),
                      base::Field("Branches", &Root::Branches)};
  }
};

// The same names at other places and of other types: a program made for Root
// must not serve it.
struct Alt {
  static constexpr std::string_view kTypeName = "t.Alt";
  std::int64_t Title = 5;
  std::vector<int> Extra = {1, 2};
  std::shared_ptr<Branch> Main = std::make_shared<Branch>();
  std::vector<Branch> Branches;
  static constexpr auto Fields() {
    return std::tuple{base::Field("Title", &Alt::Title), base::Field("Extra", &Alt::Extra),
                      base::Field("Main", &Alt::Main), base::Field("Branches", &Alt::Branches)};
  }
};

Leaf MakeLeaf(std::string name, std::int64_t size) {
  Leaf l;
  l.Name = std::move(name);
  l.Size = size;
  l.On = size % 2 == 1;
  l.Ratio = size / 4.0;
  l.Half = static_cast<float>(size) / 2;
  l.Small = static_cast<std::uint8_t>(size + 200);
  l.Short = static_cast<std::int16_t>(-300 * size);
  l.Big = ~std::uint64_t{0} - static_cast<std::uint64_t>(size);
  l.Count = static_cast<int>(size * 3);
  l.Offset = utils::Int{size << 40};
  l.State = Mode::kBusy;
  l.secret = "s";
  return l;
}

Branch MakeBranch(const std::string& tag) {
  Branch b;
  b.Pad = tag;
  b.Inner = MakeLeaf(tag + "-inner", 1);
  b.Shared = std::make_shared<Leaf>(MakeLeaf(tag + "-shared", 2));
  b.List = {MakeLeaf(tag + "-l0", 10), MakeLeaf("", 0), MakeLeaf(tag + "-l2", 12)};
  b.Fixed = {MakeLeaf(tag + "-f0", 20), MakeLeaf(tag + "-f1", 21)};
  b.ByName = {{"a", MakeLeaf(tag + "-a", 30)}};
  b.Doc = *base::json::Parse(R"({"k":{"v":"dyn"},"list":[1,"two"],"blank":""})");
  b.hidden = MakeLeaf("hidden", 40);
  return b;
}

// The walk as the single-step operations define it, with no compiled form.
ValueResult Reference(const Value& object, const std::string& text) {
  auto first = utils::NewObjectPath(text);
  if (!first) return ValueResult{Value(), false, first.error()};
  Value cur = object;
  bool empty = false;
  ValueResult r;
  for (const utils::ObjectPath* s = first->get(); s != nullptr; s = s->NextStep()) {
    if (empty) {
      return ValueResult{Value(), false,
                         base::Errorf("cannot retrieve remaining path '%s' from nil object %s", s->Path(),
                                      cur.TypeName())};
    }
    bool is_map = cur.kind() == Kind::kMap;
    switch (s->Kind()) {
      case utils::AccessorKind::kAttribute:
        r = is_map ? utils::GetKey(cur, s->Attrib().first) : utils::GetAttr(cur, s->Attrib().first);
        break;
      case utils::AccessorKind::kIndex:
        r = is_map ? utils::GetKey(cur, Value::Hold(s->RawIndex())) : utils::GetIndex(cur, s->RawIndex());
        break;
      default:
        r = is_map ? utils::GetKey(cur, s->Key().first) : utils::GetAttr(cur, s->Key().first);
        break;
    }
    if (r.error) return r;
    cur = r.value;
    empty = r.empty;
  }
  return r;
}

bool IsScalar(Kind k) { return k != Kind::kString && k < Kind::kComplex64 && k != Kind::kInvalid; }

// Everything a caller can see of a result, as one text.
std::string Describe(const ValueResult& r) {
  std::string s = base::Sprintf("%v|%s|set=%t|empty=%t|err=%s", r.value, r.value.TypeName(), r.value.CanSet(),
                                r.empty, r.error ? r.error.message() : "");
  // Views must view the very object the reference reaches.
  if (!IsScalar(r.value.kind())) s += "|at=" + std::to_string(reinterpret_cast<std::uintptr_t>(r.value.ptr()));
  return s;
}

const char* const kPaths[] = {
    // runs of fields, every final kind
    "Title", "Main.Pad", "Main.Inner.Name", "Main.Inner.Size", "Main.Inner.On", "Main.Inner.Ratio",
    "Main.Inner.Half", "Main.Inner.Small", "Main.Inner.Short", "Main.Inner.Big", "Main.Inner.Count", "Main.Inner.Offset",
    "Main.Inner.State", "Main.Inner", "main.inner.name", "Main.Fixed", "Main.List", "Main.Tags",
    // pointers, null and not
    "Main.Raw", "Main.Raw.Name", "Main.Shared.Size", "Main.Maybe", "Main.Maybe.Name", "Other.Inner.Name",
    "Other.Pad",
    // lists and arrays: in range, from the end, out of range, empty
    "Branches[0].List[2].Name", "Branches[-1].List[-3].Size", "Branches[1].List[1].Name", "Branches[2].Pad",
    "Branches[-3]", "Main.Fixed[1].Name", "Main.Fixed[-2].Size", "Main.Fixed[2]", "Main.List[3]",
    "Main.Tags[0]", "Branches.[0].Fixed[0].Count",
    // maps and dynamic values, in the middle and at the end
    "Main.ByName.a.Name", "Main.ByName['a'].Size", "Main.ByName.zz", "Main.ByName.zz.Name", "Main.Doc.k.v",
    "Main.Doc.list[1]", "Main.Doc.blank", "Branches[0].Doc.k",
    // promoted and non-public fields, bracketed names
    "Name", "Size", "Leaf.Name", "Main.hidden", "Main.hidden.Name", "Main.Inner.secret", "Main['Inner'].Name",
    "[Main.Inner.Name]", "Main[\"Fixed\"][0].Name",
    // failures on the way
    "Main.Nope", "Main.Pad.x", "Title[0]", "Main.Inner.Size.x", "Main.Inner.Name.x", "Main.List.Name",
    "Main[0]", "Extra[1]", "Main.9x",
};

struct Objects {
  Root root;
  Root* root_ptr = &root;
  Branch other = MakeBranch("other");
  Leaf raw = MakeLeaf("raw", 3);
  Alt alt;
  std::shared_ptr<Root> shared = std::make_shared<Root>();
  std::unique_ptr<Root> unique = std::make_unique<Root>();
  std::optional<Root> maybe = Root();
  std::shared_ptr<Alt> alt_shared = std::make_shared<Alt>();

  Objects() {
    root.Base = MakeLeaf("base", 7);
    root.Title = "root";
    root.Main = MakeBranch("main");
    root.Branches = {MakeBranch("b0"), MakeBranch("b1")};
    alt.Branches = {MakeBranch("alt")};
    *alt.Main = MakeBranch("alt-main");
  }
  // Roots of ten types (more than a step keeps programs for), addressable or not.
  std::vector<Value> Roots() {
    return {&root,      Value(root),  static_cast<const Root*>(&root), &root_ptr, shared, unique,
            maybe,      &alt,         Value(alt),                      alt_shared};
  }
  // The same types with other contents: pointers set or cleared, lists resized.
  void Change() {
    root.Main.Raw = &raw;
    root.Main.Shared.reset();
    root.Main.Maybe = MakeLeaf("maybe", 4);
    root.Main.Tags = {"t"};
    root.Main.List.resize(1);
    root.Other = &other;
    root.Branches.push_back(MakeBranch("b2"));
    root.Title.clear();
    alt.Main.reset();
    alt.Branches.clear();
    *shared = root;
    *unique = root;
    *maybe = root;
  }
};

TEST(CompiledPath, GivesWhatTheSingleStepsGive) {
  Objects o;
  // Parsed chains are shared by every root, so one step holds programs for many
  // types; texts go through the parsed-text cache.
  std::vector<utils::ObjectPathPtr> parsed;
  for (const char* p : kPaths) parsed.push_back(*utils::NewObjectPath(p));
  for (int round = 0; round < 2; ++round) {
    std::vector<Value> roots = o.Roots();
    for (std::size_t r = 0; r < roots.size(); ++r) {
      for (std::size_t i = 0; i < std::size(kPaths); ++i) {
        std::string want = Describe(Reference(roots[r], kPaths[i]));
        // First walks compile, later ones run the program.
        for (int again = 0; again < 2; ++again) {
          EXPECT_EQ(Describe(utils::GetValue(roots[r], parsed[i])), want)
              << "root " << r << " round " << round << ": " << kPaths[i];
          EXPECT_EQ(Describe(utils::GetValue(roots[r], kPaths[i])), want)
              << "root " << r << " round " << round << " (text): " << kPaths[i];
        }
      }
    }
    o.Change();
  }
}

// Hand-checked figures, so that a fault shared by the program and the single
// steps cannot hide.
TEST(CompiledPath, ReadsKnownValues) {
  Objects o;
  o.Change();
  struct Case {
    const char* path;
    std::string text, type;
    bool empty;
  } cases[] = {
      {"Main.Inner.Size", "1", "int64", false},
      {"Main.Inner.Small", "201", "uint8", false},
      {"Main.Inner.Short", "-300", "int16", false},
      {"Main.Inner.Big", "18446744073709551614", "uint64", false},
      {"Main.Inner.Count", "3", "int", false},
      {"Main.Inner.Offset", "1099511627776", "int", false},
      {"Main.Inner.State", "7", "uint8", false},
      {"Main.Inner.Half", "0.5", "float32", false},
      {"Main.Raw.Name", "raw", "string", false},
      {"Branches[-1].List[-1].Name", "b2-l2", "string", false},
      {"Main.List[-1].Name", "main-l0", "string", false},
      {"Title", "", "string", true},
      {"Other.Pad", "other", "string", false},
  };
  utils::Value root = &o.root;
  for (const auto& c : cases) {
    for (int again = 0; again < 2; ++again) {
      auto [v, empty, err] = utils::GetValue(root, c.path);
      ASSERT_FALSE(err) << c.path << ": " << err.message();
      EXPECT_EQ(base::Sprintf("%v", v), c.text) << c.path;
      EXPECT_EQ(v.TypeName(), c.type) << c.path;
      EXPECT_EQ(empty, c.empty) << c.path;
    }
  }
}

// A chain edited after it was compiled is walked as it now stands.
TEST(CompiledPath, EditedChainsAreWalkedAfresh) {
  Objects o;
  auto first = *utils::NewObjectPath("Main.Inner");
  EXPECT_EQ(utils::GetValue(&o.root, first).value.TypeName(), "t.Leaf");
  auto tail = *utils::NewObjectPath("Name");
  ASSERT_TRUE(first->Bottom()->Attach(tail).has_value());
  EXPECT_EQ(base::Sprintf("%v", utils::GetValue(&o.root, first).value), "main-inner");
  tail->Detach();
  EXPECT_EQ(utils::GetValue(&o.root, first).value.TypeName(), "t.Leaf");
  // A middle step walked on its own has its own programs.
  auto inner = first->Next();
  EXPECT_EQ(utils::GetValue(&o.root.Main, inner).value.TypeName(), "t.Leaf");
  EXPECT_EQ(utils::GetValue(&o.root, first).value.TypeName(), "t.Leaf");
}

// Threads that walk a fresh chain at once compile it side by side; each must read
// its own root's value, whichever program was kept.
TEST(CompiledPath, ConcurrentWalks) {
  Objects o;
  o.root.Main.Inner.Size = 11;
  o.alt.Main->Inner.Size = 22;
  for (int trial = 0; trial < 20; ++trial) {
    auto path = *utils::NewObjectPath("Main.Inner.Size");
    std::atomic<int> wrong{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&, t] {
        while (!go.load()) {
        }
        for (int i = 0; i < 200; ++i) {
          bool alt = (i + t) % 2 == 1;
          Value root = alt ? Value(&o.alt) : Value(&o.root);
          auto r = utils::GetValue(root, path);
          if (r.error || r.value.Int() != (alt ? 22 : 11)) ++wrong;
        }
      });
    }
    go = true;
    for (auto& th : threads) th.join();
    EXPECT_EQ(wrong.load(), 0);
  }
}

}  // namespace
