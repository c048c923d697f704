// How the fake API server holds up against what clients do to connections:
// watches whose clients vanished, idle keep-alive connections, oversized and
// unauthenticated bodies, compression offers on watches, the token on the
// command line, and query truth values as the real server reads them.
#include <gtest/gtest.h>
#include <signal.h>

#include <thread>

#include "fake_kube/client.h"
#include "fake_kube/outside.h"
#include "support/fake_kube.h"
#include "simkit/private_file.h"
#include "support/child.h"
#include "support/paths.h"

namespace fakekube_test {
namespace {

using namespace std::chrono_literals;

const std::string kCM = "/api/v1/namespaces/default/configmaps";

std::string Head(const std::string& method, const std::string& path, const std::string& token,
                 const std::string& extra = "") {
  std::string h = method + " " + path + " HTTP/1.1\r\nHost: localhost\r\nAccept: application/json\r\n";
  if (!token.empty()) h += "Authorization: Bearer " + token + "\r\n";
  return h + extra + "\r\n";
}

// Polls the server's figures until `done` holds for them or `limit` passes.
json StatsWhen(Client& api, const std::function<bool(const json&)>& done, std::chrono::milliseconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  json stats;
  do {
    stats = api.Get("/_fake/stats").body;
    if (done(stats)) break;
    std::this_thread::sleep_for(50ms);
  } while (std::chrono::steady_clock::now() < until);
  return stats;
}

class ConnectionTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { signal(SIGPIPE, SIG_IGN); }
  void Start(std::vector<std::string> extra = {}) {
    kube_ = std::make_unique<testsupport::FakeKube>(testsupport::FakeKube::Options{.extra_args = std::move(extra)});
    ASSERT_TRUE(kube_->ok()) << kube_->error();
    api_ = std::make_unique<Client>(*kube_);
  }
  std::unique_ptr<testsupport::FakeKube> kube_;
  std::unique_ptr<Client> api_;
};

TEST_F(ConnectionTest, AbandonedWatchesFreeTheirConnectionsAtOnceAndNeverBlockOtherRequests) {
  Start();
  // More watches than any fixed pool of workers would hold.
  std::vector<std::unique_ptr<RawTls>> watches;
  for (int i = 0; i < 100; ++i) {
    auto w = std::make_unique<RawTls>(*kube_);
    ASSERT_TRUE(w->ok());
    ASSERT_TRUE(w->Send(Head("GET", kCM + "?watch=1&timeoutSeconds=1800", kube_->token())));
    ASSERT_NE(w->Read(5s, "\r\n\r\n").find("HTTP/1.1 200"), std::string::npos) << i;
    watches.push_back(std::move(w));
  }
  json busy = StatsWhen(*api_, [](const json& s) { return s.value("connections", 0) >= 100; }, 5s);
  EXPECT_GE(busy.value("connections", 0), 100);
  // New requests are served while every watch is open.
  Reply cm = api_->Post(kCM, {{"metadata", {{"name", "while-watched"}}}});
  EXPECT_EQ(cm.status, 201);
  EXPECT_NE(watches[99]->Read(5s, "while-watched").find("while-watched"), std::string::npos);

  // Their clients vanish, half with a reset and half with an orderly close and no
  // TLS goodbye; the server notices without waiting for an event or the time-out.
  for (size_t i = 0; i < watches.size(); ++i) watches[i]->Drop(i % 2 == 0);
  json after = StatsWhen(*api_, [](const json& s) { return s.value("connections", 1000) <= 1; }, 5s);
  EXPECT_LE(after.value("connections", 1000), 1) << after.dump();
}

TEST_F(ConnectionTest, IdleKeepAliveConnectionsAreClosedAfterTheIdleTimeout) {
  Start({"--idle-timeout", "0.3"});
  RawTls c(*kube_);
  ASSERT_TRUE(c.Send(Head("GET", "/version", kube_->token())));
  EXPECT_NE(c.Read(5s, "gitVersion").find("HTTP/1.1 200"), std::string::npos);
  // Kept alive for the next request first...
  ASSERT_TRUE(c.Send(Head("GET", "/version", kube_->token())));
  EXPECT_NE(c.Read(5s, "gitVersion").find("HTTP/1.1 200"), std::string::npos);
  // ...then closed once it has been idle for the time-out.
  bool eof = false;
  c.Read(5s, "", &eof);
  EXPECT_TRUE(eof);
}

TEST_F(ConnectionTest, TokenIsCheckedBeforeAnyBodyIsRead) {
  Start();
  // A 200 MiB upload without a token is refused from its head: the reply comes while
  // almost all of the body is still unsent, and the server's memory stays small.
  RawTls c(*kube_);
  std::string head = Head("POST", kCM, "", "Content-Type: application/json\r\nContent-Length: 209715200\r\n");
  ASSERT_TRUE(c.Send(head + std::string(64 * 1024, 'x')));
  std::string reply = c.Read(5s, "\r\n\r\n");
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 401")) << reply;
  EXPECT_NE(reply.find("Connection: close"), std::string::npos) << reply;
  json stats = api_->Get("/_fake/stats").body;
  EXPECT_LT(stats["process"].value("rssBytes", 0LL), 64LL << 20) << stats.dump();
  EXPECT_EQ(stats["requests"].value("unauthorized", 0), 1);
}

TEST_F(ConnectionTest, BodiesOverTheLimitAreRefusedWithoutBeingKept) {
  Start();
  const std::string cm_head = "Content-Type: application/json\r\n";
  struct Case {
    std::string name;
    std::string extra_headers;
    std::string body;  // what is sent after the head
  } cases[] = {
      // The declared length alone decides: nothing of the body is needed.
      {"declared", cm_head + "Content-Length: 3145729\r\n", ""},
      // A chunked body is cut off as soon as it passes the limit.
      {"chunked", cm_head + "Transfer-Encoding: chunked\r\n",
       [] {
         std::string chunk(1 << 20, 'y'), out;
         for (int i = 0; i < 4; ++i) out += "100000\r\n" + chunk + "\r\n";
         return out;
       }()},
  };
  for (const Case& c : cases) {
    RawTls conn(*kube_);
    ASSERT_TRUE(conn.Send(Head("POST", kCM, kube_->token(), c.extra_headers)));
    conn.Send(c.body);  // may fail once the server has hung up
    std::string reply = conn.Read(5s, "}");
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 413")) << c.name << ": " << reply.substr(0, 200);
    json status = json::parse(reply.substr(reply.find("\r\n\r\n") + 4), nullptr, false);
    EXPECT_EQ(status.value("reason", ""), "RequestEntityTooLarge") << c.name;
    EXPECT_EQ(status.value("message", ""), "Request entity too large: limit is 3145728") << c.name;
  }
  // A large object under the limit is still taken.
  json big = {{"metadata", {{"name", "big"}}}, {"data", {{"blob", std::string(2500 * 1024, 'z')}}}};
  EXPECT_EQ(api_->Post(kCM, big).status, 201);
}

TEST_F(ConnectionTest, WatchEventsAreSentAtOnceAndUncompressed) {
  Start();
  RawTls w(*kube_);
  ASSERT_TRUE(w.Send(Head("GET", kCM + "?watch=true", kube_->token(), "Accept-Encoding: gzip, deflate, br\r\n")));
  std::string head = w.Read(5s, "\r\n\r\n");
  ASSERT_TRUE(head.starts_with("HTTP/1.1 200")) << head;
  EXPECT_EQ(head.find("Content-Encoding"), std::string::npos) << head;
  for (const char* name : {"first", "second"}) {
    ASSERT_EQ(api_->Post(kCM, {{"metadata", {{"name", name}}}}).status, 201);
    std::string event = w.Read(5s, name);
    EXPECT_NE(event.find("\"ADDED\""), std::string::npos) << name << ": " << event;
  }
}

TEST_F(ConnectionTest, QueryTruthValuesReadAsTheRealServerReadsThem) {
  Start();
  struct Case {
    std::string value;
    bool watch;
  } cases[] = {{"true", true},   {"True", true},   {"1", true},      {"", true},  {"yes", true},
               {"false", false}, {"FALSE", false}, {"False", false}, {"0", false}};
  for (const Case& c : cases) {
    RawTls conn(*kube_);
    ASSERT_TRUE(conn.Send(Head("GET", kCM + "?timeoutSeconds=5&watch=" + c.value, kube_->token())));
    std::string head = conn.Read(5s, "\r\n\r\n");
    bool streamed = head.find("Transfer-Encoding: chunked") != std::string::npos;
    EXPECT_EQ(streamed, c.watch) << "watch=" << c.value << "\n" << head;
  }

  // orphanDependents=True orphans; False cascades.
  json job = json::parse(R"({"metadata": {"name": "owner"}, "spec": {"template": {"spec": {
      "restartPolicy": "Never", "containers": [{"name": "main", "image": "busybox"}]}}}})");
  for (const std::string& orphan : {"True", "False"}) {
    Reply owner = api_->Post("/apis/batch/v1/namespaces/default/jobs", job);
    ASSERT_EQ(owner.status, 201);
    json pod = {{"metadata", {{"name", "dependent"}, {"ownerReferences", {{{"apiVersion", "batch/v1"}, {"kind", "Job"},
                                                                          {"name", "owner"},
                                                                          {"uid", owner.body["metadata"]["uid"]}}}}}},
                {"spec", {{"containers", {{{"name", "main"}, {"image", "busybox"}}}}}}};
    ASSERT_EQ(api_->Post("/api/v1/namespaces/default/pods", pod).status, 201);
    ASSERT_EQ(api_->Delete("/apis/batch/v1/namespaces/default/jobs/owner?orphanDependents=" + orphan).status, 200);
    Reply left = api_->Get("/api/v1/namespaces/default/pods/dependent");
    if (orphan == "True") {
      ASSERT_EQ(left.status, 200);
      EXPECT_FALSE(left.body["metadata"].contains("ownerReferences"));
      ASSERT_EQ(api_->Delete("/api/v1/namespaces/default/pods/dependent?gracePeriodSeconds=0").status, 200);
    } else {
      EXPECT_EQ(left.status, 404);
    }
  }
}

