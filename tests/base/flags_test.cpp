/*
 * Tests the base::flags parser. It accepts one or two leading dashes, and a value either after "="
 * or as the next argument. Parsing stops at the first argument that is not a flag. Bad input
 * produces fixed error messages, and Usage builds help text from the registered flags.
 */
#include "base/flags.h"

#include <gtest/gtest.h>

namespace {

using base::flags::FlagSet;

TEST(Flags, Forms) {
  FlagSet fs("prog");
  std::string* cfg = fs.String("kubeconfig", "/root/.kube/config", "(optional) absolute path to the kubeconfig file");
  bool* b = fs.Bool("logtostderr", true, "log to stderr");
  // Parse returns an empty base::Error on success, hence ASSERT_FALSE. Parsing stops at "rest", so
  // the later "-kubeconfig=/y" stays in Args and "/x" wins. A Bool takes its value only in the
  // "=false" form.
  ASSERT_FALSE(fs.Parse({"--kubeconfig", "/x", "-logtostderr=false", "rest", "-kubeconfig=/y"}));
  EXPECT_EQ(*cfg, "/x");
  EXPECT_FALSE(*b);
  EXPECT_EQ(fs.Args(), (std::vector<std::string>{"rest", "-kubeconfig=/y"}));

  FlagSet fs2("prog");
  cfg = fs2.String("kubeconfig", "", "u");
  ASSERT_FALSE(fs2.Parse({"-kubeconfig=/z"}));
  EXPECT_EQ(*cfg, "/z");
}

TEST(Flags, Errors) {
  struct Case {
    std::vector<std::string> args;
    std::string want;
  } cases[] = {
      {{"-nope"}, "flag provided but not defined: -nope"},
      {{"-kubeconfig"}, "flag needs an argument: -kubeconfig"},
      {{"-logtostderr=maybe"}, "invalid boolean value \"maybe\" for -logtostderr: parse error"},
      {{"---x"}, "bad flag syntax: ---x"},
  };
  for (const auto& c : cases) {
    FlagSet fs("prog");
    fs.String("kubeconfig", "", "u");
    fs.Bool("logtostderr", true, "u");
    // Each case gets a fresh FlagSet, so one failed Parse cannot leave state that changes the next
    // message.
    EXPECT_EQ(fs.Parse(c.args).message(), c.want);
  }
  FlagSet fs("prog");
  // No help flag is registered, yet "-help" is not reported as undefined: it fails with the kind
  // kHelpRequested.
  EXPECT_TRUE(base::IsKind(fs.Parse({"-help"}), base::flags::kHelpRequested));
}

TEST(Flags, Usage) {
  FlagSet fs("prog");
  fs.String("kubeconfig", "/root/.kube/config", "(optional) absolute path to the kubeconfig file");
  fs.Bool("logtostderr", true, "log to standard error instead of files");
  fs.String("v", "", "verbosity");
  // A string flag shows "string" after its name and a bool shows nothing. The default is appended
  // only when it is not empty, so -v ends at its usage text.
  EXPECT_EQ(fs.Usage(),
            "Usage of prog:\n"
            "  -kubeconfig string\n"
            "    \t(optional) absolute path to the kubeconfig file (default \"/root/.kube/config\")\n"
            "  -logtostderr\n"
            "    \tlog to standard error instead of files (default true)\n"
            "  -v string\n"
            "    \tverbosity\n");
}

}  // namespace
