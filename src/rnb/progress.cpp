/*
 * Draws one progress line on standard error. The constructor decides once whether standard error
 * is a terminal and records the start time. Add accumulates the byte count and redraws at most
 * once per 200 ms. The destructor draws a last line only if one was drawn before, then erases it.
 * Line builds the text from the counts and the elapsed seconds, and Draw prefixes it with a
 * carriage return and an erase-line sequence.
 */
#include "rnb/progress.h"

#include <unistd.h>

#include <cstdio>

#include "base/format.h"

namespace rnb {

namespace {

constexpr auto kRedraw = std::chrono::milliseconds(200);

// Divides by 1024 until the value is under 1024 or the unit reaches TiB: 1536 gives "1.5 KiB", and
// 900 stays in bytes.
std::string Bytes(double n) {
  static const char* kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  int u = 0;
  while (n >= 1024 && u < 4) {
    n /= 1024;
    ++u;
  }
  return u == 0 ? base::Sprintf("%d B", static_cast<long long>(n)) : base::Sprintf("%.1f %s", n, kUnits[u]);
}

}  // namespace

Progress::Progress(std::string label, std::int64_t total)
    : label_(std::move(label)), total_(total), enabled_(isatty(STDERR_FILENO) == 1),
      start_(std::chrono::steady_clock::now()), last_(start_) {}

Progress::~Progress() {
  if (!enabled_) return;
  Draw(true);
  std::fputs("\r\033[K", stderr);  // leave the terminal line clean for the log and closing lines
  std::fflush(stderr);
}

void Progress::Add(std::int64_t n) {
  done_ += n;
  if (!enabled_) return;
  auto now = std::chrono::steady_clock::now();
  if (now - last_ < kRedraw) return;
  last_ = now;
  Draw(false);
}

void Progress::Draw(bool final) {
  if (final && !drawn_) return;
  drawn_ = true;
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  std::string line = "\r\033[K" + Line(label_, done_, total_, secs);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

std::string Progress::Line(const std::string& label, std::int64_t done, std::int64_t total, double seconds) {
  // A total of 0 shows 100%, so an unknown size never divides by zero; 512 MiB done of 1 GiB gives
  // 50.
  long long pct = total > 0 ? done * 100 / total : 100;
  double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0;
  return base::Sprintf("%s %s / %s %d%% %s/s", label, Bytes(static_cast<double>(done)),
                       Bytes(static_cast<double>(total)), pct, Bytes(rate));
}

}  // namespace rnb
