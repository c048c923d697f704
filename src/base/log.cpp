/*
 * Writes log entries through one process-wide filter and one sink, both kept in function-local
 * statics and guarded by a single mutex. Entry::Log drops debug entries and applies the filter's
 * minimum level. When warnings_once is set, it also drops a warning whose timeless text form was
 * written before. It then renders the line plainly with local time, or coloured with seconds since
 * start, and hands it to the sink. SetFilter and SetSink replace the statics under the same mutex
 * and return the previous values.
 */
#include "base/log.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <set>

#include "base/log_filter.h"

namespace base::log {

namespace {

// Set during static initialization, so coloured lines count whole seconds from about process
// start.
const auto kStart = std::chrono::steady_clock::now();

std::string_view LevelText(Level l) {
  switch (l) {
    case Level::kDebug: return "debug";
    case Level::kInfo: return "info";
    case Level::kWarning: return "warning";
    case Level::kError: return "error";
    case Level::kFatal: return "fatal";
  }
  return "unknown";
}

// An empty value has no character to test and is written bare, as in "time=" with nothing after
// it.
bool NeedsQuoting(std::string_view s) {
  for (unsigned char c : s) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 c == '-' || c == '.' || c == '_' || c == '/' || c == '@' || c == '^' || c == '+';
    if (!plain) return true;
  }
  return false;
}

void AppendValue(std::string& out, std::string_view v) {
  if (NeedsQuoting(v)) AppendQuoted(out, v);
  else out.append(v);
}

std::string Now() {
  // RFC 3339 in local time, seconds precision, "Z" for UTC.
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  std::string s = buf;
  // tm_gmtoff is seconds east of UTC; for example, -16200 gives 16200/3600 = 4 hours and 1800/60 =
  // 30 minutes, written "-04:30".
  long off = tm.tm_gmtoff;
  if (off == 0) {
    s += 'Z';
  } else {
    char z[48];
    std::snprintf(z, sizeof z, "%c%02ld:%02ld", off < 0 ? '-' : '+', std::labs(off) / 3600, (std::labs(off) % 3600) / 60);
    s += z;
  }
  return s;
}

std::mutex& SinkMutex() {
  static std::mutex m;
  return m;
}

Filter& CurrentFilter() {
  static Filter filter;
  return filter;
}

// The warnings written so far, while the filter writes each once.
std::set<std::string>& SeenWarnings() {
  static std::set<std::string> seen;
  return seen;
}

Sink& CurrentSink() {
  static Sink sink{[](std::string_view line) {
                     std::fwrite(line.data(), 1, line.size(), stderr);
                     std::fflush(stderr);
                   },
                   isatty(STDERR_FILENO) == 1};
  return sink;
}

}  // namespace

std::string FormatText(std::string_view time, Level level, std::string_view msg, const Fields& fields) {
  std::string out;
  out += "time=";
  AppendValue(out, time);
  out += " level=";
  out += LevelText(level);
  out += " msg=";
  AppendValue(out, msg);
  for (const auto& [k, v] : fields) {
    out += ' ';
    out += k;
    out += '=';
    AppendValue(out, v);
  }
  return out;
}

std::string FormatColored(double seconds, Level level, std::string_view msg, const Fields& fields) {
  int color = 36;  // info: cyan
  if (level == Level::kDebug) color = 37;
  else if (level == Level::kWarning) color = 33;
  else if (level == Level::kError || level == Level::kFatal) color = 31;
  // Only the first four letters are kept and uppercased: "warning" becomes WARN and "error"
  // becomes ERRO.
  std::string lvl(LevelText(level).substr(0, 4));
  for (char& c : lvl) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // A message that already ends in a line feed loses it in this form.
  if (!msg.empty() && msg.back() == '\n') msg.remove_suffix(1);
  // The seconds are truncated to an integer, and the message is left-aligned in 44 columns so the
  // fields line up.
  std::string out = Sprintf("\x1b[%dm%s\x1b[0m[%04d] %-44s ", color, lvl, static_cast<int>(seconds), msg);
  for (const auto& [k, v] : fields) {
    out += Sprintf(" \x1b[%dm%s\x1b[0m=", color, k);
    AppendValue(out, v);
  }
  return out;
}

Entry Entry::WithFields(const Fields& more) const {
  Entry e = *this;
  for (const auto& [k, v] : more) e.fields_[k] = v;
  return e;
}

void Entry::Log(Level level, std::string_view msg) const {
  // Debug entries stop here before any lock is taken, whatever the filter's min_level is.
  if (level < Level::kInfo) return;
  // The lock is held through the sink call, so lines from different threads never interleave and
  // SetSink cannot swap the sink mid-write.
  std::lock_guard lock(SinkMutex());
  const Filter& filter = CurrentFilter();
  if (level < filter.min_level) return;
  if (level == Level::kWarning && filter.warnings_once &&
      !SeenWarnings().insert(FormatText("", level, msg, fields_)).second) {
    return;
  }
  Sink& sink = CurrentSink();
  std::string line;
  if (sink.colored) {
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - kStart).count();
    line = FormatColored(secs, level, msg, fields_);
  } else {
    line = FormatText(Now(), level, msg, fields_);
  }
  line += '\n';
  if (sink.write) sink.write(line);
}

void Entry::Fatal(std::string_view msg) const {
  Log(Level::kFatal, msg);
  std::exit(1);
}

Filter SetFilter(Filter f) {
  std::lock_guard lock(SinkMutex());
  Filter old = CurrentFilter();
  CurrentFilter() = f;
  return old;
}

Sink SetSink(Sink sink) {
  std::lock_guard lock(SinkMutex());
  Sink old = CurrentSink();
  CurrentSink() = std::move(sink);
  return old;
}

}  // namespace base::log
