// The REST session client: its base address, the cookies it starts with, the
// session calls and the status rules of Do.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "dravon/fake_manager.h"
#include "support/raw_server.h"
#include "sdk/dravon/client.h"

namespace sdk::dravon::rest {
namespace {

using dravontest::FakeManager;

const base::Context kCtx = base::Context::Background();

class RestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto c = dravon::Client::NewClient(kCtx, mgr.SoapURL(mgr.user, mgr.password), true);
    ASSERT_TRUE(c) << c.error().message();
    conn = std::move(*c);
  }
  FakeManager mgr;
  std::unique_ptr<dravon::Client> conn;
};

TEST_F(RestTest, BaseAddressAndSessionCalls) {
  auto rc = Client::NewClient(*conn);
  EXPECT_EQ(rc->BaseURL(), mgr.Base() + "/rest/com/korvane");

  ASSERT_TRUE(rc->Login(kCtx, mgr.user, mgr.password).ok());
  mgr.Reply("GET", "/rest/com/korvane/content/library", 200, "{\"value\":[]}");
  ASSERT_TRUE(rc->Do(kCtx, {.url = mgr.Base() + "/rest/com/korvane/content/library"}).ok());
  ASSERT_TRUE(rc->Logout(kCtx).ok());

  auto seen = mgr.rest();
  ASSERT_EQ(seen.size(), 3u);
  const auto& login = seen[0];
  EXPECT_EQ(login.method, "POST");
  EXPECT_EQ(login.path, "/rest/com/korvane/cis/session");
  EXPECT_EQ(login.body, "");
  EXPECT_EQ(login.Header("Content-Type"), "application/json");
  EXPECT_EQ(login.Header("Accept"), "application/json");
  EXPECT_TRUE(login.Header("Authorization").starts_with("Basic "));
  // The SOAP session cookie was copied into the REST jar; the REST session cookie
  // is added after login.
  EXPECT_EQ(login.Header("Cookie"), "dravon_soap_session=\"S1\"");
  EXPECT_EQ(seen[1].Header("Cookie"), "korvane-api-session-id=tok1; dravon_soap_session=\"S1\"");
  EXPECT_EQ(seen[1].Header("Authorization"), "");
  EXPECT_EQ(seen[2].method, "DELETE");
  EXPECT_EQ(seen[2].path, "/rest/com/korvane/cis/session");
  EXPECT_EQ(seen[2].Header("Content-Type"), "");
}

TEST_F(RestTest, LoginFailuresFollowStatusRules) {
  auto rc = Client::NewClient(*conn);
  auto unauthorized = rc->Login(kCtx, mgr.user, "wrong");
  EXPECT_EQ(unauthorized.message(), "POST " + mgr.Base() + "/rest/com/korvane/cis/session: 401 Unauthorized");
  EXPECT_EQ(unauthorized.code(), 401);

  mgr.Reply("POST", "/rest/com/korvane/cis/session", 400, "  \n{\"type\":\"bad\"}\n\t");
  auto bad = rc->Login(kCtx, mgr.user, mgr.password);
  EXPECT_EQ(bad.message(), "400 Bad Request: {\"type\":\"bad\"}");
}

