#include "utils/names.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <set>

namespace {

TEST(GenerateCheckSum, MD5Hex) {
  EXPECT_EQ(utils::GenerateCheckSum("").value(), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(utils::GenerateCheckSum("abc").value(), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(utils::GenerateCheckSum(std::string("a\0b", 3)).value(), "70350f6027bce3713f6b76473084309b");
}

TEST(ReturnFirstLetterOrDigit, AsciiOnly) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(utils::ReturnFirstLetterOrDigit("-a_é9"), (Pairs{{"a", "a"}, {"9", "9"}}));
  EXPECT_EQ(utils::ReturnFirstLetterOrDigit("-_é"), Pairs{});
}

TEST(TruncateIfExceedSize, KeepsAlphanumericEnd) {
  struct Case {
    std::string text;
    std::size_t size;
    std::string want;
  } cases[] = {
      {"abc", 5, "abc"},
      {"ab-", 3, "ab-"},  // not longer than size: unchanged
      {"abcdef", 3, "abc"},
      {"ab-def", 3, "abd"},
      {"ab-_-", 3, "ab"},
      {"a---", 2, "a"},
      {"----", 2, ""},
      {"-a", 1, "a"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utils::truncateIfExceedSize(c.text, c.size), c.want) << c.text << " " << c.size;
  }
}

TEST(FormatName, CutsTo63AndLowers) {
  const std::string a62(62, 'a');
  struct Case {
    std::string text, want;
  } cases[] = {
      {"MyName", "myname"},
      {std::string(63, 'X'), std::string(63, 'x')},
      // The 63rd character is "-": the next letter or digit after it takes its place.
      {a62 + "-" + "--Q" + "xxxx", a62 + "q"},
      // Nothing alphanumeric after the cut: trailing punctuation goes.
      {std::string(60, 'a') + "--" + std::string(8, '-'), std::string(60, 'a')},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utils::FormatName(c.text), c.want) << c.text;
  }
}

TEST(GenerateName, RandomSuffix) {
  static const RE2 kShape("valid-neutron-net1-[bcdfghjklmnpqrstvwxz2456789]{10}");
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) {
    const std::string name = utils::GenerateName("valid-Neutron-net1");
    EXPECT_TRUE(RE2::FullMatch(name, kShape)) << name;
    seen.insert(name);
  }
  EXPECT_EQ(seen.size(), 20u);  // 27^10 names: a repeat means the source is not random

  const std::string long_name = utils::GenerateName(std::string(70, 'p'));
  EXPECT_EQ(long_name, std::string(63, 'p'));
}

TEST(GetKindAndName, Table) {
  struct Case {
    std::string text;
    bool ok;
    utils::KindAndName want;
  } cases[] = {
      {"Neutron:neutron-conf", true, {"Neutron", "neutron-conf"}},
      {" \tNeutron:neutron-conf \n", true, {"Neutron", "neutron-conf"}},
      {"a-1:b-2-", true, {"a-1", "b-2-"}},
      {"1x:y", false, {}},
      {"x:1y", false, {}},
      {"a:b:c", false, {}},
      {"a :b", false, {}},
      {"a:", false, {}},
      {":b", false, {}},
      {"a_b:c", false, {}},
      {"", false, {}},
  };
  for (const auto& c : cases) {
    auto got = utils::GetKindAndName(c.text);
    ASSERT_EQ(got.has_value(), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(*got, c.want) << c.text;
    } else {
      EXPECT_EQ(got.error().message(), "invalid KindAndName format: " + c.text);
    }
  }
}

}  // namespace
