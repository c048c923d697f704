// The manager address rule of the Plexa clients and the variant detection.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "utils/host_text.h"

namespace utils {
namespace {

TEST(ManagerAddress, Forms) {
  struct Case {
    std::string text, want;
  } cases[] = {
      {"mgr", "https://mgr"},
      {"10.0.0.5", "https://10.0.0.5"},
      {"http://mgr", "https://mgr"},
      {"HTTPS://mgr:8443/x/", "https://mgr:8443/x"},
      {"mgr/x", "https://mgr/x"},
      {"mgr/x/y//", "https://mgr/x/y"},
      {"https://user:pw@mgr:8443/x?q=1#f", "https://mgr:8443/x"},
      {"user:pw@mgr", "https://mgr"},
      {"[fd00::5]", "https://[fd00::5]"},
      {"fd00::5", "https://[fd00::5]"},
      {"https://fe80::1/api", "https://[fe80::1]/api"},
      {"https://[fe80::1]:8443", "https://[fe80::1]:8443"},
      {"  mgr  ", "https://mgr"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto u = ManagerAddress(c.text);
    ASSERT_TRUE(u.has_value()) << u.error().message();
    EXPECT_EQ(u->String(), c.want);
  }
}

TEST(ManagerAddress, Refusals) {
  struct Case {
    std::string text, want;
  } cases[] = {
      {"mgr:8443", "host text 'mgr:8443' has a port but no scheme: write 'https://mgr:8443'"},
      {"10.0.0.5:443", "host text '10.0.0.5:443' has a port but no scheme: write 'https://10.0.0.5:443'"},
      {"[::1]:8443", "host text '[::1]:8443' has a port but no scheme: write 'https://[::1]:8443'"},
      {"https://", "host text 'https://' names no host"},
      {"https://u:secret@bad%zz", "cannot parse host text 'https://u:xxxxx@bad%zz'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto u = ManagerAddress(c.text);
    ASSERT_FALSE(u.has_value());
    EXPECT_EQ(u.error().message(), c.want);
  }
}

TEST(RedactHostText, HidesOnlyThePassword) {
  EXPECT_EQ(RedactHostText("https://u:pw@mgr/x"), "https://u:xxxxx@mgr/x");
  EXPECT_EQ(RedactHostText("u:pw@mgr"), "u:xxxxx@mgr");
  EXPECT_EQ(RedactHostText("https://u@mgr"), "https://u@mgr");
  EXPECT_EQ(RedactHostText("https://mgr/a@b"), "https://mgr/a@b");
  EXPECT_EQ(RedactHostText("https://u:p@ss@mgr"), "https://u:xxxxx@mgr");
}

}  // namespace
}  // namespace utils
