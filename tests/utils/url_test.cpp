#include "utils/url.h"

#include <gtest/gtest.h>

namespace utils {
namespace {

struct ParseError {
  const char* raw;
  const char* error;
  std::string_view cause_kind = {};  // the kind of the bare reason, when it has one
};

TEST(ParseURI, RejectsMalformedReferences) {
  const ParseError cases[] = {
      {"10.0.0.1:443", "parse \"10.0.0.1:443\": first path segment in URL cannot contain colon"},
      {"a/b:c", ""},  // colon after the first segment is fine
      {":foo", "parse \":foo\": missing protocol scheme"},
      {"http://a b.com/", "parse \"http://a b.com/\": invalid character \" \" in host name", kInvalidHostError},
      {"http://mgr:44x/", "parse \"http://mgr:44x/\": invalid port \":44x\" after host"},
      {"http://[::1]:namedport", "parse \"http://[::1]:namedport\": invalid port \":namedport\" after host"},
      {"http://[fe80::1/", "parse \"http://[fe80::1/\": missing ']' in host"},
      {"%gh&%ij", "parse \"%gh&%ij\": invalid URL escape \"%gh\"", kEscapeError},
      {"http://mgr/%", "parse \"http://mgr/%\": invalid URL escape \"%\"", kEscapeError},
      {"http://mgr/%4", "parse \"http://mgr/%4\": invalid URL escape \"%4\"", kEscapeError},
      {"http://%41:8080/", "parse \"http://%41:8080/\": invalid URL escape \"%41\"", kEscapeError},
      {"http://mgr/\n", "parse \"http://mgr/\\n\": net/url: invalid control character in URL"},
      {"http://mgr/\x7f", "parse \"http://mgr/\\x7f\": net/url: invalid control character in URL"},
      {"http://us er@mgr/", "parse \"http://us er@mgr/\": net/url: invalid userinfo"},
      {"http://mgr/#%zz", "parse \"http://mgr/#%zz\": invalid URL escape \"%zz\"", kEscapeError},
  };
  for (const auto& c : cases) {
    auto u = ParseURI(c.raw);
    if (*c.error == '\0') {
      EXPECT_TRUE(u.has_value()) << c.raw << ": " << u.error().message();
      continue;
    }
    ASSERT_FALSE(u.has_value()) << c.raw;
    EXPECT_EQ(u.error().message(), c.error);
    EXPECT_TRUE(base::IsKind(u.error(), kURLParseError));
    EXPECT_EQ(IsEscapeError(u.error()), c.cause_kind == kEscapeError) << c.raw;
    EXPECT_EQ(IsInvalidHostError(u.error()), c.cause_kind == kInvalidHostError) << c.raw;
  }
}

TEST(ParseURI, SplitsComponents) {
  auto u = ParseURI("HTTPS://admin:p%40ss@mgr:8443/a%2Fb/c%20d?x=1&y#frag%20x");
  ASSERT_TRUE(u.has_value()) << u.error().message();
  EXPECT_EQ(u->Scheme, "https");
  ASSERT_TRUE(u->User.has_value());
  EXPECT_EQ(u->User->Username, "admin");
  EXPECT_EQ(u->User->Password, "p@ss");
  EXPECT_TRUE(u->User->PasswordSet);
  EXPECT_EQ(u->Host, "mgr:8443");
  EXPECT_EQ(u->Hostname(), "mgr");
  EXPECT_EQ(u->Port(), "8443");
  EXPECT_EQ(u->Path, "/a/b/c d");
  EXPECT_EQ(u->RawQuery, "x=1&y");
  EXPECT_EQ(u->Fragment, "frag x");
  // The encoded slash survives rendering as it was written.
  EXPECT_EQ(u->String(), "https://admin:p%40ss@mgr:8443/a%2Fb/c%20d?x=1&y#frag%20x");
  EXPECT_EQ(u->Redacted(), "https://admin:xxxxx@mgr:8443/a%2Fb/c%20d?x=1&y#frag%20x");
  EXPECT_EQ(base::Sprintf("%v", *u), u->Redacted());
  EXPECT_EQ(u->RequestURI(), "/a%2Fb/c%20d?x=1&y");

  // A raw form that is not itself validly encoded is dropped for the default one.
  auto blank = ParseURI("https://mgr/a%2Fb/c d");
  ASSERT_TRUE(blank.has_value());
  EXPECT_EQ(blank->String(), "https://mgr/a/b/c%20d");
}

TEST(ParseURI, SchemeAndOpaqueForms) {
  // A host with a port but no scheme reads as scheme "mgr" with opaque data.
  auto u = ParseURI("mgr:443");
  ASSERT_TRUE(u.has_value());
  EXPECT_EQ(u->Scheme, "mgr");
  EXPECT_EQ(u->Opaque, "443");
  EXPECT_EQ(u->Host, "");
  EXPECT_EQ(u->String(), "mgr:443");

  auto bare = ParseURI("mgr");
  ASSERT_TRUE(bare.has_value());
  EXPECT_EQ(bare->Scheme, "");
  EXPECT_EQ(bare->Host, "");
  EXPECT_EQ(bare->Path, "mgr");
}

TEST(ParseURI, IPv6Literals) {
  auto u = ParseURI("https://[fe80::1%25en0]:8080/sdk");
  ASSERT_TRUE(u.has_value()) << u.error().message();
  EXPECT_EQ(u->Host, "[fe80::1%en0]:8080");
  EXPECT_EQ(u->Hostname(), "fe80::1%en0");
  EXPECT_EQ(u->Port(), "8080");
  EXPECT_EQ(u->String(), "https://[fe80::1%25en0]:8080/sdk");

  auto plain = ParseURI("https://[::1]/");
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(plain->Hostname(), "::1");
  EXPECT_EQ(plain->Port(), "");
}

TEST(ParseURI, RoundTrips) {
  const char* cases[] = {
      "https://mgr/rest/com/korvane/content/library/id:abc",
      "file:///tmp/x",
      "http:/only/path",
      "mailto:someone@example.invalid",
      "https://mgr/?",
      "/a/b?q=%2F",
      "//mgr/x",
      "https://u@mgr",
  };
  for (const char* raw : cases) {
    auto u = ParseURI(raw);
    ASSERT_TRUE(u.has_value()) << raw;
    EXPECT_EQ(u->String(), raw);
  }
}

TEST(URLString, EscapesBuiltValues) {
  URL u;
  u.Scheme = "https";
  u.Host = "mgr";
  u.Path = "vc/sdk";  // a rootless path under a host gets its slash
  u.User = Userinfo{"dom\\user", "p:w@/?", true};
  EXPECT_EQ(u.String(), "https://dom%5Cuser:p%3Aw%40%2F%3F@mgr/vc/sdk");

  URL rel;
  rel.Path = "a:b/c";  // would read as a scheme without the "./"
  EXPECT_EQ(rel.String(), "./a:b/c");
  EXPECT_EQ(URL{}.RequestURI(), "/");
}

TEST(ParseRequestURI, AcceptsOnlyAbsoluteForms) {
  const ParseError cases[] = {
      {"file.iso", "parse \"file.iso\": invalid URI for request"},
      {"", "parse \"\": empty url"},
      {"//mgr/x", ""},  // an absolute path, not an authority
      {"https://mgr:9/cls/download/s/f.iso", ""},
  };
  for (const auto& c : cases) {
    auto u = ParseRequestURI(c.raw);
    if (*c.error == '\0') {
      EXPECT_TRUE(u.has_value()) << c.raw;
    } else {
      ASSERT_FALSE(u.has_value()) << c.raw;
      EXPECT_EQ(u.error().message(), c.error);
    }
  }
  auto abs_path = ParseRequestURI("//mgr/x");
  ASSERT_TRUE(abs_path.has_value());
  EXPECT_EQ(abs_path->Host, "");
  EXPECT_EQ(abs_path->Path, "//mgr/x");
  // No fragment in a request target: "#" stays part of the path.
  auto hash = ParseRequestURI("https://mgr/a#b");
  ASSERT_TRUE(hash.has_value());
  EXPECT_EQ(hash->Path, "/a#b");
  EXPECT_EQ(hash->String(), "https://mgr/a%23b");
}

TEST(Escape, PathAndQueryComponents) {
  EXPECT_EQ(PathEscape("a b/c;d?é"), "a%20b%2Fc%3Bd%3F%C3%A9");
  EXPECT_EQ(QueryEscape("a b&c=d/é"), "a+b%26c%3Dd%2F%C3%A9");
}

}  // namespace
}  // namespace utils
