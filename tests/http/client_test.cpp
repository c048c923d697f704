// The HTTP client against real loopback servers: methods and headers on the wire,
// streaming both ways, cookies, the reply size cap and transport errors.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/evp.h>

#include <cstring>
#include <set>

#include "support/raw_server.h"
#include "support/servers.h"
#include "utils/http/client.h"

namespace utils::http {
namespace {

using testsupport::RawServer;
using testsupport::HTTPServer;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Deterministic bytes that are not all alike, so a dropped or repeated piece shows.
char Pattern(std::size_t i) { return static_cast<char>((i * 2654435761u) >> 13); }

std::string Sha256(std::string_view data) {
  unsigned char md[32];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr);
  return std::string(reinterpret_cast<char*>(md), len);
}

TEST(ClientTest, SendsMethodHeadersAndBodyAsGiven) {
  auto srv = HTTPServer::Create();
  httplib::Request seen;
  srv->http().Post("/echo", [&](const httplib::Request& req, httplib::Response& res) {
    seen = req;
    res.status = 201;
    res.set_header("X-Reply", "yes");
    res.set_content("made", "text/plain");
  });
  srv->Start();

  Client client;
  Request req{.method = "POST", .url = srv->URL("/echo?x=1"), .body = std::string("{\"a\":1}")};
  req.headers.Set("Content-Type", "application/json");
  req.headers.Set("X-Custom", "v");
  req.basic_auth = std::make_pair(std::string("user"), std::string("p:ss"));
  auto resp = client.Do(req);
  ASSERT_TRUE(resp) << resp.error().message();

  EXPECT_EQ(resp->status, 201);
  EXPECT_EQ(resp->status_line, "201 Created");
  EXPECT_EQ(resp->headers.Get("x-reply"), "yes");
  EXPECT_EQ(resp->body, "made");
  EXPECT_EQ(seen.body, "{\"a\":1}");
  EXPECT_EQ(seen.get_param_value("x"), "1");
  EXPECT_EQ(seen.get_header_value("Content-Type"), "application/json");
  EXPECT_EQ(seen.get_header_value("X-Custom"), "v");
  EXPECT_EQ(seen.get_header_value("Authorization"), "Basic dXNlcjpwOnNz");
  EXPECT_EQ(seen.get_header_value("Content-Length"), "7");
  EXPECT_FALSE(seen.has_header("Expect"));
  EXPECT_FALSE(seen.has_header("Accept"));
}

// What reaches the server for each method when the caller gives no body: POST, PUT
// and PATCH declare an empty body; no method gets a content type it did not ask for.
TEST(ClientTest, BodylessRequestsPerMethod) {
  auto srv = HTTPServer::Create();
  std::mutex mu;
  std::vector<std::string> seen;
  auto record = [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mu);
    seen.push_back(req.method + " len=" + req.get_header_value("Content-Length") +
                   " type=" + req.get_header_value("Content-Type"));
    res.set_content("ok", "text/plain");
  };
  srv->http().Get("/r", record).Post("/r", record).Put("/r", record).Patch("/r", record).Delete("/r", record);
  srv->Start();

  Client client;
  for (const char* m : {"GET", "POST", "PUT", "PATCH", "DELETE"}) {
    auto resp = client.Do({.method = m, .url = srv->URL("/r")});
    ASSERT_TRUE(resp) << m << ": " << resp.error().message();
    EXPECT_EQ(resp->status_line, "200 OK");
  }
  EXPECT_THAT(seen, ::testing::ElementsAre("GET len= type=", "POST len=0 type=", "PUT len=0 type=",
                                           "PATCH len=0 type=", "DELETE len= type="));
}

