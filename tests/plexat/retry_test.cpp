// Retries of the SDK layer: again only when nothing of the request left, never a
// request the manager may have seen. The waits go through the process clock, which
// the test replaces with one that counts them.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "base/clock.h"
#include "sim_fixture.h"

namespace plexattest {
namespace {

using testing::HasSubstr;

struct CountingClock : base::FakeClock {
  std::vector<std::chrono::nanoseconds> waits;
  base::Error Sleep(const base::Context& ctx, std::chrono::nanoseconds d) override {
    waits.push_back(d);
    return FakeClock::Sleep(ctx, d);
  }
};

// A loopback port nobody listens on.
int RefusingPort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

TEST(Retry, ARefusedConnectionIsTriedThreeTimes) {
  auto clock = std::make_shared<CountingClock>();
  base::ClockOverride guard(clock);
  sdk::plexat::Configuration cfg;
  cfg.Host = "127.0.0.1:" + std::to_string(RefusingPort());
  cfg.Username = "u";
  cfg.Password = "p";
  cfg.HTTPClient = utils::NewHTTPClient(false);
  auto api = sdk::plexat::APIClient::New(base::Context::Background(), cfg);
  ASSERT_FALSE(api);
  EXPECT_THAT(api.error().message(), HasSubstr("connection refused"));
  EXPECT_FALSE(base::HasKind(api.error(), sdk::plexat::kMaybeApplied));
  ASSERT_EQ(clock->waits.size(), 2u);  // three attempts
  EXPECT_LT(clock->waits[0], std::chrono::milliseconds(1000));
  EXPECT_LT(clock->waits[1], std::chrono::milliseconds(2000));
}

class RetrySim : public SimTest {};

TEST_F(RetrySim, NothingTheManagerMayHaveSeenIsSentAgain) {
  Start();
  auto c = MustConnect();
  ASSERT_TRUE(c);
  auto clock = std::make_shared<CountingClock>();
  base::ClockOverride guard(clock);
  const struct {
    const char* method;
    const char* path;
    int close_after;
  } cases[] = {{"GET", "/api/v1/dhcp/server-profiles", 0}, {"POST", "/api/v1/dhcp/server-profiles", 1 << 20}};
  for (const auto& k : cases) {
    ASSERT_TRUE(sim_->SetFault({{"method", k.method},
                                {"path_regex", std::string("^") + k.path},
                                {"close_after_bytes", k.close_after},
                                {"times", 1}}));
    const int before = sim_->Calls(k.method, k.path);
    base::Error err;
    if (std::string(k.method) == "GET") {
      err = c->API->ListDhcpProfiles(ctx_).error();
    } else {
      plexat::DhcpProfile p;
      p.EdgeClusterId = "ec-7";
      auto r = c->API->CreateDhcpProfile(ctx_, p);
      ASSERT_FALSE(r);
      err = r.error();
      EXPECT_TRUE(base::HasKind(err, sdk::plexat::kMaybeApplied)) << err.message();
    }
    EXPECT_TRUE(err) << k.method;
    EXPECT_EQ(sim_->Calls(k.method, k.path), before + 1) << k.method;
    EXPECT_TRUE(clock->waits.empty()) << k.method;
    sim_->ClearFaults();
  }
}

}  // namespace
}  // namespace plexattest
