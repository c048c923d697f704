/*
 * Tests base::Sprintf: its verbs and width flags, the markers it prints for mismatched, missing or
 * extra arguments, durations, and containers. It also prints records that carry a kTypeName and a
 * Fields() tuple. Such a record prints as a brace list; %+v adds field names, a pointer adds a
 * leading &, and a null pointer prints <nil>. %T prints kTypeName, with * for a pointer. Finally
 * it tests base::Errorf, which prints a wrapped error's message but keeps that error as its cause.
 */
#include "base/format.h"
#include "base/record.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <tuple>
#include <vector>

namespace {

// Sprintf reads this record through Fields(), which lists the members in print order under the
// names %+v shows; %T prints kTypeName.
struct Item {
  static constexpr std::string_view kTypeName = "rnb.ContentLibraryItem";
  std::string LibraryID = "lib-1";
  bool Cached = false;
  long long Size = 42;
  std::string Name = "a b";
  static constexpr auto Fields() {
    return std::tuple{base::Field("LibraryID", &Item::LibraryID), base::Field("Cached", &Item::Cached),
                      base::Field("Size", &Item::Size), base::Field("Name", &Item::Name)};
  }
};

TEST(Sprintf, Verbs) {
  using base::Sprintf;
  // Each case pairs Sprintf's output with the expected text. A verb that does not fit its argument
  // prints %!verb(type=value). A missing argument prints %!verb(MISSING), and a surplus one is
  // appended as %!(EXTRA type=value). %c of a negative number, a surrogate or anything past
  // U+10FFFF prints U+FFFD.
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
      {Sprintf("%c|%c|%c", 0x41, 0x20AC, 0x1F600), "A|\u20AC|\U0001F600"},
      {Sprintf("%c|%c|%c", -1, 0xD800, 0x110000), "\uFFFD|\uFFFD|\uFFFD"},  // no scalar value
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
  // Durations print in the largest units that fit: 120s as "2m0s", 1500ms as "1.5s" and 125ms as
  // "125ms". A float takes the shortest form, so 1e6 prints as "1e+06".
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(Sprintf, Records) {
  Item item;
  const Item* p = &item;
  const Item* none = nullptr;
  // Through a pointer the record gains a leading &. %+v writes Name:value pairs, while %v writes
  // only the values, separated by spaces and unquoted, so "a b" looks like two values.
  EXPECT_EQ(base::Sprintf("%+v", p), "&{LibraryID:lib-1 Cached:false Size:42 Name:a b}");
  EXPECT_EQ(base::Sprintf("%v", p), "&{lib-1 false 42 a b}");
  EXPECT_EQ(base::Sprintf("%+v", item), "{LibraryID:lib-1 Cached:false Size:42 Name:a b}");
  // A null pointer prints just <nil>, with no & or braces.
  EXPECT_EQ(base::Sprintf("%v", none), "<nil>");
  // The pointer gets * before its kTypeName, std::string is "string" and long long is "int64".
  EXPECT_EQ(base::Sprintf("%T %T %T", p, std::string(), 1LL), "*rnb.ContentLibraryItem string int64");
}

// The lower-case ref is listed in Fields() like any other member, and %+v prints it as ref:.
struct Entity {
  static constexpr std::string_view kTypeName = "entity.ManagedEntity";
  std::string Name;
  std::string ref;
  static constexpr auto Fields() {
    return std::tuple{base::Field("Name", &Entity::Name), base::Field("ref", &Entity::ref)};
  }
};

// ManagedEntity is declared with Embed, but Sprintf still prints it as its own nested brace list.
struct Host {
  static constexpr std::string_view kTypeName = "entity.Host";
  Entity ManagedEntity;
  std::int64_t NumCPU = 0;
  std::vector<std::string> Tags;
  std::shared_ptr<Entity> Parent;
  base::Dynamic Extra;
  static constexpr auto Fields() {
    return std::tuple{base::Embed("ManagedEntity", &Host::ManagedEntity), base::Field("NumCPU", &Host::NumCPU),
                      base::Field("Tags", &Host::Tags), base::Field("Parent", &Host::Parent),
                      base::Field("Extra", &Host::Extra)};
  }
};

TEST(Sprintf, DescribedRecords) {
  Host h;
  h.ManagedEntity = {"host-1.dc1.lab", "host-7"};
  h.NumCPU = 8;
  h.Tags = {"a", "b"};
  h.Extra = base::Dynamic{{"k", {1, "x"}}};
  const Host* p = &h;
  // The embedded record nests as {{...}}, the unset Parent prints <nil>, and the Dynamic prints
  // its object as map[k:[1 x]].
  EXPECT_EQ(base::Sprintf("%v", h), "{{host-1.dc1.lab host-7} 8 [a b] <nil> map[k:[1 x]]}");
  EXPECT_EQ(base::Sprintf("%+v", p),
            "&{ManagedEntity:{Name:host-1.dc1.lab ref:host-7} NumCPU:8 Tags:[a b] Parent:<nil> Extra:map[k:[1 x]]}");
  h.Parent = std::make_shared<Entity>(Entity{"dc", ""});
  // A set shared_ptr prints like a raw pointer, with & and braces; the empty ref still prints
  // "ref:".
  EXPECT_EQ(base::Sprintf("%+v", h.Parent), "&{Name:dc ref:}");
  // %T treats a shared_ptr as a pointer to its pointee's kTypeName.
  EXPECT_EQ(base::Sprintf("%T %T %T", h, p, h.Parent), "entity.Host *entity.Host *entity.ManagedEntity");
  // A verb that a record does not support prints the type name followed by "=" and no value.
  EXPECT_EQ(base::Sprintf("%d", h), "%!d(entity.Host=)");
}

TEST(Sprintf, DynamicValuesPrintWhatTheyHold) {
  // %T gives the type name matching what the Dynamic holds. An object is map[string]interface {},
  // an array is []interface {}, and an integer is int64. A number written as 1e6 is float64, and
  // an empty Dynamic is <nil> for both verbs. Object keys print sorted, so "a" comes before "b".
  struct Case {
    base::Dynamic v;
    std::string text, type;
  } cases[] = {
      {base::Dynamic{{"b", 2.5}, {"a", {true, nullptr}}}, "map[a:[true <nil>] b:2.5]", "map[string]interface {}"},
      {base::Dynamic::array(), "[]", "[]interface {}"},
      {base::Dynamic("text"), "text", "string"},
      {base::Dynamic(std::int64_t{-4}), "-4", "int64"},
      {base::Dynamic(1e6), "1e+06", "float64"},
      {base::Dynamic(false), "false", "bool"},
      {base::Dynamic(), "<nil>", "<nil>"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base::Sprintf("%v", c.v), c.text);
    EXPECT_EQ(base::Sprintf("%T", c.v), c.type);
  }
  // %q quotes a string held in a Dynamic just as it quotes a std::string.
  EXPECT_EQ(base::Sprintf("%q", base::Dynamic("a")), "\"a\"");
}

TEST(Errorf, KeepsCauseAndKind) {
  base::Error inner = base::KindErrorf("NotFound", "item %q missing", "x");
  // %+v puts only inner's message into the text, yet Errorf keeps inner as the cause. IsKind looks
  // at the outer error's own kind only, while HasKind also finds the kind on the cause.
  base::Error outer = base::Errorf("lookup failed: %+v", inner);
  EXPECT_EQ(outer.message(), "lookup failed: item \"x\" missing");
  EXPECT_FALSE(base::IsKind(outer, "NotFound"));
  EXPECT_TRUE(base::HasKind(outer, "NotFound"));
  EXPECT_TRUE(base::IsKind(outer.cause(), "NotFound"));
}

}  // namespace