TEST(ClientTest, StreamsUnknownLengthBodyChunkedAndIntact) {
  constexpr std::size_t kSize = (8u << 20) + 12345;  // not a multiple of any buffer size
  std::string expected(kSize, '\0');
  for (std::size_t i = 0; i < kSize; ++i) expected[i] = Pattern(i);

  auto srv = HTTPServer::Create();
  std::string encoding, received_digest;
  std::size_t received = 0;
  srv->http().Post("/upload", [&](const httplib::Request& req, httplib::Response& res,
                                  const httplib::ContentReader& reader) {
    encoding = req.get_header_value("Transfer-Encoding");
    std::string all;
    reader([&](const char* data, size_t n) {
      all.append(data, n);
      return true;
    });
    received = all.size();
    received_digest = Sha256(all);
    res.set_content("stored", "text/plain");
  });
  srv->Start();

  std::size_t offset = 0, calls = 0;
  Request req{.method = "POST", .url = srv->URL("/upload")};
  req.headers.Set("Content-Type", "application/octet-stream");
  req.body_reader = [&](char* buf, std::size_t n) -> base::Result<std::size_t> {
    // Hand out uneven pieces, as a file reader near the end of a file would.
    std::size_t want = std::min({n, kSize - offset, std::size_t(1000 + (calls++ * 7919) % 300000)});
    std::memcpy(buf, expected.data() + offset, want);
    offset += want;
    return want;
  };
  Client client;
  auto resp = client.Do(req);
  ASSERT_TRUE(resp) << resp.error().message();
  EXPECT_EQ(resp->body, "stored");
  EXPECT_EQ(encoding, "chunked");
  EXPECT_EQ(received, kSize);
  EXPECT_EQ(received_digest, Sha256(expected));
}

TEST(ClientTest, ReaderWithKnownLengthDeclaresIt) {
  auto srv = HTTPServer::Create();
  std::string length, body;
  srv->http().Put("/f", [&](const httplib::Request& req, httplib::Response&) {
    length = req.get_header_value("Content-Length");
    body = req.body;
  });
  srv->Start();
  std::string data = "0123456789";
  std::size_t off = 0;
  Request req{.method = "PUT", .url = srv->URL("/f")};
  req.body_length = static_cast<long long>(data.size());
  req.body_reader = [&](char* buf, std::size_t n) -> base::Result<std::size_t> {
    std::size_t k = std::min<std::size_t>({n, 3, data.size() - off});
    std::memcpy(buf, data.data() + off, k);
    off += k;
    return k;
  };
  Client client;
  ASSERT_TRUE(client.Do(req));
  EXPECT_EQ(length, "10");
  EXPECT_EQ(body, data);
}

TEST(ClientTest, ReaderFailureEndsRequestWithThatError) {
  auto srv = HTTPServer::Create();
  srv->http().Post("/u", [](const httplib::Request&, httplib::Response&) {});
  srv->Start();
  Request req{.method = "POST", .url = srv->URL("/u")};
  req.body_reader = [](char*, std::size_t) -> base::Result<std::size_t> {
    return base::Error("read /data/file.iso: input/output error", "io");
  };
  Client client;
  auto resp = client.Do(req);
  ASSERT_FALSE(resp);
  EXPECT_TRUE(base::IsKind(resp.error(), kURLError));
  EXPECT_EQ(resp.error().message(), "Post \"" + srv->URL("/u") + "\": read /data/file.iso: input/output error");
  EXPECT_TRUE(base::IsKind(resp.error().cause(), "io"));
}

TEST(ClientTest, SinkReceivesReplyInOrderAndCanAbort) {
  constexpr std::size_t kSize = 3u << 20;
  std::string big(kSize, '\0');
  for (std::size_t i = 0; i < kSize; ++i) big[i] = Pattern(i);
  auto srv = HTTPServer::Create();
  srv->http().Get("/big", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(big, "application/octet-stream");
  });
  srv->Start();

  Client client;
  std::string got;
  auto resp = client.Do({.url = srv->URL("/big")}, [&](std::string_view chunk) {
    got.append(chunk);
    return base::Error();
  });
  ASSERT_TRUE(resp) << resp.error().message();
  EXPECT_TRUE(resp->body.empty());
  EXPECT_EQ(got.size(), kSize);
  EXPECT_TRUE(got == big);

  auto aborted = client.Do({.url = srv->URL("/big")}, [](std::string_view) { return base::Error("disk full", "sink"); });
  ASSERT_FALSE(aborted);
  EXPECT_TRUE(base::IsKind(aborted.error(), "sink"));
  EXPECT_EQ(aborted.error().message(), "disk full");
}

TEST(ClientTest, ReplyLargerThanCapFails) {
  auto srv = HTTPServer::Create();
  srv->http().Get("/big", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(1 << 20, 'x'), "text/plain");
  });
  srv->http().Get("/fits", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(1000, 'x'), "text/plain");
  });
  srv->Start();
  ClientOptions opt;
  opt.max_body_bytes = 1000;
  Client client(opt);
  auto big = client.Do({.url = srv->URL("/big")});
  ASSERT_FALSE(big);
  EXPECT_TRUE(base::IsKind(big.error(), kURLError));
  EXPECT_TRUE(base::HasKind(big.error(), kBodyTooLarge));
  auto fits = client.Do({.url = srv->URL("/fits")});
  ASSERT_TRUE(fits) << fits.error().message();
  EXPECT_EQ(fits->body.size(), 1000u);
}

