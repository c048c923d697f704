#include "utils/exit.h"
#include "utils/utils.h"

#include <gtest/gtest.h>

#include <string>

#include "support/child.h"

namespace utils {
namespace {

TEST(CheckArgString, TrimsUnicodeWhiteSpace) {
  struct Case {
    const char* name;
    std::string value;
    std::string want;
    const char* error;  // empty for success
  };
  const Case cases[] = {
      {"hostname", " \t mgr \n", "mgr", ""},
      {"hostname", " \t\r\n\v\f ", "", "expected hostname as a non-nil string"},
      {"", "", "", "expected <unknown arg> as a non-nil string"},
      {"password", "\u00a0\u3000pass word\u2003\u0085", "pass word", ""},
      {"username", "\u2028\u205f", "", "expected username as a non-nil string"},
      // Not white space: a zero-width space and invalid UTF-8 stay.
      {"x", "\u200bmgr", "\u200bmgr", ""},
      {"x", "\xff ", "\xff", ""},
      {"x", " \xe2\x80", "\xe2\x80", ""},
  };
  for (const auto& c : cases) {
    auto [got, err] = CheckArgString(c.name, c.value);
    EXPECT_EQ(got, c.want) << c.value;
    if (*c.error) {
      ASSERT_TRUE(err) << c.value;
      EXPECT_EQ(err.message(), c.error);
    } else {
      EXPECT_FALSE(err) << c.value << ": " << err.message();
    }
  }
}

TEST(NewURLFromArgs, BuildsManagerAddress) {
  struct Case {
    const char* host;
    const char* user;
    const char* pass;
    const char* want;  // String() of the result
    const char* path;
  };
  const Case cases[] = {
      {"mgr", "admin", "secret", "https://admin:secret@mgr", ""},
      {"  mgr  ", " admin ", "secret  ", "https://admin:secret@mgr", ""},
      {"mgr/vc", "u", "p", "https://u:p@mgr/vc", "vc"},
      {"https://mgr//a//b/", "u", "p", "https://u:p@mgr/a/b", "/a/b"},
      {"http://10.0.0.1:8080/sdk", "u", "p", "http://u:p@10.0.0.1:8080/sdk", "/sdk"},
      {"https://[::1]:443/", "u", "p", "https://u:p@[::1]:443", ""},
      {"127.0.0.1", "dom\\user", "p@ss:w", "https://dom%5Cuser:p%40ss%3Aw@127.0.0.1", ""},
  };
  for (const auto& c : cases) {
    auto u = NewURLFromArgs(c.host, c.user, c.pass);
    ASSERT_TRUE(u.has_value()) << c.host << ": " << u.error().message();
    EXPECT_EQ(u->String(), c.want);
    EXPECT_EQ(u->Path, c.path) << c.host;
  }
}

TEST(NewURLFromArgs, ParsesHostWithPortAsScheme) {
  auto u = NewURLFromArgs("mgr:443", "u", "p");
  ASSERT_TRUE(u.has_value());
  EXPECT_EQ(u->Scheme, "mgr");
  EXPECT_EQ(u->Host, "");
}

TEST(NewURLFromArgs, Errors) {
  struct Case {
    const char* host;
    const char* user;
    const char* pass;
    const char* error;
  };
  const Case cases[] = {
      {"", "u", "p", "expected hostname as a non-nil string"},
      {"mgr", " \t", "p", "expected username as a non-nil string"},
      {"mgr", "u", "   ", "expected password as a non-nil string"},
      // The first failing argument wins.
      {" ", "", "", "expected hostname as a non-nil string"},
      {"10.0.0.1:443", "u", "p", "parse \"10.0.0.1:443\": first path segment in URL cannot contain colon"},
      {"https://mgr:x/", "u", "p", "parse \"https://mgr:x/\": invalid port \":x\" after host"},
      {"%zz", "u", "p", "parse \"%zz\": invalid URL escape \"%zz\""},
  };
  for (const auto& c : cases) {
    auto u = NewURLFromArgs(c.host, c.user, c.pass);
    ASSERT_FALSE(u.has_value()) << c.host;
    EXPECT_EQ(u.error().message(), c.error);
  }
}

TEST(WithSDKPath, AppendsOnce) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "/sdk"}, {"/sdk", "/sdk"}, {"/vc", "/vc/sdk"}, {"/x/sdk", "/x/sdk"},
      {"vc", "vc/sdk"}, {"/vc/", "/vc/sdk"}, {"/sdkx", "/sdkx/sdk"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(WithSDKPath(std::string_view(in)), want) << in;

  auto u = NewURLFromArgs("mgr/vc", "u", "p");
  ASSERT_TRUE(u.has_value());
  EXPECT_EQ(WithSDKPath(*u).String(), "https://u:p@mgr/vc/sdk");
}

// Runs ExitWithMessage in a child process and collects what it wrote.
testsupport::Outcome RunExit(const std::string& msg, int status) {
  auto child = testsupport::Child::Fork([&] { ExitWithMessage(msg, status); });
  if (!child) return {};
  return (*child)->Wait();
}

TEST(ExitWithMessage, WritesUnchangedToTheRightStream) {
  auto ok = RunExit("successfully uploaded file 100%.iso\n", 0);
  EXPECT_EQ(ok.status, 0);
  EXPECT_EQ(ok.out, "successfully uploaded file 100%.iso\n");
  EXPECT_EQ(ok.err, "");

  auto bad = RunExit("failed %s %d", 1);
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.out, "");
  EXPECT_EQ(bad.err, "failed %s %d");  // no line feed added, verbs left alone

  EXPECT_EQ(RunExit("", 3).status, 3);
}

}  // namespace
}  // namespace utils
