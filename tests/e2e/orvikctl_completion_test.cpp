// orvikctl completion bash, loaded and asked by bash itself.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "orvikctl.h"

namespace e2e {
namespace {

// The completion script is generated once per suite and written into a fresh directory that every
// test here reads.
class Completion : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // dir_ is a static pointer so the static Complete can reach it across the suite.
    dir_ = new std::string(FreshDir());
    // HOME points at the fresh directory so nothing from the user's own home can change the
    // script.
    auto r = RunProgram(Ctl(), {"completion", "bash"}, {{"PATH", "/usr/bin:/bin"}, {"HOME", *dir_}});
    ASSERT_EQ(r.status, 0) << r.err;
    WriteFile(*dir_ + "/orvikctl.bash", r.out);
  }
  // Completes the last word of `line` (words split at blanks; a trailing blank
  // starts an empty word) as bash would on TAB; the candidates, sorted.
  static std::string Complete(const std::string& line) {
    // The script does the following in order. It sources the script, exiting with 9 if that fails.
    // It lets bash split the line into COMP_WORDS and adds an empty word if the line ends in a
    // blank. It points COMP_CWORD at the last word, puts the binary's full path in word 0, and
    // calls _orvikctl. Finally it prints COMPREPLY sorted, one space after each candidate.
    // Example: "orvikctl lib" gives words (orvikctl lib), COMP_CWORD 1, and "library ".
    const std::string script = "source '" + *dir_ + "/orvikctl.bash' || exit 9\n"
                               "COMP_WORDS=(" + line + ")\n"
                               "[[ '" + line + "' == *' ' ]] && COMP_WORDS+=('')\n"
                               "COMP_CWORD=$((${#COMP_WORDS[@]} - 1))\n"
                               "COMP_WORDS[0]='" + Ctl() + "'\n"
                               "_orvikctl\n"
                               "printf '%s\\n' \"${COMPREPLY[@]}\" | sort | tr '\\n' ' '\n";
    auto r = RunProgram("/bin/bash", {"-c", script}, {{"PATH", "/usr/bin:/bin"}, {"HOME", *dir_}});
    EXPECT_EQ(r.status, 0) << r.err;
    // Any stderr output, even with status 0, fails the case for that line.
    EXPECT_EQ(r.err, "") << line;
    return r.out;
  }
  static std::string* dir_;
};
std::string* Completion::dir_ = nullptr;

TEST_F(Completion, RegistersWithBash) {
  auto r = RunProgram("/bin/bash", {"-c", "source '" + *dir_ + "/orvikctl.bash'; complete -p orvikctl"},
                      {{"PATH", "/usr/bin:/bin"}});
  // _orvikctl is the function that Complete calls directly.
  EXPECT_EQ(r.out, "complete -F _orvikctl orvikctl\n");
}

TEST_F(Completion, CommandsOptionsAndValues) {
  struct Case {
    std::string line, want;
  } cases[] = {
      {"orvikctl ", "completion discover inventory library neutron overview plexa portgroup status validate "},
      {"orvikctl lib", "library "},
      {"orvikctl library ", "download items ls upload "},
      {"orvikctl -kubeconfig /x --verbose library d", "download "},
      {"orvikctl library download --", "--force --help --verbose "},
      {"orvikctl overview --", "--dot --help --legacy --output --verbose "},
      {"orvikctl overview -o ", "json yaml "},
      {"orvikctl validate -", "--force --help --namespace --timeout --verbose --wait -n "},
      {"orvikctl portgroup create --v", "--verbose --vlan "},
      {"orvikctl completion ", "bash "},
      {"orvikctl --", "--help --verbose "},
  };
  // Each want ends in a space because tr turns every newline into one.
  for (const auto& c : cases) EXPECT_EQ(Complete(c.line), c.want) << c.line;
}

TEST_F(Completion, ResourceKindsNeedACluster) {
  // Without a cluster there is nothing to offer, and nothing is said.
  EXPECT_EQ(Complete("orvikctl status "), " ");
}

}  // namespace
}  // namespace e2e
