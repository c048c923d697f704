// Proxy selection from the environment.
#include <gtest/gtest.h>

#include <map>

#include "utils/http/proxy.h"

namespace utils::http {
namespace {

// One table row: the environment the lookup sees, the request URL, and the proxy URL ProxyForURL
// must return.
struct ProxyCase {
  const char* name;
  std::map<std::string, std::string> env;
  std::string url;
  std::string proxy;  // expected; empty for direct
};

// Each row runs ProxyForURL with a lookup over that row's map only, so the process environment
// never takes part.
TEST(ProxyTest, Selection) {
  // The two schemes get different proxies, so the result shows which variable was chosen.
  const std::map<std::string, std::string> both = {{"HTTPS_PROXY", "http://sp:3128"}, {"HTTP_PROXY", "http://p:8080"}};
  // Copies the base environment and overlays extra variables; a key that is already present is
  // overwritten.
  auto with = [&](std::map<std::string, std::string> more) {
    auto e = both;
    for (auto& [k, v] : more) e[k] = v;
    return e;
  };
  const ProxyCase cases[] = {
      {"nothing set", {}, "https://mgr.test/sdk", ""},
      {"https uses HTTPS_PROXY", both, "https://mgr.test/sdk", "http://sp:3128"},
      {"http uses HTTP_PROXY", both, "http://mgr.test/", "http://p:8080"},
      {"lower-case form", {{"https_proxy", "http://low:1"}}, "https://mgr.test/", "http://low:1"},
      {"upper case wins", {{"HTTPS_PROXY", "http://up:1"}, {"https_proxy", "http://low:1"}}, "https://mgr.test/",
       "http://up:1"},
      {"empty upper case falls back", {{"HTTPS_PROXY", ""}, {"https_proxy", "http://low:1"}}, "https://mgr.test/",
       "http://low:1"},
      {"no scheme means http", {{"HTTPS_PROXY", "sp:3128"}}, "https://mgr.test/", "http://sp:3128"},
      {"CGI ignores HTTP_PROXY", with({{"REQUEST_METHOD", "GET"}}), "http://mgr.test/", ""},
      {"CGI keeps HTTPS_PROXY", with({{"REQUEST_METHOD", "GET"}}), "https://mgr.test/", "http://sp:3128"},
      {"localhost is direct", both, "https://localhost:8443/", ""},
      {"loopback is direct", both, "https://127.0.0.9/", ""},
      {"IPv6 loopback is direct", both, "https://[::1]:443/", ""},
      {"star", with({{"NO_PROXY", "*"}}), "https://mgr.test/", ""},
      {"domain and subdomains", with({{"NO_PROXY", "other.test, mgr.test"}}), "https://a.mgr.test/", ""},
      {"domain itself", with({{"no_proxy", "mgr.test"}}), "https://MGR.test/", ""},
      {"leading dot: subdomains only", with({{"NO_PROXY", ".mgr.test"}}), "https://mgr.test/", "http://sp:3128"},
      {"leading star dot", with({{"NO_PROXY", "*.mgr.test"}}), "https://x.mgr.test/", ""},
      {"suffix is not a domain", with({{"NO_PROXY", "gr.test"}}), "https://mgr.test/", "http://sp:3128"},
      {"port must match", with({{"NO_PROXY", "mgr.test:8443"}}), "https://mgr.test/", "http://sp:3128"},
      {"default port matches", with({{"NO_PROXY", "mgr.test:443"}}), "https://mgr.test/", ""},
      {"IP address", with({{"NO_PROXY", "10.0.0.5"}}), "https://10.0.0.5:443/", ""},
      {"CIDR block", with({{"NO_PROXY", "10.0.0.0/8"}}), "https://10.1.2.3/", ""},
      {"outside CIDR block", with({{"NO_PROXY", "10.0.0.0/8"}}), "https://11.1.2.3/", "http://sp:3128"},
      {"IPv6 with port", with({{"NO_PROXY", "[fd00::5]:443"}}), "https://[fd00::5]/", ""},
  };
  for (const ProxyCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto env = c.env;
    // An unset name returns nullopt, which differs from a value that is set but empty, as the
    // "empty upper case falls back" row needs.
    auto got = ProxyForURL(c.url, [&](std::string_view name) -> std::optional<std::string> {
      auto it = env.find(std::string(name));
      if (it == env.end()) return std::nullopt;
      return it->second;
    });
    // ASSERT returns from the whole test, so one lookup error ends every later row, and its
    // message is printed.
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(*got, c.proxy);
  }
}

// The unclosed IPv6 bracket makes the proxy value unparseable, and the lookup must fail rather
// than fall back to a direct connection.
TEST(ProxyTest, UnreadableProxyFailsWithoutItsPassword) {
  auto got = ProxyForURL("https://mgr.test/sdk", [](std::string_view name) -> std::optional<std::string> {
    if (name == "HTTPS_PROXY") return "http://u:secret@[::1";
    return std::nullopt;
  });
  ASSERT_FALSE(got);
  // The quoted value keeps the user name and host but shows *** in place of the password.
  EXPECT_TRUE(got.error().message().starts_with("invalid proxy address \"http://u:***@[::1\": ")) << got.error().message();
  EXPECT_EQ(got.error().message().find("secret"), std::string::npos);
}

}  // namespace
}  // namespace utils::http
