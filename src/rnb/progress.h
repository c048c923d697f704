// One self-updating progress line on standard error for a long pass over a file
// ("checksum  512.0 MiB / 1.0 GiB  50%  310.2 MiB/s"). It is drawn only when
// standard error is a terminal, at most five times a second, and cleared at the end.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace rnb {

class Progress {
 public:
  Progress(std::string label, std::int64_t total);
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  void Add(std::int64_t n);

  // The text of one line (without the carriage return); exposed for tests.
  static std::string Line(const std::string& label, std::int64_t done, std::int64_t total, double seconds);

 private:
  void Draw(bool final);

  std::string label_;
  std::int64_t total_;
  std::int64_t done_ = 0;
  bool enabled_;
  bool drawn_ = false;
  std::chrono::steady_clock::time_point start_, last_;
};

}  // namespace rnb