TEST_F(RestTest, DoStatusRulesAndReplyValue) {
  auto rc = Client::NewClient(*conn);
  const std::string path = "/rest/com/korvane/content/library";
  const std::string url = mgr.Base() + path;
  struct Case {
    int status;
    std::string body;
    bool want_value;
    std::string error;        // empty for success
    nlohmann::json value;     // expected value when want_value
  };
  const Case cases[] = {
      {200, "{\"value\":[\"a\",\"b\"]}", true, "", nlohmann::json::array({"a", "b"})},
      {200, "{\"other\":1}", true, "", nlohmann::json("untouched")},
      {200, "not json", false, "", nullptr},
      {200, "not json", true, "cannot decode reply of GET " + url + ": not JSON", nullptr},
      {400, " {\"type\":\"com.korvane.std.errors.invalid_argument\"} ", true,
       "400 Bad Request: {\"type\":\"com.korvane.std.errors.invalid_argument\"}", nullptr},
      {404, "{}", true, "GET " + url + ": 404 Not Found", nullptr},
      {500, "{}", false, "GET " + url + ": 500 Internal Server Error", nullptr},
      {201, "{\"value\":1}", true, "GET " + url + ": 201 Created", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
    mgr.Reply("GET", path, c.status, c.body);
    nlohmann::json value = "untouched";
    auto err = rc->Do(kCtx, {.url = url}, c.want_value ? &value : nullptr);
    if (c.error.empty()) {
      EXPECT_TRUE(err.ok()) << err.message();
      if (c.want_value) {
        EXPECT_EQ(value, c.value);
      }
    } else {
      EXPECT_EQ(err.message(), c.error);
    }
  }
}

TEST_F(RestTest, DoKeepsCallersContentTypeAndStreamsBody) {
  auto rc = Client::NewClient(*conn);
  mgr.Reply("POST", "/rest/cls/data/s1/file.iso", 200, "");
  std::string data(100000, 'z');
  std::size_t off = 0;
  utils::http::Request req{.method = "POST", .url = mgr.Base() + "/rest/cls/data/s1/file.iso"};
  req.headers.Set("korvane-api-session-id", "s1");
  req.headers.Set("Content-Type", "application/octet-stream");
  req.body_reader = [&](char* buf, std::size_t n) -> base::Result<std::size_t> {
    std::size_t k = std::min(n, data.size() - off);
    std::memcpy(buf, data.data() + off, k);
    off += k;
    return k;
  };
  ASSERT_TRUE(rc->Do(kCtx, std::move(req)).ok());
  const auto seen = mgr.rest().back();
  EXPECT_EQ(seen.Header("Content-Type"), "application/octet-stream");
  EXPECT_EQ(seen.Header("Accept"), "application/json");
  EXPECT_EQ(seen.Header("korvane-api-session-id"), "s1");
  EXPECT_EQ(seen.Header("Transfer-Encoding"), "chunked");
  EXPECT_EQ(seen.body, data);
}

TEST_F(RestTest, TransportErrorsComeBackUnchanged) {
  auto rc = Client::NewClient(*conn);
  const std::string url = "https://127.0.0.1:" + std::to_string(testsupport::ClosedPort()) + "/rest/x";
  auto err = rc->Do(kCtx, {.method = "DELETE", .url = url});
  EXPECT_TRUE(base::IsKind(err, utils::http::kURLError));
  EXPECT_TRUE(base::IsKind(err.cause(), utils::http::kConnectionRefused));
}

// A manager over plain HTTP whose SOAP side answers the service content and whose
// REST side runs `rest`: enough to open a REST client against a hostile peer.
class HostileManager {
 public:
  explicit HostileManager(std::function<void(testsupport::RawServer::Conn&, const testsupport::RawRequest&)> rest)
      : peer_([rest](testsupport::RawServer::Conn& c) {
          testsupport::RawRequest req;
          while (c.ReadRequest(&req)) {
            if (req.target != "/sdk") {
              rest(c, req);
              return;
            }
            const std::string envelope =
                "<?xml version=\"1.0\" encoding=\"UTF-8\"?><soapenv:Envelope "
                "xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\"><soapenv:Body>"
                "<RetrieveServiceContentResponse xmlns=\"urn:cirq25\"><returnval>"
                "<sessionManager type=\"SessionManager\">SessionManager</sessionManager>"
                "</returnval></RetrieveServiceContentResponse></soapenv:Body></soapenv:Envelope>";
            c.Send(testsupport::ReplyHead("200 OK", {"Content-Type: text/xml",
                                                  "Content-Length: " + std::to_string(envelope.size())}) +
                   envelope);
          }
        }) {}

  std::unique_ptr<Client> Connect() {
    auto url = utils::ParseURI(peer_.URL("/sdk"));
    auto conn = dravon::Client::NewClient(kCtx, *url, false);
    if (!conn) {
      ADD_FAILURE() << conn.error().message();
      return nullptr;
    }
    conn_ = std::move(*conn);
    return Client::NewClient(*conn_);
  }
  const testsupport::RawServer& peer() const { return peer_; }

 private:
  testsupport::RawServer peer_;
  std::unique_ptr<dravon::Client> conn_;
};

// Login and logout want no reply body: a 200 whose body drips or never ends is
// still a success, and only a 400's body is read (and quoted, cut to 1 KiB).
TEST(RestHostileTest, SessionCallsReadNoFurtherThanTheirRules) {
  using testsupport::RawServer;
  using testsupport::ReplyHead;
  struct Case {
    const char* name;
    std::function<void(RawServer::Conn&)> reply;
    std::string error;  // empty: success
  };
  const std::string huge(2 << 20, 'e');
  const Case cases[] = {
      {"dripping 200",
       [](RawServer::Conn& c) {
         if (c.Send(ReplyHead("200 OK", {"Content-Length: 1000"}))) c.Drip(std::string(1000, 'd'), std::chrono::milliseconds(50));
       },
       ""},
      {"endless 200",
       [](RawServer::Conn& c) {
         if (c.Send(ReplyHead("200 OK", {}))) c.Repeat("x");  // the body ends when the connection does
       },
       ""},
      {"huge 400",
       [&huge](RawServer::Conn& c) {
         c.Send(ReplyHead("400 Bad Request", {"Content-Length: " + std::to_string(huge.size())}) + huge);
       },
       "400 Bad Request: " + std::string(1024, 'e') + "..."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HostileManager mgr([&c](RawServer::Conn& conn, const testsupport::RawRequest&) { c.reply(conn); });
    auto rc = mgr.Connect();
    ASSERT_TRUE(rc);
    auto guard = base::Context::WithTimeout(kCtx, std::chrono::seconds(20));
    auto err = rc->Login(guard, "u", "p");
    EXPECT_EQ(err.ok() ? "" : err.message(), c.error);
  }
}

TEST(RestHostileTest, ContextEndsAStalledCall) {
  HostileManager mgr([](testsupport::RawServer::Conn& c, const testsupport::RawRequest&) { c.Hold(); });
  auto rc = mgr.Connect();
  ASSERT_TRUE(rc);
  auto ctx = base::Context::WithTimeout(kCtx, std::chrono::milliseconds(200));
  auto err = rc->Login(ctx, "u", "p");
  EXPECT_TRUE(base::IsContextError(err)) << err.message();
  EXPECT_EQ(err.message(), "Post \"" + rc->BaseURL() + "/cis/session\": context deadline exceeded");
}

TEST(RestBaseTest, KeepsQueryOfConnectionAddress) {
  FakeManager mgr;
  utils::URL url = mgr.SoapURL(mgr.user, mgr.password);
  url.RawQuery = "tenant=a";
  auto conn = dravon::Client::NewClient(kCtx, url, true);
  ASSERT_TRUE(conn) << conn.error().message();
  EXPECT_EQ(Client::NewClient(**conn)->BaseURL(), mgr.Base() + "/rest/com/korvane?tenant=a");
}

}  // namespace
}  // namespace sdk::dravon::rest
