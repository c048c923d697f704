/*
 * Tests the text helpers: character reads by byte position, first-letter case changes, a shape
 * check for integer and float texts, bare type names, first or last separator search and
 * partitioning, and Unicode trimming and lowering. Most tests are tables of inputs and expected
 * results checked in a loop, with the input printed on failure.
 */
#include "utils/strings.h"
#include "base/record.h"

#include <gtest/gtest.h>

#include <memory>
#include <tuple>

namespace {

TEST(RuneAt, ReadsBytesNotCharacters) {
  // A position inside a multi-byte character gives the replacement character instead of a decoded
  // one; a negative position or one past the end gives no value.
  struct Case {
    std::string text;
    std::ptrdiff_t pos;
    std::optional<char32_t> want;
  } cases[] = {
      {"abc", 1, U'b'},
      {"é", 0, utils::unicode::kReplacementChar},  // first byte of a two-byte character
      {"é", 1, utils::unicode::kReplacementChar},
      {"é", 2, std::nullopt},
      {"abc", -1, std::nullopt},
      {"", 0, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utils::RuneAt(c.text, c.pos), c.want) << c.text << " @" << c.pos;
  }
}

TEST(FirstLetter, CaseChanges) {
  // UpperFirstLetter skips leading blanks and digits to reach the first letter: 1abc becomes 1Abc
  // and "  x y" becomes "  X y".
  struct Case {
    std::string text;
    bool capitalized;
    std::string upper;
  } cases[] = {
      {"name", false, "Name"},
      {"Name", true, "Name"},
      {"1abc", false, "1Abc"},
      {"  x y", false, "  X y"},
      {"élan", false, "Élan"},
      {"Élan", false, "Élan"},  // capitalised only when the first byte is an ASCII capital
      {"123", false, "123"},
      {"", false, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utils::IsCapitalized(c.text), c.capitalized) << c.text;
    EXPECT_EQ(utils::UpperFirstLetter(c.text), c.upper) << c.text;
  }
  // Any change function; invalid UTF-8 before the letter is kept byte for byte.
  EXPECT_EQ(utils::manipulateFirstLetter("\xff-ABC", [](char32_t r) { return utils::unicode::ToLower(r); }),
            "\xff-aBC");
}

TEST(IsNumeric, JudgesShape) {
  // Only the shape is judged. A sign may lead, digits from any script count, and one e or E may
  // follow with its own sign. A lone dot, a trailing e and even a dot after the exponent still
  // count as floating. No case here is both integer and floating.
  struct Case {
    std::string text;
    bool integer, floating;
  } cases[] = {
      {"", false, false},
      {"0", true, false},
      {"100", true, false},
      {"1001", true, false},
      {"007", true, false},
      {"-12", true, false},
      {"+5", true, false},
      {"-", true, false},  // a lone sign: callers' conversion rejects it
      {"\xd9\xa3", true, false},  // ARABIC-INDIC DIGIT THREE
      {"1.5", false, true},
      {".", false, true},
      {"1e", false, true},
      {"1e-3", false, true},
      {"2E+10", false, true},
      {"1e5.3", false, true},
      {"e1", false, false},
      {".e1", false, false},
      {"1.2.3", false, false},
      {"1e2e3", false, false},
      {"1-2", false, false},
      {"1+", false, false},
      {"12a", false, false},
      {" 1", false, false},
      {"1\xff", false, false},
  };
  for (const auto& c : cases) {
    const auto got = utils::IsNumeric(c.text);
    EXPECT_EQ(got.integer, c.integer) << c.text;
    EXPECT_EQ(got.floating, c.floating) << c.text;
  }
}

// A record with no fields, used only for its type name.
struct MetadataProxy {
  static constexpr std::string_view kTypeName = "plexat.MetadataProxy";
  static constexpr auto Fields() { return std::tuple{}; }
};

// TypeName drops the package prefix and any pointer wrapping. BareTypeName also strips [] and *
// from a full type text.
TEST(TypeName, BareName) {
  MetadataProxy proxy;
  EXPECT_EQ(utils::TypeName(proxy), "MetadataProxy");
  EXPECT_EQ(utils::TypeName(&proxy), "MetadataProxy");
  EXPECT_EQ(utils::TypeName(std::make_shared<MetadataProxy>()), "MetadataProxy");
  EXPECT_EQ(utils::TypeName(42), "int");
  EXPECT_EQ(utils::BareTypeName("[]*entity.VM"), "VM");
}

TEST(SubStringIndex, FindsFirstOrLast) {
  // Returns the start and end of the first match, or of the last one when right is set. No match
  // or an empty separator gives -1, -1. For aaa and aa from the right the match starts at 1, the
  // last position where they overlap.
  struct Case {
    std::string text, sep;
    bool right;
    std::pair<std::ptrdiff_t, std::ptrdiff_t> want;
  } cases[] = {
      {"a.b.c", ".", false, {1, 2}},
      {"a.b.c", ".", true, {3, 4}},
      {".a", ".", false, {0, 1}},
      {"a.", ".", true, {1, 2}},
      {"abc", "abc", true, {0, 3}},
      {"aaa", "aa", true, {1, 3}},
      {"abc", "x", false, {-1, -1}},
      {"abc", "", false, {-1, -1}},
      {"", ".", true, {-1, -1}},
      {"a", "ab", false, {-1, -1}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utils::subStringIndex(c.text, c.sep, c.right), c.want) << c.text << " / " << c.sep;
  }
}

TEST(Partition, LeftAndRight) {
  using P = utils::Partition;
  // With the separator missing or empty, the left partition keeps the text in Head and the right
  // one keeps it in Tail. In every case here Head, Separator and Tail join back into the text.
  struct Case {
    std::string text, sep;
    P left, right;
  } cases[] = {
      {"a.", ".", {"a", ".", ""}, {"a", ".", ""}},
      {".a", ".", {"", ".", "a"}, {"", ".", "a"}},
      {"abc", ".", {"abc", "", ""}, {"", "", "abc"}},
      {"a::b::c", "::", {"a", "::", "b::c"}, {"a::b", "::", "c"}},
      {"", ".", {"", "", ""}, {"", "", ""}},
      {"abc", "", {"abc", "", ""}, {"", "", "abc"}},
  };
  for (const auto& c : cases) {
    const P l = utils::PartitionString(c.text, c.sep), r = utils::RightPartitionString(c.text, c.sep);
    EXPECT_EQ(l, c.left) << c.text << " / " << c.sep << " -> (" << l.Head << "|" << l.Separator << "|" << l.Tail << ")";
    EXPECT_EQ(r, c.right) << c.text << " / " << c.sep << " -> (" << r.Head << "|" << r.Separator << "|" << r.Tail << ")";
  }
}

TEST(Unicode, TrimAndLower) {
  // TrimSpace removes Unicode blanks such as the no-break and ideographic spaces. ToLower passes
  // an invalid byte through unchanged.
  EXPECT_EQ(utils::unicode::TrimSpace("\u00a0\t x y \u3000\n"), "x y");
  EXPECT_EQ(utils::unicode::TrimSpace(" \t "), "");
  EXPECT_EQ(utils::unicode::ToLower("ÀB\xff" "C"), "àb\xff" "c");
}

}  // namespace
