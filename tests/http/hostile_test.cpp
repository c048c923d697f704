// The client against peers that misbehave: contexts and the stall time-out end
// requests that would hang, unwanted bodies are not waited for, nothing is sent
// twice, paths go out as built and libcurl's own texts do not leak into errors.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "base/format.h"
#include "support/env_guard.h"
#include "support/raw_server.h"
#include "utils/http/client.h"

namespace utils::http {
namespace {

using testsupport::RawServer;
using testsupport::ReplyHead;
using Script = testsupport::RawServer::Script;
using ::testing::HasSubstr;
using std::chrono::milliseconds;


// The target of a request head's request line.
std::string Target(const std::string& head) {
  const auto sp = head.find(' ');
  return head.substr(sp + 1, head.find(' ', sp + 1) - sp - 1);
}

// A guard so that a test of a hang fails instead of hanging.
base::Context Guard() { return base::Context::WithTimeout(base::Context::Background(), std::chrono::seconds(20)); }

ClientOptions Stall(milliseconds stall) {
  ClientOptions opt;
  opt.stall_timeout = stall;
  return opt;
}

// Reads the request and never answers.
Script ReadAndHold() { return Script().ReadRequest().Hold(); }

TEST(ContextTest, EndsAStalledRequest) {
  RawServer peer(ReadAndHold());
  Client client(Stall(milliseconds(0)));
  const std::string url = peer.URL("/stall");

  auto timed = base::Context::WithTimeout(base::Context::Background(), milliseconds(200));
  auto resp = client.Do(timed, {.url = url});
  ASSERT_FALSE(resp);
  EXPECT_EQ(resp.error().message(), "Get \"" + url + "\": context deadline exceeded");
  EXPECT_TRUE(base::IsContextError(resp.error()));
  EXPECT_TRUE(base::HasKind(resp.error(), base::kContextDeadlineExceeded));

  auto cancellable = base::Context::WithCancel(Guard());
  std::thread canceller([&] {
    std::this_thread::sleep_for(milliseconds(200));
    cancellable.Cancel();
  });
  resp = client.Do(cancellable, {.method = "POST", .url = url, .body = std::string("{}")});
  canceller.join();
  ASSERT_FALSE(resp);
  EXPECT_EQ(resp.error().message(), "Post \"" + url + "\": context canceled");
  EXPECT_TRUE(base::HasKind(resp.error(), base::kContextCanceled));

  // A context that is already done sends nothing.
  const int before = peer.connections();
  resp = client.Do(cancellable, {.url = url});
  ASSERT_FALSE(resp);
  EXPECT_TRUE(base::IsContextError(resp.error()));
  EXPECT_EQ(peer.connections(), before);
}

TEST(ContextTest, ChildrenFollowTheirParent) {
  auto parent = base::Context::WithCancel(base::Context::Background());
  auto child = base::Context::WithTimeout(parent, std::chrono::hours(1));
  auto sibling = base::Context::WithCancel(parent);
  EXPECT_FALSE(child.Err());
  sibling.Cancel();
  EXPECT_FALSE(parent.Err()) << "cancelling a child leaves the parent alone";
  parent.Cancel();
  EXPECT_EQ(child.Err().message(), "context canceled");
  auto shorter = base::Context::WithTimeout(base::Context::Background(), milliseconds(0));
  EXPECT_EQ(base::Context::WithTimeout(shorter, std::chrono::hours(1)).Err().message(), "context deadline exceeded");
  // Past its deadline a context says so, even when it was also cancelled: every
  // blocking call reports the same kind for the same context.
  auto both = base::Context::WithTimeout(base::Context::Background(), milliseconds(0));
  both.Cancel();
  EXPECT_EQ(both.Err().message(), "context deadline exceeded");
  EXPECT_TRUE(base::HasKind(both.Err(), base::kContextDeadlineExceeded));
  EXPECT_FALSE(base::IsContextError(base::Error("other")));
}

// Each way a peer can go quiet, and what the error says it waited for.
TEST(StallTest, EndsRequestsWhosePeerWentQuiet) {
  struct Case {
    const char* name;
    Script script;
    std::string scheme;
    bool upload;  // send a large streamed body
    const char* waited_for;
  };
  const Case cases[] = {
      {"no reply", ReadAndHold(), "http", false, "the reply"},
      {"headers then nothing", Script().ReadRequest().Send(ReplyHead("200 OK", {"Content-Length: 100"}) + "abc").Hold(),
       "http", false, "the rest of the reply body"},
      {"request body not taken", Script().ReadHead().Hold(), "http", true, "it to take the request body"},
      {"TLS handshake", Script().Hold(), "https", false, "the TLS handshake"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawServer peer(c.script);
    Client client(Stall(milliseconds(300)));
    Request req{.url = peer.URL("/x", c.scheme)};
    if (c.upload) {
      req.method = "POST";
      req.body_reader = [](char* buf, std::size_t n) -> base::Result<std::size_t> {
        std::fill(buf, buf + n, 'u');  // endless: only the peer can end it
        return n;
      };
    }
    auto resp = client.Do(Guard(), req);
    ASSERT_FALSE(resp);
    EXPECT_EQ(resp.error().cause().message(),
              "no data from " + peer.Address() + " for 300ms while waiting for " + c.waited_for);
    EXPECT_TRUE(base::IsKind(resp.error().cause(), kIdleTimeout));
  }
}

TEST(StallTest, SlowButMovingPeerIsWaitedFor) {
  RawServer peer(Script().ReadRequest().Send(ReplyHead("200 OK", {"Content-Length: 8"})).Drip("dripping", milliseconds(100)));
  Client client(Stall(milliseconds(300)));  // shorter than the whole reply, longer than each pause
  auto resp = client.Do(Guard(), {.url = peer.URL("/slow")});
  ASSERT_TRUE(resp) << resp.error().message();
  EXPECT_EQ(resp->body, "dripping");
}

TEST(StallTest, StalledHandshakeIsAHandshakeTimeout) {
  RawServer peer(Script().Hold());
  ClientOptions opt = Stall(milliseconds(0));
  opt.connect_timeout = milliseconds(300);
  Client client(opt);
  auto resp = client.Do(Guard(), {.url = peer.URL("/sdk", "https")});
  ASSERT_FALSE(resp);
  EXPECT_EQ(resp.error().cause().message(), "tls: handshake with " + peer.Address() + " timed out");
  EXPECT_TRUE(base::IsKind(resp.error().cause(), kTLSHandshakeTimeout));
}

TEST(StallTest, TimeOutFromTheEnvironment) {
  struct Case {
    const char* text;
    long long ns;  // -1: invalid
  };
  const Case cases[] = {{"30s", 30'000'000'000LL}, {"5m", 300'000'000'000LL}, {"1m30s", 90'000'000'000LL},
                        {"1.5s", 1'500'000'000LL}, {"250ms", 250'000'000LL},  {"0", 0},
                        {"", -1},    {"30", -1}, {"5 m", -1}, {"abc", -1}, {"1d", -1}};
  for (const Case& c : cases) {
    auto d = ParseDuration(c.text);
    if (c.ns < 0) {
      ASSERT_FALSE(d) << c.text;
      EXPECT_EQ(d.error().message(), base::Sprintf("time: invalid duration %q", std::string(c.text)));
    } else {
      ASSERT_TRUE(d) << c.text;
      EXPECT_EQ(d->count(), c.ns) << c.text;
    }
  }

  RawServer peer(ReadAndHold());
  {
    testsupport::EnvGuard env(kIdleTimeoutVariable, "200ms");
    Client client;
    auto resp = client.Do(Guard(), {.url = peer.URL("/x")});
    ASSERT_FALSE(resp);
    EXPECT_THAT(resp.error().message(), HasSubstr("for 200ms while waiting for the reply"));
  }
  {
    testsupport::EnvGuard env(kIdleTimeoutVariable, "soon");
    Client client;
    auto resp = client.Do(Guard(), {.url = peer.URL("/x")});
    ASSERT_FALSE(resp);
    EXPECT_EQ(resp.error().cause().message(), "ORVIK_HTTP_IDLE_TIMEOUT: time: invalid duration \"soon\"");
  }
}

// A reply whose body nobody wants: the call returns with the status whatever the
// body does, and a short body that arrives at once leaves the connection usable.
TEST(UnwantedBodyTest, ReturnsOnceTheHeadersAreIn) {
  struct Case {
    const char* name;
    Script script;
    bool drain;
    int connections_for_two;  // connections used by two requests in a row
  };
  const Case cases[] = {
      {"short body", Script().ReadRequest().Send(ReplyHead("200 OK", {"Content-Length: 9"}) + "{\"v\":\"s\"}").Again(),
       true, 1},
      {"dripping body",
       Script()
           .ReadRequest()
           .Send(ReplyHead("200 OK", {"Content-Length: 100000"}))
           .Drip(std::string(100000, 'd'), milliseconds(50))
           .Again(),
       true, 2},
      {"endless body",
       Script()
           .ReadRequest()
           .Send(ReplyHead("200 OK", {"Transfer-Encoding: chunked"}))
           .Repeat("10000\r\n" + std::string(0x10000, 'e') + "\r\n")
           .Again(),
       true, 2},
      {"held body, no draining", Script().ReadRequest().Send(ReplyHead("200 OK", {"Content-Length: 10"})).Hold().Again(),
       false, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawServer peer(c.script);
    ClientOptions opt = Stall(milliseconds(0));
    opt.drain_grace = milliseconds(200);
    Client client(opt);
    for (int i = 0; i < 2; ++i) {
      Request req{.method = "POST", .url = peer.URL("/cis/session")};
      req.body_wanted = [](int status) { return status != 200; };
      req.drain_unread_body = c.drain;
      auto resp = client.Do(Guard(), req);
      ASSERT_TRUE(resp) << resp.error().message();
      EXPECT_EQ(resp->status, 200);
      EXPECT_EQ(resp->body, "");
    }
    EXPECT_EQ(peer.connections(), c.connections_for_two);
  }
}

// A keep-alive connection that the peer closes after reading the next request:
// curl would send that request again on a new connection. It must not.
TEST(NoResendTest, RequestOnADeadConnectionFailsOnce) {
  struct Case {
    const char* name;
    std::function<Request(const std::string&)> make;
  };
  std::string upload(300000, 'b');
  const Case cases[] = {
      {"GET", [](const std::string& url) { return Request{.url = url}; }},
      {"POST", [](const std::string& url) { return Request{.method = "POST", .url = url, .body = std::string("{}")}; }},
      {"chunked upload",
       [&upload](const std::string& url) {
         Request r{.method = "POST", .url = url};
         auto offset = std::make_shared<std::size_t>(0);
         r.body_reader = [&upload, offset](char* buf, std::size_t n) -> base::Result<std::size_t> {
           std::size_t k = std::min(n, upload.size() - *offset);
           std::copy_n(upload.data() + *offset, k, buf);
           *offset += k;
           return k;
         };
         return r;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The second request is read, then the connection dies unanswered.
    RawServer peer(Script().ReadRequest().Send(ReplyHead("200 OK", {"Content-Length: 2"}) + "ok").ReadRequest());
    Client client(Stall(milliseconds(0)));
    ASSERT_TRUE(client.Do(Guard(), c.make(peer.URL("/first"))));
    auto resp = client.Do(Guard(), c.make(peer.URL("/second")));
    ASSERT_FALSE(resp);
    EXPECT_TRUE(base::IsKind(resp.error().cause(), kConnectionClosed)) << resp.error().message();
    EXPECT_THAT(resp.error().message(), HasSubstr(peer.Address() + " closed the connection before replying"));
    std::this_thread::sleep_for(milliseconds(100));
    auto seen = peer.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(Target(seen[1]), "/second");
    EXPECT_EQ(peer.connections(), 1);
  }
}

TEST(PathTest, SentExactlyAsBuilt) {
  // One kept-alive connection answers every request (a server that closed after each
  // reply could race the next request onto the dead connection).
  RawServer raw(Script().ReadHead().Send("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n").Again());
  Client client;
  for (const char* path : {"/rest/com/korvane/content/library/id:../../../../sdk", "/a/./b//c/..", "/x/%2e%2e/y"}) {
    ASSERT_TRUE(client.Do(Guard(), {.url = raw.URL(path)}));
  }
  auto heads = raw.requests();
  ASSERT_EQ(heads.size(), 3u);
  EXPECT_EQ(heads[0].substr(0, heads[0].find("\r\n")), "GET /rest/com/korvane/content/library/id:../../../../sdk HTTP/1.1");
  EXPECT_EQ(heads[1].substr(0, heads[1].find("\r\n")), "GET /a/./b//c/.. HTTP/1.1");
  EXPECT_EQ(heads[2].substr(0, heads[2].find("\r\n")), "GET /x/%2e%2e/y HTTP/1.1");
}

// What a user reads for failures whose libcurl texts would mislead.
TEST(ErrorTextTest, SayWhatHappened) {
  RawServer closes(Script().ReadRequest());
  RawServer long_header(Script().ReadRequest().Send("HTTP/1.1 200 OK\r\nX-Big: " + std::string(1 << 20, 'h') + "\r\n\r\n"));
  RawServer garbage(Script().ReadRequest().Send("SSH-2.0-nothing-like-http\r\n\r\n"));
  struct Case {
    const char* name;
    std::string url;
    std::string cause;
  };
  const std::string long_host(120 * 1024, 'h');
  const std::string long_url = closes.URL("/" + std::string(9'000'000, 'p'));
  const Case cases[] = {
      {"closed before reply", closes.URL("/x"), closes.Address() + " closed the connection before replying"},
      {"1 MiB header line", long_header.URL("/x"),
       "reply header from " + long_header.Address() + " too long (more than 102400 bytes)"},
      {"not HTTP", garbage.URL("/x"), "malformed HTTP reply from " + garbage.Address()},
      {"long host name", "https://" + long_host + "/x", "host name too long (122880 bytes, at most 65535)"},
      {"long address", long_url,
       base::Sprintf("address too long (%d bytes, at most 8000000)", static_cast<long long>(long_url.size()))},
  };
  Client client(Stall(milliseconds(0)));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto resp = client.Do(Guard(), {.url = c.url});
    ASSERT_FALSE(resp);
    EXPECT_EQ(resp.error().cause().message(), c.cause);
    // The address is quoted, but only its first KiB.
    EXPECT_LT(resp.error().message().size(), 2 * kMessageClip) << resp.error().message().substr(0, 200);
  }
}

TEST(ClipTest, CutsAtACharacterBoundary) {
  EXPECT_EQ(Clip("short", 10), "short");
  EXPECT_EQ(Clip("0123456789abc", 10), "0123456789...");
  EXPECT_EQ(Clip("012345678\xc3\xa9", 10), "012345678...");  // é is not split
}

}  // namespace
}  // namespace utils::http
