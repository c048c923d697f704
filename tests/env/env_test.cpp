/*
 * Tests the env helpers: splitting a command taken from an environment variable on single spaces,
 * reading the namespace and config map name with empty results when unset, and the process-wide
 * ConfigMap instance.
 */
#include "env/env.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace env {
namespace {

TEST(Env, CommandFromEnv) {
  struct Case { const char* value; std::vector<std::string> words; const char* err; };
  // Words are split at every single space, so doubled or leading spaces give empty words and a tab
  // stays inside its word.
  for (const Case& c : {
           Case{"validate --all", {"validate", "--all"}, ""},
           Case{"a  b", {"a", "", "b"}, ""},
           Case{" lead", {"", "lead"}, ""},
           Case{"tab\tkept", {"tab\tkept"}, ""},
           Case{"", {}, "env variable ORVIK_TEST_CMD is not defined or empty"},
       }) {
    setenv("ORVIK_TEST_CMD", c.value, 1);
    auto words = GetCommandFromEnv("ORVIK_TEST_CMD");
    // An empty err marks a case that must succeed.
    if (*c.err) {
      ASSERT_FALSE(words.has_value()) << c.value;
      EXPECT_EQ(words.error().message(), c.err);
    } else {
      ASSERT_TRUE(words.has_value()) << c.value;
      EXPECT_EQ(*words, c.words) << c.value;
    }
  }
  unsetenv("ORVIK_TEST_CMD");
  // An unset variable fails the same way as an empty one.
  EXPECT_FALSE(GetCommandFromEnv("ORVIK_TEST_CMD").has_value());
}

TEST(Env, NamespaceAndConfigMapName) {
  unsetenv("NAMESPACE");
  unsetenv("ORVIK_CONFIG_MAP_NAME");
  EXPECT_EQ(GetNamespace(), "");
  EXPECT_EQ(GetKestrumConfigMapName(), "");
  setenv("NAMESPACE", "lcm", 1);
  setenv("ORVIK_CONFIG_MAP_NAME", "orvik-config", 1);
  EXPECT_EQ(GetNamespace(), "lcm");
  EXPECT_EQ(GetKestrumConfigMapName(), "orvik-config");
}

TEST(Env, ConfigMapStartsEmpty) {
  auto& m = ConfigMap::Instance();
  EXPECT_TRUE(m.Get("HELM_REPO").is_null());
  m.Set("HELM_TIMEOUT_IN_SEC", 300);
  EXPECT_EQ(m.Get("HELM_TIMEOUT_IN_SEC").get<std::int64_t>(), 300);
  // Instance returns the same object each time, so values set here stay visible to later callers
  // in the process.
  EXPECT_EQ(&ConfigMap::Instance(), &m);
}

}  // namespace
}  // namespace env
