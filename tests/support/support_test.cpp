// The test kit itself: what the hostile peer sends, that the proxy keeps traffic on
// loopback, that environment changes are undone, and the child-process helper.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "support/child.h"
#include "support/env_guard.h"
#include "support/raw_server.h"
#include "support/servers.h"

namespace {

using namespace std::chrono_literals;
using testsupport::RawServer;

// A connected socket to 127.0.0.1:port, or -1.
int Dial(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The ASSERT ends only this helper, not the calling test. MSG_NOSIGNAL makes a send to a closed
// peer fail instead of raising SIGPIPE.
void Send(int fd, const std::string& s) { ASSERT_EQ(::send(fd, s.data(), s.size(), MSG_NOSIGNAL), ssize_t(s.size())); }

// Reads until EOF, an error, `limit` bytes or `quiet` without data. `error` gets errno of a failed read.
std::string Receive(int fd, std::size_t limit = 1 << 30, std::chrono::milliseconds quiet = 5s, int* error = nullptr) {
  std::string got;
  char buf[65536];
  while (got.size() < limit) {
    pollfd p{fd, POLLIN, 0};
    // A poll time-out or error ends the read, so a stalled peer yields what arrived so far rather
    // than blocking the test.
    if (::poll(&p, 1, static_cast<int>(quiet.count())) <= 0) break;
    // The read size is capped by what remains of limit, so got never exceeds it: with limit 5, at
    // most 5 bytes are read even when more are buffered.
    ssize_t n = ::recv(fd, buf, std::min(sizeof buf, limit - got.size()), 0);
    // Only a failed recv sets error. EOF, where n is 0, leaves it unchanged.
    if (n < 0 && error) *error = errno;
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  return got;
}

// One read of what has arrived, waiting up to `wait` for something.
std::string ReceiveOnce(int fd, std::chrono::milliseconds wait) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return "";
  char buf[64];
  // A single recv returns whatever has arrived, which lets a test see drip-fed bytes one by one.
  ssize_t n = ::recv(fd, buf, sizeof buf, 0);
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : "";
}

constexpr const char* kHead = "GET /x HTTP/1.1\r\nHost: a\r\n\r\n";

TEST(RawServer, PlaysItsScriptOnEveryConnection) {
  // The Content-Length of 5242880 is 5 << 20, the exact size of the repeated body.
  const std::string reply_head = "HTTP/1.1 200 OK\r\nContent-Length: 5242880\r\n\r\n";
  struct Case {
    const char* name;
    RawServer::Script script;
    std::string want;      // everything the client reads before the connection ends
    bool reset = false;    // the read ends with ECONNRESET
  } cases[] = {
      {"close before reply", RawServer::Script().ReadHead(), ""},
      {"fixed reply", RawServer::Script().ReadHead().Send("HTTP/1.1 204 No Content\r\n\r\n"),
       "HTTP/1.1 204 No Content\r\n\r\n"},
      {"short pause, then reply", RawServer::Script().ReadHead().Stall(20ms).Send("late"), "late"},
      {"huge reply, exact size", RawServer::Script().ReadHead().Send(reply_head).Repeat("0123456789", 5 << 20),
       reply_head + [] {
         std::string s;
         while (s.size() < (5u << 20)) s += "0123456789";
         return s.substr(0, 5 << 20);
       }()},
      {"reset", RawServer::Script().ReadHead().Send("partial").Reset(), "partial", true},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawServer srv(c.script);
    // Two connections per server check that the script replays from its start each time, hence two
    // connections and two identical heads.
    for (int round = 0; round < 2; ++round) {
      int fd = Dial(srv.port());
      ASSERT_GE(fd, 0);
      Send(fd, kHead);
      int error = 0;
      std::string got = Receive(fd, 1 << 30, 5s, &error);
      ::close(fd);
      // Comparing sizes separately keeps a mismatch in the 5 MiB reply readable, since the
      // equality check below prints no strings.
      EXPECT_EQ(got.size(), c.want.size());
      EXPECT_TRUE(got == c.want);
      if (c.reset) EXPECT_EQ(error, ECONNRESET);
    }
    EXPECT_EQ(srv.connections(), 2);
    EXPECT_EQ(srv.requests(), std::vector<std::string>(2, kHead));
  }
}

TEST(RawServer, DripsOneByteAtATime) {
  RawServer srv(RawServer::Script().ReadHead().Send("HEAD|").Drip("abc", 30ms));
  int fd = Dial(srv.port());
  Send(fd, kHead);
  // The limit of 5 stops right after "HEAD|", which leaves the dripped bytes for ReceiveOnce.
  EXPECT_EQ(Receive(fd, 5), "HEAD|");
  // Each byte arrives on its own; nothing is sent ahead of its gap.
  for (char want : std::string("abc")) EXPECT_EQ(ReceiveOnce(fd, 2s), std::string(1, want));
  // Nothing follows the last dripped byte: the read ends at EOF or after its quiet period with no
  // data.
  EXPECT_EQ(Receive(fd), "");
  ::close(fd);
}

// Requests sent back to back on one connection: each body is consumed whole, so
// the next head is found where it starts.
TEST(RawServer, ReadsWholeRequestsOnAKeptAliveConnection) {
  // The seven-byte body "\r\n\r\nxyz" contains a blank line, so it is only skipped correctly when
  // Content-Length is honoured.
  const std::string fixed = "POST /a HTTP/1.1\r\nContent-Length: 7\r\n\r\n\r\n\r\nxyz";
  // One four-byte chunk holding "\r\n\r\n", then the zero-size chunk that ends the body.
  const std::string chunked = "POST /b HTTP/1.1\r\ntransfer-encoding: chunked\r\n\r\n4\r\n\r\n\r\n\r\n0\r\n\r\n";
  RawServer srv(RawServer::Script().ReadRequest().Send("ok|").Again());
  int fd = Dial(srv.port());
  ASSERT_GE(fd, 0);
  Send(fd, fixed + chunked + kHead);
  // Nine bytes are three "ok|" replies, one per request.
  EXPECT_EQ(Receive(fd, 9), "ok|ok|ok|");
  ::close(fd);
  auto heads = srv.requests();
  ASSERT_EQ(heads.size(), 3u);
  // A recorded request is its head only, up to and including the first blank line.
  EXPECT_EQ(heads[0], fixed.substr(0, fixed.find("\r\n\r\n") + 4));
  EXPECT_EQ(heads[1], chunked.substr(0, chunked.find("\r\n\r\n") + 4));
  EXPECT_EQ(heads[2], kHead);
  EXPECT_EQ(srv.connections(), 1);
}

TEST(RawServer, StallsAndEndlessBodiesEndWithTheServer) {
  struct Case {
    const char* name;
    RawServer::Script script;
    bool sends_head;  // the client sends a request head first
  } cases[] = {
      {"stall before the reply head", RawServer::Script().ReadHead().Stall(), true},
      {"stall before reading anything", RawServer::Script().Stall(), false},
      {"stall after the reply head",
       RawServer::Script().ReadHead().Send("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n").Stall(), true},
      {"endless body", RawServer::Script().ReadHead().Send("HTTP/1.1 200 OK\r\n\r\n").Repeat("x"), true},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    int fd = -1;
    {
      // The server lives in a block of its own, so its destructor runs while fd is still open.
      auto srv = std::make_unique<RawServer>(c.script);
      fd = Dial(srv->port());
      ASSERT_GE(fd, 0);
      if (c.sends_head) Send(fd, kHead);
      // Whatever comes first, the connection does not end on its own.
      std::string first = Receive(fd, 4 << 20, 200ms);
      EXPECT_LE(first.size(), std::size_t(4 << 20));
      if (std::string(c.name) == "endless body") {
        EXPECT_EQ(first.size(), std::size_t(4 << 20));
        EXPECT_GE(srv->bytes_sent(), std::uint64_t(4 << 20));
      }
      pollfd p{fd, POLLIN, 0};
      // A poll that returns 0 shows the connection is still open with nothing pending. The endless
      // body is skipped because data keeps arriving.
      if (std::string(c.name) != "endless body") EXPECT_EQ(::poll(&p, 1, 100), 0);
    }  // destroying the server ends the connection at once
    int error = 0;
    // The error is collected but not checked, since the end may come as EOF or as a reset.
    Receive(fd, 1 << 30, 5s, &error);
    char b;
    // A non-blocking recv now sees EOF or an error, never more data.
    EXPECT_LE(::recv(fd, &b, 1, MSG_DONTWAIT), 0);
    ::close(fd);
  }
}

TEST(ConnectProxy, TunnelsOnlyMappedNamesAndForwardsEarlyBytes) {
  RawServer upstream(RawServer::Script().ReadHead().Send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhi"));
  auto proxy = testsupport::ConnectProxy::Start();
  ASSERT_TRUE(proxy) << proxy.error().message();
  (*proxy)->Map("mgr.test", upstream.port());

  // The tunnelled request rides in the same write as the CONNECT head.
  int fd = Dial(std::stoi((*proxy)->URL().substr((*proxy)->URL().rfind(':') + 1)));
  ASSERT_GE(fd, 0);
  // Sending the CONNECT head and the tunnelled request in one write checks that bytes after the
  // head are forwarded, not dropped.
  Send(fd, "CONNECT mgr.test:443 HTTP/1.1\r\nHost: mgr.test:443\r\n\r\n" + std::string(kHead));
  // The upstream closes after its answer, and so does the tunnel.
  EXPECT_EQ(Receive(fd), "HTTP/1.1 200 Connection established\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhi");
  ::close(fd);
  EXPECT_EQ(upstream.requests(), std::vector<std::string>{kHead});

  fd = Dial(std::stoi((*proxy)->URL().substr((*proxy)->URL().rfind(':') + 1)));
  // An unmapped name is refused and never reaches the upstream, which keeps its single connection.
  Send(fd, "CONNECT elsewhere.test:443 HTTP/1.1\r\n\r\n");
  EXPECT_EQ(Receive(fd), "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n");
  ::close(fd);
  // Refused CONNECTs are recorded too, in arrival order.
  EXPECT_EQ((*proxy)->tunnels(), (std::vector<std::string>{"mgr.test:443", "elsewhere.test:443"}));
  EXPECT_EQ(upstream.connections(), 1);
}

TEST(HTTPServer, OwnHandlersComeBeforeServedRepliesAndTheDefault) {
  auto srv = testsupport::HTTPServer::Create();
  srv->http().Get("/own", [](const httplib::Request&, httplib::Response& res) { res.set_content("mine", "text/plain"); });
  // The expectations below show that the handler registered on the server itself answers /own, not
  // this fixed reply.
  srv->Serve("/own", 500, "never");
  srv->Serve("/served", 202, "fixed");
  srv->Start();
  httplib::Client cli(srv->host(), srv->port());
  EXPECT_EQ(cli.Get("/own")->body, "mine");
  EXPECT_EQ(cli.Get("/served")->status, 202);
  EXPECT_EQ(cli.Get("/other")->status, 404);
  EXPECT_EQ(srv->hits("/served"), 1);
  EXPECT_EQ(srv->hits("/own"), 0);
  // Two of the three GETs are counted, and /own gets no hit.
  EXPECT_EQ(srv->requests(), 2);
  // A non-loopback host makes Create throw.
  EXPECT_THROW(testsupport::HTTPServer::Create("10.0.0.1"), std::runtime_error);
}

TEST(EnvGuard, PutsBackWhatWasThereInReverseOrder) {
  ::setenv("ORVIK_KIT_SET", "before", 1);
  ::unsetenv("ORVIK_KIT_UNSET");
  {
    // Passing nullopt unsets the variable at once, after its earlier value "before" has been
    // recorded.
    testsupport::EnvGuard env("ORVIK_KIT_SET", std::nullopt);
    EXPECT_EQ(std::getenv("ORVIK_KIT_SET"), nullptr);
    env.Set("ORVIK_KIT_SET", "second");
    env.Set("ORVIK_KIT_UNSET", "now set");
    env.Unset("ORVIK_KIT_UNSET");
    // The same name changes three times, yet it must end up unset, as it was before the first
    // change; this needs the changes undone in reverse.
    env.Set("ORVIK_KIT_UNSET", "again");
    EXPECT_STREQ(std::getenv("ORVIK_KIT_SET"), "second");
  }
  EXPECT_STREQ(std::getenv("ORVIK_KIT_SET"), "before");
  EXPECT_EQ(std::getenv("ORVIK_KIT_UNSET"), nullptr);
  ::unsetenv("ORVIK_KIT_SET");
}

TEST(Child, RunCollectsOutputStatusAndUsesExactlyTheGivenEnvironment) {
  // The child's environment holds only ONLY, so HOME is unset and ${HOME:-nohome} expands to
  // "nohome".
  auto r = testsupport::Run("/bin/sh", {"-c", "echo \"out $ONLY ${HOME:-nohome}\"; echo err >&2; exit 3"},
                            {{"ONLY", "this"}});
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.out, "out this nohome\n");
  EXPECT_EQ(r.err, "err\n");

  auto killed = testsupport::Run("/bin/sh", {"-c", "kill -9 $$"}, {});
  // A death by signal reports status -1 and names the signal.
  EXPECT_EQ(killed.status, -1);
  EXPECT_EQ(killed.signal, SIGKILL);

  // A program that cannot be started reports status 127.
  EXPECT_EQ(testsupport::Run("/nonexistent/program", {}, {}).status, 127);
}

TEST(Child, WaitsForTheReadyLineAndStops) {
  auto child = testsupport::Child::Spawn(
      {.argv = {"/bin/sh", "-c", "echo starting; sleep 0.1; printf 'ready: '; sleep 0.1; echo now; exec sleep 30"}});
  ASSERT_TRUE(child) << child.error().message();
  auto line = (*child)->WaitForLine("ready: ", 10s);
  ASSERT_TRUE(line) << line.error().message();
  EXPECT_EQ(*line, "ready: now");
  auto stopped = (*child)->Stop();
  EXPECT_EQ(stopped.signal, SIGTERM);
  // out holds everything the child wrote, including the lines WaitForLine has already read.
  EXPECT_EQ(stopped.out, "starting\nready: now\n");

  // Output that ends without the line is an error at once, not after the time-out.
  auto quiet = testsupport::Child::Spawn({.argv = {"/bin/sh", "-c", "echo nothing"}});
  ASSERT_TRUE(quiet);
  // The child exits well before the 60 s limit, so the error must come from its output ending.
  auto missing = (*quiet)->WaitForLine("ready", 60s);
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message().find("ended"), std::string::npos) << missing.error().message();
  EXPECT_EQ((*quiet)->Wait().status, 0);

  // fflush pushes the text out of the stdio buffer before the copy exits.
  auto forked = testsupport::Child::Fork([] { std::fputs("from the copy", stdout); std::fflush(stdout); });
  ASSERT_TRUE(forked);
  EXPECT_EQ((*forked)->Wait().out, "from the copy");
}

}  // namespace
