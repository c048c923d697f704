/*
 * Tests base::log output. In the text format, time, level and msg come first and the fields follow
 * sorted by key, quoted only when needed. There is also a colored short form. The sink and filter
 * can be swapped: the default hides debug entries, and a filter can raise the minimum level and
 * write each repeated warning only once.
 */
#include "base/log.h"

#include <gtest/gtest.h>

#include "base/log_filter.h"

namespace {

using base::log::Level;

TEST(LogText, FieldsSortedAndQuotedWhenNeeded) {
  // Fields come out as insecure, kind, name whatever their order given. The message, which has a
  // trailing newline, is quoted with \n, while bare values like ep-1 and false stay unquoted.
  EXPECT_EQ(base::log::FormatText("2026-12-15T01:56:39Z", Level::kError, "cannot init k8sClient: no config\n",
                                  {{"name", "ep-1"}, {"kind", "Endpoint"}, {"insecure", "false"}}),
            R"(time="2026-12-15T01:56:39Z" level=error msg="cannot init k8sClient: no config\n" insecure=false kind=Endpoint name=ep-1)");
  // An empty value prints as k= with nothing after it, and a value with a space is quoted.
  EXPECT_EQ(base::log::FormatText("t", Level::kWarning, "plain", {{"k", ""}, {"q", "a b"}}),
            R"(time=t level=warning msg=plain k= q="a b")");
}

TEST(LogColored, ShortForm) {
  // 3.9 seconds prints as [0003], so the time is cut to whole seconds and padded to four digits;
  // the level and keys are wrapped in color escapes.
  std::string line = base::log::FormatColored(3.9, Level::kInfo, "hello\n", {{"k", "v"}});
  EXPECT_EQ(line.rfind("\x1b[36mINFO\x1b[0m[0003] hello", 0), 0u) << line;
  EXPECT_NE(line.find("\x1b[36mk\x1b[0m=v"), std::string::npos);
}

TEST(Log, DebugIsNotWrittenAndFieldsAccumulate) {
  std::string got;
  // SetSink returns the sink it replaced. That sink is put back before any assertion, so a failure
  // cannot leave output captured.
  auto old = base::log::SetSink({[&](std::string_view l) { got += l; }, false});
  // Each WithField returns an entry carrying all fields so far, and the bool prints as true.
  auto e = base::log::Std().WithField("hostname", std::string("mgr")).WithField("insecure", true);
  // Debug is below the default minimum level, so nothing is written.
  e.Debug("hidden");
  e.Errorf("logout failed: %v", base::Error("x"));
  base::log::SetSink(old);
  EXPECT_EQ(got.find("hidden"), std::string::npos);
  EXPECT_NE(got.find(R"(level=error msg="logout failed: x" hostname=mgr insecure=true)"), std::string::npos) << got;
}

// A program for people: warnings and up, a repeated warning once (the same message
// with other fields is another warning), errors every time.
TEST(Log, FilterRaisesTheLevelAndWritesAWarningOnce) {
  std::string got;
  auto old = base::log::SetSink({[&](std::string_view l) { got += l; }, false});
  // SetFilter likewise returns the previous filter, so it can be restored.
  auto old_filter = base::log::SetFilter({.min_level = Level::kWarning, .warnings_once = true});
  auto e = base::log::Std().WithField("hostname", std::string("mgr"));
  e.Info("connected");
  for (int i = 0; i < 3; ++i) e.Warn("no VM BIOS UUID is available");
  // The same message with another hostname value counts as a separate warning and is written.
  e.WithField("hostname", std::string("other")).Warn("no VM BIOS UUID is available");
  e.Error("failed");
  // Errors are never deduplicated, so both lines are written.
  e.Error("failed");
  base::log::SetFilter(old_filter);
  e.Warn("no VM BIOS UUID is available");  // the default filter writes every entry from info up
  base::log::SetSink(old);
  EXPECT_EQ(got.find("connected"), std::string::npos);
  auto count = [&](const std::string& s) {
    std::size_t n = 0;
    for (auto p = got.find(s); p != std::string::npos; p = got.find(s, p + 1)) ++n;
    return n;
  };
  // Two mgr lines are expected: the first of the three under the once filter, and the one written
  // after the default filter is restored.
  EXPECT_EQ(count(R"(msg="no VM BIOS UUID is available" hostname=mgr)"), 2u) << got;
  EXPECT_EQ(count(R"(msg="no VM BIOS UUID is available" hostname=other)"), 1u);
  EXPECT_EQ(count("msg=failed"), 2u);
}

}  // namespace