// Replies that only a raw socket can produce.
TEST(ClientTest, OddRepliesFromRawServer) {
  struct Case {
    const char* name;
    const char* reply;
    const char* status_line;
    const char* body;
    const char* body_error;  // empty for none
  };
  const Case cases[] = {
      {"no reason phrase", "HTTP/1.1 404\r\nContent-Length: 2\r\n\r\nno", "404 Not Found", "no", ""},
      {"own reason phrase", "HTTP/1.1 200 Fine Thanks\r\nContent-Length: 0\r\n\r\n", "200 Fine Thanks", "", ""},
      {"interim reply first", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 202 Accepted\r\nContent-Length: 1\r\n\r\nk",
       "202 Accepted", "k", ""},
      {"truncated body", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", "200 OK", "abc", "unexpected EOF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawServer raw(c.reply);
    Client client;
    auto resp = client.Do({.url = raw.URL("/x")});
    ASSERT_TRUE(resp) << resp.error().message();
    EXPECT_EQ(resp->status_line, c.status_line);
    EXPECT_EQ(resp->body, c.body);
    EXPECT_EQ(resp->body_error.ok() ? std::string() : resp->body_error.message(), c.body_error);
  }
}

TEST(ClientTest, CookiesAreKeptAndSent) {
  auto srv = HTTPServer::Create();
  std::mutex mu;
  std::vector<std::string> cookies;
  srv->http().Post("/login", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("Set-Cookie", "session=\"abc\"; Path=/; HttpOnly");
  });
  srv->http().Get("/rest/x", [&](const httplib::Request& req, httplib::Response&) {
    std::lock_guard lock(mu);
    cookies.push_back(req.get_header_value("Cookie"));
  });
  srv->Start();

  auto jar = std::make_shared<CookieJar>();
  Client first({}, jar);
  ASSERT_TRUE(first.Do({.method = "POST", .url = srv->URL("/login")}));
  Request with_own{.url = srv->URL("/rest/x")};
  with_own.headers.Set("Cookie", "mine=1");
  ASSERT_TRUE(first.Do(with_own));
  // A second client sharing the jar sends the session too.
  Client second({}, jar);
  ASSERT_TRUE(second.Do({.url = srv->URL("/rest/x")}));
  // A client with its own jar does not.
  Client stranger;
  ASSERT_TRUE(stranger.Do({.url = srv->URL("/rest/x")}));
  EXPECT_THAT(cookies, ::testing::ElementsAre("mine=1; session=\"abc\"", "session=\"abc\"", ""));
}

TEST(ClientTest, RequestsReuseOneConnection) {
  auto srv = HTTPServer::Create();
  std::mutex mu;
  std::set<int> ports;
  srv->http().Get("/p", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mu);
    ports.insert(req.remote_port);
    res.set_content("x", "text/plain");
  });
  srv->Start();
  Client client;
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(client.Do({.url = srv->URL("/p")}));
  EXPECT_EQ(ports.size(), 1u);
}

TEST(ClientTest, TransportErrors) {
  const int port = testsupport::ClosedPort();
  const std::string refused = "http://127.0.0.1:" + std::to_string(port) + "/sdk";
  struct Case {
    std::string method, url, message, cause_kind;
  };
  const Case cases[] = {
      {"POST", refused,
       "Post \"" + refused + "\": dial tcp 127.0.0.1:" + std::to_string(port) + ": connect: connection refused",
       std::string(kConnectionRefused)},
      {"GET", "ftp://127.0.0.1/x", "Get \"ftp://127.0.0.1/x\": unsupported protocol scheme \"ftp\"", ""},
      {"DELETE", "http://u:secret@127.0.0.1:" + std::to_string(port) + "/",
       "Delete \"http://u:***@127.0.0.1:" + std::to_string(port) + "/\": dial tcp 127.0.0.1:" + std::to_string(port) +
           ": connect: connection refused",
       std::string(kConnectionRefused)},
  };
  Client client;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    auto resp = client.Do({.method = c.method, .url = c.url});
    ASSERT_FALSE(resp);
    EXPECT_TRUE(base::IsKind(resp.error(), kURLError));
    EXPECT_EQ(resp.error().message(), c.message);
    EXPECT_EQ(resp.error().cause().kind(), c.cause_kind);
  }
}

}  // namespace
}  // namespace utils::http