TEST_F(ConnectionTest, TokenOnTheCommandLineWorksButWarns) {
  std::string dir = std::filesystem::temp_directory_path().string() + "/fake-kube-token-XXXXXX";
  ASSERT_NE(mkdtemp(dir.data()), nullptr);
  Child server({testsupport::BinDir() + "/fake-kube-apiserver", "--token", "visible-secret"}, {}, dir);
  std::this_thread::sleep_for(300ms);
  Outcome r = server.Wait(1ms);
  EXPECT_NE(r.err.find("warning: --token is visible to every local user"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("visible-secret"), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("listening on https://127.0.0.1:"), std::string::npos) << r.out;
  std::filesystem::remove_all(dir);
}

// The verbose log writes each request's decoded path with its control characters
// escaped: a path holding %0a cannot forge a log line.
TEST_F(ConnectionTest, VerboseLogCannotBeForged) {
  std::string dir = std::filesystem::temp_directory_path().string() + "/fake-kube-log-XXXXXX";
  ASSERT_NE(mkdtemp(dir.data()), nullptr);
  ASSERT_FALSE(tools::WritePrivateFile(dir + "/token", "log-token"));
  Child server({testsupport::BinDir() + "/fake-kube-apiserver", "--verbose", "--listen", "127.0.0.1:0", "--token-file",
                dir + "/token", "--ca-out", dir + "/ca.pem"},
               {}, dir);
  std::string url;
  for (int i = 0; i < 300 && url.empty(); ++i) {
    const std::string out = server.OutputSoFar();
    if (auto at = out.find("https://"); at != std::string::npos && out.find('\n', at) != std::string::npos) {
      url = out.substr(at, out.find('\n', at) - at);
    } else {
      std::this_thread::sleep_for(100ms);
    }
  }
  ASSERT_FALSE(url.empty());
  auto curl = testsupport::Run("/usr/bin/curl",
                               {"-s", "-o", "/dev/null", "--globoff", "--path-as-is", "--noproxy", "*", "--cacert",
                                dir + "/ca.pem", "-H", "Authorization: Bearer log-token",
                                url + "/api/v1/x%0aGET%20/forged%20200%0d%1b[2J"},
                               {{"PATH", "/usr/bin:/bin"}});
  EXPECT_EQ(curl.status, 0) << curl.err;
  Outcome r = server.Wait(1ms);
  EXPECT_NE(r.err.find("GET /api/v1/x\\x0aGET /forged 200\\x0d\\x1b[2J "), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("\nGET /forged"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << r.err;
  std::filesystem::remove_all(dir);
}

TEST_F(ConnectionTest, PythonClientWatchesAndOrphans) {
  if (!HavePythonClient()) GTEST_SKIP() << "python3 with the kubernetes package is not installed";
  Start();
  Outcome r = RunPython(*kube_, "watch_and_orphan.py");
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("ok"), std::string::npos) << r.out << r.err;
}

TEST_F(ConnectionTest, KubectlWaitSeesADeletionWhileItsWatchIsOpen) {
  if (!HaveKubectl()) GTEST_SKIP() << "kubectl is not installed";
  Start();
  ASSERT_EQ(api_->Post(kCM, {{"metadata", {{"name", "doomed"}}}}).status, 201);
  Child wait = StartKubectl(*kube_, {"wait", "--for=delete", "configmap/doomed", "--timeout=60s"});
  // Delete only once kubectl watches, so that only the watch can tell it.
  json stats = StatsWhen(*api_, [](const json& s) { return s["requests"].value("watch configmaps", 0) >= 1; }, 20s);
  ASSERT_GE(stats["requests"].value("watch configmaps", 0), 1) << stats.dump();
  ASSERT_EQ(api_->Delete(kCM + "/doomed").status, 200);
  auto start = std::chrono::steady_clock::now();
  Outcome r = wait.Wait(30s);
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
}

}  // namespace
}  // namespace fakekube_test
