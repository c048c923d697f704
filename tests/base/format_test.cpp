#include "base/format.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

struct Item {
  static constexpr std::string_view kTypeName = "rnb.ContentLibraryItem";
  std::string LibraryID = "lib-1";
  bool Cached = false;
  long long Size = 42;
  std::string Name = "a b";
  template <class F>
  void VisitFields(F&& f) const {
    f("LibraryID", LibraryID);
    f("Cached", Cached);
    f("Size", Size);
    f("Name", Name);
  }
};

TEST(Sprintf, Verbs) {
  using base::Sprintf;
  struct Case {
    std::string got, want;
  } cases[] = {
      {Sprintf("%s|%v|%d", std::string("x"), 7, -3), "x|7|-3"},
      {Sprintf("%q", std::string("a\"b\n\xff")), R"("a\"b\n\xff")"},
      {Sprintf("%t %v", true, false), "true false"},
      {Sprintf("% x", std::string("\x01\xab")), "01 ab"},
      {Sprintf("%x", std::string("\x01\xab")), "01ab"},
      {Sprintf("%5s|%-5s|%05d", "ab", "cd", 42), "   ab|cd   |00042"},
      {Sprintf("100%%"), "100%"},
      {Sprintf("%d", std::string("x")), "%!d(string=x)"},
      {Sprintf("%s %s", "only"), "only %!s(MISSING)"},
      {Sprintf("x", 1), "x%!(EXTRA int=1)"},
      {Sprintf("%v", 1.5), "1.5"},
      {Sprintf("%v", 1e6), "1e+06"},
      {Sprintf("%v", std::vector<std::string>{"a", "b"}), "[a b]"},
      {Sprintf("%v", std::map<std::string, int>{{"b", 2}, {"a", 1}}), "map[a:1 b:2]"},
      {Sprintf("%v", base::Error("boom")), "boom"},
      {Sprintf("%+v", base::Error()), "<nil>"},
      {Sprintf("%s", std::chrono::milliseconds(125)), "125ms"},
      {Sprintf("%s", std::chrono::seconds(120)), "2m0s"},
      {Sprintf("%s", std::chrono::milliseconds(1500)), "1.5s"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(Sprintf, Records) {
  Item item;
  const Item* p = &item;
  const Item* none = nullptr;
  EXPECT_EQ(base::Sprintf("%+v", p), "&{LibraryID:lib-1 Cached:false Size:42 Name:a b}");
  EXPECT_EQ(base::Sprintf("%v", p), "&{lib-1 false 42 a b}");
  EXPECT_EQ(base::Sprintf("%+v", item), "{LibraryID:lib-1 Cached:false Size:42 Name:a b}");
  EXPECT_EQ(base::Sprintf("%v", none), "<nil>");
  EXPECT_EQ(base::Sprintf("%T %T %T", p, std::string(), 1LL), "*rnb.ContentLibraryItem string int64");
}

TEST(Errorf, KeepsCauseAndKind) {
  base::Error inner = base::KindErrorf("NotFound", "item %q missing", "x");
  base::Error outer = base::Errorf("lookup failed: %+v", inner);
  EXPECT_EQ(outer.message(), "lookup failed: item \"x\" missing");
  EXPECT_FALSE(base::IsKind(outer, "NotFound"));
  EXPECT_TRUE(base::HasKind(outer, "NotFound"));
  EXPECT_TRUE(base::IsKind(outer.cause(), "NotFound"));
}

}  // namespace
