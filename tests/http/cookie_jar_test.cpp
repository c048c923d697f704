// The cookie jar's storing and matching rules: each case stores Set-Cookie lines
// received from one address and asks what is sent to others.
#include <gtest/gtest.h>

#include "utils/http/client.h"

namespace utils::http {
namespace {

struct Stored {
  std::string from;
  std::vector<std::string> set_cookie;
};

struct JarCase {
  const char* name;
  std::vector<Stored> stored;
  std::vector<std::pair<std::string, std::string>> expect;  // address -> Cookie header
};

TEST(CookieJarTest, StoringAndMatching) {
  const JarCase cases[] = {
      {"host-only cookie stays on its host",
       {{"https://mgr.lab.test/sdk", {"s=1; Path=/"}}},
       {{"https://mgr.lab.test/other", "s=1"}, {"https://x.mgr.lab.test/", ""}, {"https://lab.test/", ""}}},
      {"domain cookie reaches subdomains",
       {{"https://mgr.lab.test/", {"d=1; Domain=.lab.test; Path=/"}}},
       {{"https://lab.test/", "d=1"}, {"https://a.b.lab.test/", "d=1"}, {"https://otherlab.test/", ""}}},
      {"foreign or top-level domains are refused",
       {{"https://mgr.lab.test/", {"a=1; Domain=evil.test", "b=2; Domain=test", "c=3; Domain=sub.mgr.lab.test"}}},
       {{"https://mgr.lab.test/", ""}, {"https://evil.test/", ""}, {"https://sub.mgr.lab.test/", ""}}},
      {"path attribute and default path",
       {{"https://h.test/rest/com/korvane/cis/session", {"r=1; Path=/rest", "d=2"}}},
       {{"https://h.test/rest", "r=1"},
        {"https://h.test/rest/com/korvane/cis/session/x", "d=2; r=1"},
        {"https://h.test/restore", ""},
        {"https://h.test/", ""}}},
      {"secure cookies only over https",
       {{"https://h.test/", {"sec=1; Secure; Path=/", "open=2; Path=/"}}},
       {{"https://h.test/", "sec=1; open=2"}, {"http://h.test/", "open=2"}}},
      {"ports do not separate hosts",
       {{"https://h.test:8443/", {"p=1; Path=/"}}},
       {{"https://h.test/", "p=1"}, {"https://H.TEST:9/", "p=1"}}},
      {"removal by Max-Age and past Expires",
       {{"https://h.test/", {"a=1; Path=/", "b=2; Path=/", "c=3; Path=/"}},
        {"https://h.test/", {"a=; Max-Age=0; Path=/", "b=x; Expires=Thu, 01 Jan 1970 00:00:01 GMT; Path=/"}}},
       {{"https://h.test/", "c=3"}}},
      {"future Expires and positive Max-Age keep the cookie",
       {{"https://h.test/", {"a=1; Expires=Fri, 01 Jan 2100 00:00:00 GMT; Path=/", "b=2; Max-Age=3600; Path=/"}}},
       {{"https://h.test/", "a=1; b=2"}}},
      {"times beyond the clock's range keep the cookie",
       {{"https://h.test/", {"a=1; Expires=Wed, 21 Oct 6820 07:28:00 GMT; Path=/",
                             "b=2; Max-Age=9223372036854775807; Path=/"}}},
       {{"https://h.test/", "a=1; b=2"}}},
      {"Max-Age wins over Expires",
       {{"https://h.test/", {"a=1; Max-Age=0; Expires=Fri, 01 Jan 2100 00:00:00 GMT; Path=/"}}},
       {{"https://h.test/", ""}}},
      {"replacement keeps the first place; longer paths go first",
       {{"https://h.test/", {"a=1; Path=/", "b=1; Path=/", "deep=1; Path=/x/y"}},
        {"https://h.test/", {"a=2; Path=/"}}},
       {{"https://h.test/x/y/z", "deep=1; a=2; b=1"}}},
      {"IP hosts take only themselves as domain",
       {{"https://127.0.0.1:9/", {"ok=1; Domain=127.0.0.1; Path=/", "bad=1; Domain=0.0.1; Path=/"}}},
       {{"https://127.0.0.1/", "ok=1"}, {"https://127.0.0.2/", ""}}},
      {"quoted values are kept as sent; nameless lines dropped",
       {{"https://h.test/", {"dravon_soap_session=\"52a1\"; Path=/; HttpOnly; Secure", "=x", "novalue"}}},
       {{"https://h.test/sdk", "dravon_soap_session=\"52a1\""}}},
  };
  for (const JarCase& c : cases) {
    SCOPED_TRACE(c.name);
    CookieJar jar;
    for (const Stored& s : c.stored) jar.SetCookies(s.from, s.set_cookie);
    for (const auto& [url, header] : c.expect) EXPECT_EQ(jar.CookieHeader(url), header) << url;
  }
}

TEST(CookieJarTest, CopyIntoAnotherJarKeepsScope) {
  CookieJar soap;
  soap.SetCookies("https://mgr.test/sdk", {"dravon_soap_session=\"abc\"; Path=/; HttpOnly; Secure",
                                           "sdkonly=1; Path=/sdk"});
  CookieJar rest;
  rest.Add(soap.CookiesFor("https://mgr.test/rest/com/korvane"));
  EXPECT_EQ(rest.CookieHeader("https://mgr.test/rest/com/korvane/cis/session"), "dravon_soap_session=\"abc\"");
  EXPECT_EQ(rest.CookieHeader("http://mgr.test/rest/com/korvane"), "");  // still Secure
  EXPECT_EQ(rest.CookieHeader("https://other.test/rest"), "");          // still host-only
}

}  // namespace
}  // namespace utils::http
