#include "startup/initializers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::vector<std::string>& Trace() {
  static std::vector<std::string> t;
  return t;
}

int g_flaky_failures = 1;

}  // namespace

// Registered out of order on purpose: the list runs by order, then by name.
ORVIK_INITIALIZER(neutron_finders, startup::kOrderNeutron, [] {
  Trace().push_back("neutron_finders");
  return base::Error();
});
ORVIK_INITIALIZER(b_utils, startup::kOrderUtils, [] {
  Trace().push_back("b_utils");
  return base::Error();
});
ORVIK_INITIALIZER(a_utils, startup::kOrderUtils, [] {
  Trace().push_back("a_utils");
  return base::Error();
});
ORVIK_INITIALIZER(env_map, startup::kOrderEnv, [] {
  Trace().push_back("env_map");
  if (g_flaky_failures-- > 0) return base::Error("config map unavailable");
  return base::Error();
});

namespace {

TEST(Initializers, RunInOrderOnceAndResumeAfterAFailure) {
  std::vector<std::string> names = startup::InitializerNames();
  std::vector<std::string> want = {"a_utils", "b_utils", "env_map", "fixture_tables", "neutron_finders"};
  EXPECT_EQ(names, want);

  base::Error err = startup::RunInitializers();
  EXPECT_EQ(err.message(), "initializer env_map: config map unavailable");
  EXPECT_EQ(Trace(), (std::vector<std::string>{"a_utils", "b_utils", "env_map"}));
  EXPECT_EQ(std::getenv("ORVIK_FIXTURE_INIT_RAN"), nullptr);

  // A second run resumes at the failed step; the done ones do not run again.
  ASSERT_FALSE(startup::RunInitializers());
  EXPECT_EQ(Trace(), (std::vector<std::string>{"a_utils", "b_utils", "env_map", "env_map", "neutron_finders"}));
  // The module linked from a library that nothing refers to ran too.
  ASSERT_NE(std::getenv("ORVIK_FIXTURE_INIT_RAN"), nullptr);

  ASSERT_FALSE(startup::RunInitializers());
  EXPECT_EQ(Trace().size(), 5u);
}

TEST(Initializers, ADuplicateNameIsReported) {
  EXPECT_TRUE(startup::RegisterInitializer("a_utils", startup::kOrderUtils, [] { return base::Error(); }));
  EXPECT_EQ(startup::RunInitializers().message(), "initializer a_utils: registered twice");
}

}  // namespace
