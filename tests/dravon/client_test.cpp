// The manager connection against a fake manager over TLS: the calls it makes and
// their envelopes, what it keeps, and how it fails.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "dravon/fake_manager.h"
#include "sdk/dravon/client.h"
#include "support/env_guard.h"

namespace sdk::dravon {
namespace {

using dravontest::FakeManager;
using testsupport::EnvGuard;
using ::testing::HasSubstr;

const base::Context kCtx = base::Context::Background();

// The method element of a recorded SOAP request (the envelope's Body content).
std::string Call(const dravontest::Seen& s) {
  // Returns the text between the Body open and close tags, so assertions compare only the method
  // element and not the envelope head; for example "<soapenv:Body><X/></soapenv:Body>" gives
  // "<X/>". A body lacking either tag yields "?", which fails any equality check below.
  auto start = s.body.find("<soapenv:Body>");
  auto end = s.body.find("</soapenv:Body>");
  if (start == std::string::npos || end == std::string::npos) return "?";
  // Moves past the 14 characters of the opening tag so the substring starts at the method element
  // itself.
  start += std::strlen("<soapenv:Body>");
  return s.body.substr(start, end - start);
}

// gtest builds a new fixture object for each test, so every test gets its own FakeManager with
// empty records and no login session. SetUp clears ZENDREL_LOCALE so the default locale element
// applies unless a test sets the variable.
class ConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override { unsetenv("ZENDREL_LOCALE"); }
  FakeManager mgr;
};

TEST_F(ConnectionTest, RetrievesServiceContentThenLogsIn) {
  // The final true skips certificate checking; without it the fake's own CA is refused, as
  // CertificateIsCheckedUnlessInsecure shows.
  auto c = Client::NewClient(kCtx, mgr.SoapURL(mgr.user, mgr.password), true);
  ASSERT_TRUE(c) << c.error().message();

  auto calls = mgr.soap();
  // Exactly two requests: service content first, then Login. Connecting sends nothing else.
  ASSERT_EQ(calls.size(), 2u);
  for (const auto& s : calls) {
    EXPECT_EQ(s.path, "/sdk");
    EXPECT_EQ(s.Header("Content-Type"), "text/xml; charset=\"utf-8\"");
    EXPECT_EQ(s.Header("SOAPAction"), "urn:cirq25/6.7");
    EXPECT_TRUE(s.body.starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<soapenv:Envelope "));
    EXPECT_EQ(s.Header("Authorization"), "");  // credentials only travel inside Login
  }
  EXPECT_EQ(Call(calls[0]),
            "<RetrieveServiceContent xmlns=\"urn:cirq25\"><_this type=\"ServiceInstance\">ServiceInstance</_this>"
            "</RetrieveServiceContent>");
  // The password element shows the fake's password with each XML special character written as an
  // entity. The locale is en_US because SetUp unset ZENDREL_LOCALE.
  EXPECT_EQ(Call(calls[1]),
            "<Login xmlns=\"urn:cirq25\"><_this type=\"SessionManager\">SessionManager</_this>"
            "<userName>admin@lab</userName><password>p&lt;&amp;&gt;&quot;&apos;w</password><locale>en_US</locale>"
            "</Login>");

  const auto& sc = (*c)->ServiceContent();
  EXPECT_EQ(sc.RootFolder.Type, "Folder");
  EXPECT_EQ(sc.RootFolder.Value, "group-d1");
  EXPECT_EQ(sc.PropertyCollector.Value, "propertyCollector");
  EXPECT_EQ(sc.SessionManager.Type, "SessionManager");
  EXPECT_EQ(sc.SearchIndex.Value, "SearchIndex");
  EXPECT_EQ(sc.About.ApiType, "Dravonhub");
  EXPECT_EQ(sc.About.InstanceUuid, "4a1c2e55-0000-4000-8000-000000000001");
  EXPECT_EQ((*c)->Session().Key, "52a1");
  EXPECT_EQ((*c)->Session().UserName, "admin@lab");
  // The URL kept by the connection has no user part, even though the URL passed in carried
  // credentials.
  EXPECT_FALSE((*c)->URL().User.has_value());
  EXPECT_TRUE((*c)->Insecure());
}

// Unset and empty both fall back to en_US, "_" suppresses the locale element entirely, and any
// other value is sent XML-escaped.
TEST_F(ConnectionTest, LocaleFollowsEnvironment) {
  struct Case {
    std::optional<std::string> env;
    std::string element;  // expected locale element, empty for none
  };
  const Case cases[] = {
      {std::nullopt, "<locale>en_US</locale>"},
      {"", "<locale>en_US</locale>"},
      {"_", ""},
      {"de_DE", "<locale>de_DE</locale>"},
      {"x&y", "<locale>x&amp;y</locale>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.env.value_or("(unset)"));
    // Optional so the unset case leaves the variable alone; the guard is destroyed at the end of
    // each iteration.
    std::optional<EnvGuard> guard;
    if (c.env) guard.emplace("ZENDREL_LOCALE", *c.env);
    // Requests accumulate on one fake across iterations, so this case's Login is the second
    // request after the count taken here.
    auto before = mgr.soap().size();
    ASSERT_TRUE(Client::NewClient(kCtx, mgr.SoapURL(mgr.user, mgr.password), true));
    std::string login = Call(mgr.soap()[before + 1]);
    if (c.element.empty()) {
      EXPECT_THAT(login, ::testing::Not(HasSubstr("<locale")));
      // With no locale, the password element must close the Login call directly.
      EXPECT_THAT(login, HasSubstr("</password></Login>"));
    } else {
      EXPECT_THAT(login, HasSubstr("</password>" + c.element + "</Login>"));
    }
  }
}

// The fault string is prefixed with its fault code and ": ", and the error's cause carries the
// detail type name that the fake sets.
TEST_F(ConnectionTest, WrongPasswordIsTheManagersFault) {
  auto c = Client::NewClient(kCtx, mgr.SoapURL(mgr.user, "nope"), true);
  ASSERT_FALSE(c);
  EXPECT_TRUE(base::IsKind(c.error(), kSoapFault));
  EXPECT_EQ(c.error().message(), "ServerFaultCode: Cannot complete login due to an incorrect user name or password.");
  EXPECT_TRUE(base::IsKind(c.error().cause(), "InvalidLogin"));
}

// Removing the user part skips Login: only RetrieveServiceContent is sent, and the session key
// stays empty.
TEST_F(ConnectionTest, NoUserInformationMeansNoLogin) {
  utils::URL url = mgr.SoapURL("", "");
  url.User.reset();
  auto c = Client::NewClient(kCtx, url, true);
  ASSERT_TRUE(c) << c.error().message();
  EXPECT_EQ(mgr.soap().size(), 1u);
  EXPECT_EQ((*c)->Session().Key, "");
}

TEST_F(ConnectionTest, LogoutCarriesSessionCookieAndEndsIt) {
  auto c = Client::NewClient(kCtx, mgr.SoapURL(mgr.user, mgr.password), true);
  ASSERT_TRUE(c) << c.error().message();
  ASSERT_TRUE((*c)->Logout(kCtx).ok());
  EXPECT_EQ(Call(mgr.soap().back()),
            "<Logout xmlns=\"urn:cirq25\"><_this type=\"SessionManager\">SessionManager</_this></Logout>");
  // The first Logout cleared the fake's session flag, so a second one is answered with a
  // NotAuthenticated fault, returned as an error status.
  auto again = (*c)->Logout(kCtx);
  EXPECT_EQ(again.message(), "ServerFaultCode: The session is not authenticated.");
  EXPECT_TRUE(base::IsKind(again.cause(), "NotAuthenticated"));
}

// Without the insecure flag the handshake fails against the unknown CA. The result is a URL error
// wrapping an x509 cause, and no request reaches the SOAP handler.
TEST_F(ConnectionTest, CertificateIsCheckedUnlessInsecure) {
  auto refused = Client::NewClient(kCtx, mgr.SoapURL(mgr.user, mgr.password), false);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(base::IsKind(refused.error(), utils::http::kURLError));
  EXPECT_TRUE(base::IsKind(refused.error().cause(), utils::http::kX509UnknownAuthority));
  EXPECT_EQ(refused.error().message(),
            "Post \"" + mgr.Base() + "/sdk\": x509: certificate signed by unknown authority");
  EXPECT_TRUE(mgr.soap().empty());

  // Trusted through the system roots (SSL_CERT_FILE) the same manager is accepted.
  char path[] = "/tmp/orvik-dravon-ca-XXXXXX";
  // mkstemp creates a unique file by filling in the X's. The descriptor is closed at once because
  // the PEM is written through ofstream by path.
  close(mkstemp(path));
  std::ofstream(path) << mgr.CACert();
  // Set before this NewClient so the client's trusted roots include the fake's CA.
  EnvGuard env("SSL_CERT_FILE", path);
  auto trusted = Client::NewClient(kCtx, mgr.SoapURL(mgr.user, mgr.password), false);
  // Removed before the assertion so that a failed ASSERT does not leave the file behind.
  std::remove(path);
  ASSERT_TRUE(trusted) << trusted.error().message();
}

// Each case makes every SOAP reply the given status and body, so NewClient fails on its first
// call. The cases are a non-envelope, truncated XML, a response with no returnval, and an HTTP 503
// whose message names the method and URL.
TEST_F(ConnectionTest, BrokenRepliesAreErrors) {
  struct Case {
    int status;
    std::string body;
    std::string message_part;
  };
  const Case cases[] = {
      {200, "<html>hello</html>", "soap: reply is not a SOAP envelope"},
      {200, "<?xml version=\"1.0\"?><soapenv:Envelope xmlns:soapenv=\"x\"><soapenv:Body><Retr", "soap: cannot parse reply"},
      {200, "<soapenv:Envelope xmlns:soapenv=\"x\"><soapenv:Body><RetrieveServiceContentResponse/></soapenv:Body>"
            "</soapenv:Envelope>",
       "soap: RetrieveServiceContent: reply without returnval"},
      {503, "Service Unavailable", "POST " + mgr.Base() + "/sdk: 503 Service Unavailable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    // The override persists on the fake; each iteration replaces the previous one.
    mgr.SoapOverride(c.status, c.body);
    auto conn = Client::NewClient(kCtx, mgr.SoapURL(mgr.user, mgr.password), true);
    ASSERT_FALSE(conn);
    EXPECT_THAT(conn.error().message(), HasSubstr(c.message_part));
  }
}

}  // namespace
}  // namespace sdk::dravon
