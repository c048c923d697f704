#include "utils/maps.h"

#include <gtest/gtest.h>

namespace {

using base::Dynamic;
using J = Dynamic;

TEST(ConvertMapStringInterface, OnlyMaps) {
  J m = {{"a", 1}};
  EXPECT_EQ(utils::ConvertMapStringInterface(m), &m);  // the same map, not a copy
  for (const J& v : {J(nullptr), J::array({1}), J("x"), J(1)}) {
    EXPECT_EQ(utils::ConvertMapStringInterface(v), nullptr) << v.dump();
  }
}

TEST(DeepEqual, ComparesKinds) {
  struct Case {
    J a, b;
    bool want;
  } cases[] = {
      {J(1), J(1.0), false},
      {J(1), J(1u), true},
      {J(1), J("1"), false},
      {J(nullptr), J(nullptr), true},
      {J::parse(R"({"a":[1,{"b":2}]})"), J::parse(R"({"a":[1,{"b":2}]})"), true},
      {J::parse(R"({"a":[1,{"b":2}]})"), J::parse(R"({"a":[1,{"b":2.0}]})"), false},
      {J::parse("[1,2]"), J::parse("[2,1]"), false},
      {J::parse(R"({"a":1})"), J::parse(R"({"a":1,"b":2})"), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utils::DeepEqual(c.a, c.b), c.want) << c.a.dump() << " vs " << c.b.dump();
  }
}

TEST(MergeMap, Table) {
  struct Case {
    std::string name, source, destination, want;
    bool changed;
  } cases[] = {
      {"new key", R"({"a":1})", R"({"b":2})", R"({"a":1,"b":2})", true},
      {"destination wins", R"({"s":"new","n":1})", R"({"s":"old","n":2})", R"({"s":"old","n":2})", false},
      {"nested merge", R"({"m":{"x":1}})", R"({"m":{"y":2}})", R"({"m":{"x":1,"y":2}})", true},
      {"nested no-op", R"({"m":{"x":1}})", R"({"m":{"x":2}})", R"({"m":{"x":2}})", false},
      // A change anywhere counts, whichever key is visited last.
      {"new key first", R"({"a_new":1,"z":{"k":1}})", R"({"z":{"k":2}})", R"({"a_new":1,"z":{"k":2}})", true},
      {"new key last", R"({"a":{"k":1},"z_new":1})", R"({"a":{"k":2}})", R"({"a":{"k":2},"z_new":1})", true},
      {"list union", R"({"l":[1,2,2]})", R"({"l":[2,3]})", R"({"l":[2,3,1]})", true},
      {"list holds all", R"({"l":[3,2]})", R"({"l":[2,3]})", R"({"l":[2,3]})", false},
      {"scalar into list", R"({"l":{"x":1}})", R"({"l":[1]})", R"({"l":[1,{"x":1}]})", true},
      {"kinds differ in list", R"({"l":[1.0]})", R"({"l":[1]})", R"({"l":[1,1.0]})", true},
      {"map onto scalar", R"({"s":{"x":1}})", R"({"s":"old"})", R"({"s":"old"})", false},
      {"scalar onto map", R"({"m":1})", R"({"m":{"x":1}})", R"({"m":{"x":1}})", false},
      {"null destination", R"({"a":1})", "null", R"({"a":1})", true},
      {"null source", "null", R"({"a":1})", R"({"a":1})", false},
      {"empty into null", "{}", "null", "{}", false},
  };
  for (const auto& c : cases) {
    J dst = J::parse(c.destination);
    EXPECT_EQ(utils::MergeMap(J::parse(c.source), dst), c.changed) << c.name;
    EXPECT_EQ(dst, J::parse(c.want)) << c.name << ": " << dst.dump();
  }
}

TEST(MergeMap, IntoItself) {
  J m = J::parse(R"({"l":[1,2],"m":{"x":1}})");
  EXPECT_FALSE(utils::MergeMap(m, m));
  EXPECT_FALSE(utils::MergeMap(m["m"], m["m"]));
  EXPECT_EQ(m, J::parse(R"({"l":[1,2],"m":{"x":1}})"));
}

TEST(MergeStringMap, SecondWins) {
  using M = utils::StringMap;
  EXPECT_EQ(utils::MergeStringMap(std::nullopt, std::nullopt), std::nullopt);
  EXPECT_EQ(utils::MergeStringMap(std::nullopt, M{}), M{});
  EXPECT_EQ(utils::MergeStringMap(M{{"a", "1"}}, std::nullopt), (M{{"a", "1"}}));
  const M first{{"app", "x"}, {"action", "old"}};
  EXPECT_EQ(utils::MergeStringMap(first, M{{"action", "validate"}}), (M{{"app", "x"}, {"action", "validate"}}));
  EXPECT_EQ(first.at("action"), "old");
}

}  // namespace
