#include "utils/ip.h"

#include <gtest/gtest.h>

#include <ostream>

namespace utils {
// Readable failures; test data holds no real password.
void PrintTo(const HostParts& p, std::ostream* os) {
  *os << "{scheme=" << p.Scheme << " user=" << p.User << " password=" << p.Password << " host=" << p.Host
      << " port=" << p.Port << " path=" << p.Path << " query=" << p.Query << "}";
}
}  // namespace utils

namespace {

using utils::HostParts;

TEST(ParseURL, SplitsHostTexts) {
  struct Case {
    std::string text;
    HostParts want;  // scheme, user, password, host, port, path, query
  } cases[] = {
      {"", {}},
      {"mgr", {"", "", "", "mgr", "", "", ""}},
      {"10.0.0.1:443", {"", "", "", "10.0.0.1", "443", "", ""}},
      {"mgr:443", {"", "", "", "mgr:443", "", "", ""}},
      {"10.0.0.1/sdk", {"", "", "", "10.0.0.1/sdk", "", "", ""}},
      {"10.0.0.1:443/sdk", {"", "", "", "10.0.0.1", "443/sdk", "", ""}},
      {"https://mgr/path", {"https", "", "", "mgr", "", "/path", ""}},
      {"https://mgr:8443/sdk?x=1", {"https", "", "", "mgr", "8443", "/sdk", "x=1"}},
      {"[fe80::1]:443", {"", "", "", "fe80::1", "443", "", ""}},
      {"fe80::1", {"", "", "", "fe80::1", "", "", ""}},
      {"1.2.3.4:5:6", {"", "", "", "1.2.3.4:5:6", "", "", ""}},
      {"user@mgr", {"", "user", "", "mgr", "", "", ""}},
      {"https://mgr/p?q?r", {"https", "", "", "mgr", "", "/p", "q?r"}},
      // User information.
      {"https://admin:pw@mgr:8443/sdk", {"https", "admin", "pw", "mgr", "8443", "/sdk", ""}},
      {"admin:pw@mgr", {"", "admin:pw", "", "mgr", "", "", ""}},
      {":pw@mgr", {"", "", "pw", "mgr", "", "", ""}},
      {"user@10.0.0.1:443/sdk", {"", "user", "", "10.0.0.1", "443", "/sdk", ""}},
      {"a@b@c", {"", "a@b", "", "c", "", "", ""}},
      // Brackets, schemes after a marker, and odd ends.
      {"https://[::1]:8443/sdk", {"https", "", "", "::1", "8443", "/sdk", ""}},
      {"[fe80::1]", {"", "", "", "fe80::1", "", "", ""}},
      {"x.y://z", {"x.y", "", "", "z", "", "", ""}},
      {"https://mgr?", {"https", "", "", "mgr", "", "", ""}},
      {"?only", {"", "", "", "", "", "", "only"}},
      {"https://mgr/a:b@c//d", {"https", "", "", "mgr", "", "/a:b@c//d", ""}},
      {"u@h/c://d", {"", "u", "", "h", "", "/c://d", ""}},
      {"[", {}},
      {"[]:1", {"", "", "", "", "1", "", ""}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utils::ParseURL(c.text), c.want) << c.text;
  }
}

TEST(ParseHostnameOrIPAddress, ClassifiesHosts) {
  struct Case {
    std::string text;
    std::string want;  // address text, empty for none
    std::size_t bytes = 0;
  } cases[] = {
      {"10.0.0.1", "10.0.0.1", 4},
      {"https://10.0.0.1:443/sdk", "10.0.0.1", 4},
      {"fe80::1", "fe80::1", 16},
      {"[::1]:443", "::1", 16},
      {"::ffff:1.2.3.4", "1.2.3.4", 16},
      {"mgr", ""},
      {"mgr:443", ""},
      {"10.0.0.1.5", ""},
      {"1.2.3", ""},
      {"1.2.3.4abc", ""},
      {"256.1.1.1", ""},
      {"010.0.0.1", ""},
      {"fe80::1%eth0", ""},
      {"été.1.2.3", ""},
  };
  for (const auto& c : cases) {
    auto got = utils::ParseHostnameOrIPAddress(c.text);
    ASSERT_TRUE(got.has_value()) << c.text << ": " << got.error().message();
    if (c.want.empty()) {
      EXPECT_FALSE(got->has_value()) << c.text << " gave " << (*got)->String();
      continue;
    }
    ASSERT_TRUE(got->has_value()) << c.text;
    EXPECT_EQ((*got)->String(), c.want) << c.text;
    EXPECT_EQ((*got)->Bytes.size(), c.bytes) << c.text;
  }
}

TEST(ParseHostnameOrIPAddress, EmptyHostFails) {
  for (std::string text : {"", "https://", "user@", "?x"}) {
    auto got = utils::ParseHostnameOrIPAddress(text);
    ASSERT_FALSE(got.has_value()) << text;
    EXPECT_EQ(got.error().message(), "cannot get hostname or IP for an empty remoteHost");
  }
}

TEST(URLFromHostText, BuildsAddress) {
  struct Case {
    std::string text, scheme, host, path;
  } cases[] = {
      {"mgr", "https", "mgr", ""},
      {"http://mgr:8080/api?x=1", "http", "mgr:8080", "/api"},
      {"https://admin:pw@mgr:8443/sdk", "https", "mgr:8443", "/sdk"},
      {"10.0.0.1:0", "https", "10.0.0.1:0", ""},
      {"mgr:443", "https", "mgr:443", ""},
      // IPv6 literals keep their brackets so the last group is not read as a port.
      {"[fe80::1]:443", "https", "[fe80::1]:443", ""},
      {"fe80::1", "https", "[fe80::1]", ""},
  };
  for (const auto& c : cases) {
    auto u = utils::URLFromHostText(c.text);
    ASSERT_TRUE(u.has_value()) << c.text << ": " << u.error().message();
    EXPECT_EQ(u->Scheme, c.scheme) << c.text;
    EXPECT_EQ(u->Host, c.host) << c.text;
    EXPECT_EQ(u->Path, c.path) << c.text;
    EXPECT_FALSE(u->User.has_value()) << c.text;
    EXPECT_EQ(u->RawQuery, "") << c.text;
  }
}

TEST(URLFromHostText, RejectsBadPorts) {
  struct Case {
    std::string text, want;
  } cases[] = {
      {"10.0.0.1:443/sdk",
       R"(port number '443/sdk' is invalid: strconv.ParseUint: parsing "443/sdk": invalid syntax)"},
      {"https://mgr:65536", R"(port number '65536' is invalid: strconv.ParseUint: parsing "65536": value out of range)"},
      {"https://mgr:-1", R"(port number '-1' is invalid: strconv.ParseUint: parsing "-1": invalid syntax)"},
  };
  for (const auto& c : cases) {
    auto u = utils::URLFromHostText(c.text);
    ASSERT_FALSE(u.has_value()) << c.text;
    EXPECT_EQ(u.error().message(), c.want);
  }
}

}  // namespace
