#include "utils/reflect/object_path.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "utils/reflect/reflect_value.h"

namespace {

using utils::AccessorKind;

// One line per step: "Attribute a", "Index 0", "Key a.b".
std::vector<std::string> Steps(const utils::ObjectPathPtr& first) {
  std::vector<std::string> out;
  for (auto s = first; s; s = s->Next()) {
    std::string line(utils::AccessorKindString(s->Kind()));
    if (auto [i, ok] = s->Index(); ok) line += " " + std::to_string(i);
    else line += " " + std::string(s->AttribOrKey().first);
    out.push_back(line);
  }
  return out;
}

TEST(ObjectPath, ParsesTheSyntax) {
  struct Case {
    std::string text;
    std::vector<std::string> steps;
  } cases[] = {
      {"a.b", {"Attribute a", "Attribute b"}},
      {"a[0].b", {"Attribute a", "Index 0", "Attribute b"}},
      {"a[0]b", {"Attribute a", "Index 0", "Attribute b"}},
      {"a.[0].b", {"Attribute a", "Index 0", "Attribute b"}},
      {"[-1]", {"Index -1"}},
      {"[+3]", {"Index 3"}},
      {"['1']", {"Key 1"}},
      {"[\"1\"]", {"Key 1"}},
      {"[1.5]", {"Key 1.5"}},
      {"[x]", {"Key x"}},
      {"['a.b']", {"Key a.b"}},
      {"[]", {"Key "}},
      {"a.", {"Attribute a"}},
      {"a..b", {"Attribute a", "Attribute b"}},
      {"a b", {"Attribute a b"}},
      {"[\"it's\"]", {"Key it's"}},
      {"h\xC3\xA9[0]", {"Attribute h\xC3\xA9", "Index 0"}},
  };
  for (const auto& c : cases) {
    auto p = utils::NewObjectPath(c.text);
    ASSERT_TRUE(p) << c.text << ": " << p.error().message();
    EXPECT_EQ(Steps(*p), c.steps) << c.text;
  }
}

TEST(ObjectPath, RefusesMalformedPaths) {
  struct Case {
    std::string text, want;
  } cases[] = {
      {"", "invalid or empty property path beginning at index -1: ''"},
      {".a", "invalid or empty property path beginning at index -1: '.a'"},
      {"]", "invalid or empty property path beginning at index -1: ']'"},
      {" a", "invalid or empty property path beginning at index -1: ' a'"},
      {"a...b", "invalid or empty property path beginning at index -1: '.b'"},
      {"a]", "invalid or empty property path beginning at index 1: 'a]'"},
      {"a'b", "invalid or empty property path beginning at index 1: 'a'b'"},
      {"[0", "invalid or empty property path beginning at index 2: '[0'"},
      {"[1[2]]", "invalid or empty property path beginning at index 2: '[1[2]]'"},
      {"['a]", "invalid or empty property path beginning at index 4: '['a]'"},
      {"x['a'b']", "invalid or empty property path beginning at index 5: '['a'b']'"},
      {"[-]", "strconv.Atoi: parsing \"-\": invalid syntax"},
      {"[99999999999999999999]", "strconv.Atoi: parsing \"99999999999999999999\": value out of range"},
  };
  for (const auto& c : cases) {
    auto p = utils::NewObjectPath(c.text);
    ASSERT_FALSE(p) << c.text;
    EXPECT_EQ(p.error().message(), c.want);
  }
}

TEST(ObjectPath, StepsShareOneTextAndKeepTheirRest) {
  auto p = utils::NewObjectPath("spec.items[2]['a.b']");
  ASSERT_TRUE(p);
  std::vector<std::string_view> rests;
  for (auto s = *p; s; s = s->Next()) rests.push_back(s->Path());
  EXPECT_EQ(rests, (std::vector<std::string_view>{"spec.items[2]['a.b']", "items[2]['a.b']", "[2]['a.b']", "['a.b']"}));
  // Views into one shared text.
  EXPECT_EQ(rests[1].data(), rests[0].data() + 5);
  EXPECT_EQ((*p)->Bottom()->Top(), *p);
  EXPECT_EQ((*p)->Next()->Prev(), *p);
  EXPECT_EQ((*p)->Attrib(), (std::pair<std::string_view, bool>{"spec", true}));
  EXPECT_FALSE((*p)->Key().second);
  EXPECT_FALSE((*p)->Index().second);
  EXPECT_EQ(utils::AccessorKindString(static_cast<AccessorKind>(9)), "Invalid");
}

TEST(ObjectPath, FromInterface) {
  auto step = utils::NewObjectPath("a");
  ASSERT_TRUE(step);
  EXPECT_EQ(*utils::NewObjectPathFromInterface(*step), *step);
  auto n = utils::NewObjectPathFromInterface(std::int64_t{-2});
  ASSERT_TRUE(n);
  EXPECT_EQ((*n)->Index(), (std::pair<std::int64_t, bool>{-2, true}));
  EXPECT_EQ(utils::NewObjectPathFromInterface(utils::ObjectPathPtr()).error().message(),
            "invalid property path (nil pointer / empty string)");
  EXPECT_EQ(utils::NewObjectPathFromInterface(utils::Value()).error().message(),
            "invalid property path (nil pointer / empty string)");
  EXPECT_EQ(utils::NewObjectPathFromInterface(1.5).error().message(),
            "invalid property path type: float64 (expected string, int, or *utils.ObjectPath)");
}

TEST(ObjectPath, LongPathsParseAndFreeWithoutRecursion) {
  std::string text;
  for (int i = 0; i < 200000; ++i) text += "a.";
  auto p = utils::NewObjectPath(text);
  ASSERT_TRUE(p);
  EXPECT_EQ((*p)->Bottom()->Path(), "a.");
  p->reset();  // a recursive teardown would overflow the stack here
}

TEST(ObjectPath, AttachAndDetachKeepChainsWhole) {
  auto chain = [](std::string_view t) { return *utils::NewObjectPath(t); };
  auto a = chain("a.b.c");
  auto b = a->Next();
  auto c = b->Next();

  // Attaching the next step or the step itself changes nothing.
  EXPECT_EQ(*a->Attach(b), nullptr);
  EXPECT_EQ(*a->Attach(a), nullptr);
  EXPECT_EQ(a->Next(), b);

  // An ancestor would close a cycle.
  EXPECT_FALSE(c->Attach(a));
  EXPECT_FALSE(c->Attach(b));
  EXPECT_EQ(c->Next(), nullptr);

  // Attaching a step that has a predecessor cuts it from there first.
  auto x = chain("x.y");
  auto y = x->Next();
  auto old = a->Attach(y);
  ASSERT_TRUE(old);
  EXPECT_EQ(*old, b);
  EXPECT_EQ(b->Prev(), nullptr);
  EXPECT_EQ(b->Next(), c);  // the old chain stays attached to the old next step
  EXPECT_EQ(y->Prev(), a);
  EXPECT_EQ(x->Next(), nullptr);
  EXPECT_EQ(y->Top(), a);
  EXPECT_EQ(a->Bottom(), y);

  EXPECT_EQ(y->Detach(), a);
  EXPECT_EQ(a->Next(), nullptr);
  EXPECT_EQ(y->Prev(), nullptr);
  EXPECT_EQ(y->Detach(), nullptr);
}

}  // namespace
