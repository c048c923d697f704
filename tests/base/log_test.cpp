#include "base/log.h"

#include <gtest/gtest.h>

namespace {

using base::log::Level;

TEST(LogText, FieldsSortedAndQuotedWhenNeeded) {
  EXPECT_EQ(base::log::FormatText("2026-12-15T01:56:39Z", Level::kError, "cannot init k8sClient: no config\n",
                                  {{"name", "ep-1"}, {"kind", "Endpoint"}, {"insecure", "false"}}),
            R"(time="2026-12-15T01:56:39Z" level=error msg="cannot init k8sClient: no config\n" insecure=false kind=Endpoint name=ep-1)");
  EXPECT_EQ(base::log::FormatText("t", Level::kWarning, "plain", {{"k", ""}, {"q", "a b"}}),
            R"(time=t level=warning msg=plain k= q="a b")");
}

TEST(LogColored, ShortForm) {
  std::string line = base::log::FormatColored(3.9, Level::kInfo, "hello\n", {{"k", "v"}});
  EXPECT_EQ(line.rfind("\x1b[36mINFO\x1b[0m[0003] hello", 0), 0u) << line;
  EXPECT_NE(line.find("\x1b[36mk\x1b[0m=v"), std::string::npos);
}

TEST(Log, DebugIsNotWrittenAndFieldsAccumulate) {
  std::string got;
  auto old = base::log::SetSink({[&](std::string_view l) { got += l; }, false});
  auto e = base::log::Std().WithField("hostname", std::string("mgr")).WithField("insecure", true);
  e.Debug("hidden");
  e.Errorf("logout failed: %v", base::Error("x"));
  base::log::SetSink(old);
  EXPECT_EQ(got.find("hidden"), std::string::npos);
  EXPECT_NE(got.find(R"(level=error msg="logout failed: x" hostname=mgr insecure=true)"), std::string::npos) << got;
}

}  // namespace
