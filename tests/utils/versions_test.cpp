#include "utils/versions.h"

#include <gtest/gtest.h>

namespace {

TEST(ParseVersionMajor, Table) {
  struct Case {
    std::string version;
    std::optional<std::int64_t> want;
  } cases[] = {
      {"7.0.3", 7},
      {"7", 7},
      {"+8.1", 8},
      {"10.0", 10},
      {"x.1", std::nullopt},
      {"-1.0", std::nullopt},
      {"", std::nullopt},
      {".1", std::nullopt},
      {"-", std::nullopt},
      {"7a.1", std::nullopt},
      {"\xd9\xa3.1", std::nullopt},             // a digit, but not one a decimal conversion reads
      {"99999999999999999999.1", std::nullopt},  // does not fit 64 bits
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utils::ParseVersionMajor(c.version), c.want) << c.version;
  }
}

TEST(ParseVersionMajorMinor, Table) {
  struct Case {
    std::string version;
    std::optional<double> want;
  } cases[] = {
      {"6.7.1", 6.7},
      {"6.7", 6.7},
      {"6", 6.0},
      {"6.", 6.0},
      {"7.0.3", 7.0},
      {"8.0.2.00100", std::nullopt},  // four parts: the head 8.0.2 is not a number
      {"6.7.1.2", std::nullopt},
      {"x.y", std::nullopt},
      {"6.7-beta.1", std::nullopt},
      {"-6.7", std::nullopt},
      {"1e5", std::nullopt},
      {"", std::nullopt},
      {".", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = utils::ParseVersionMajorMinor(c.version);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.version << " -> " << got.value_or(-1);
    if (got) EXPECT_DOUBLE_EQ(*got, *c.want) << c.version;
  }
}

}  // namespace
