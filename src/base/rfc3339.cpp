/*
 * Converts between system times and RFC 3339 text in UTC. The writers split a time into floored
 * seconds and leftover nanoseconds, render the seconds with gmtime_r, then add the fraction and
 * "Z". The reader checks the fixed layout digit by digit, adds the fraction and zone offset,
 * rebuilds the seconds with timegm, and range-checks them against the nanosecond clock.
 */
#include "base/rfc3339.h"

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <limits>

#include "base/format.h"

namespace base {

namespace {

constexpr long long kNanosPerSecond = 1'000'000'000LL;

// Splits t into whole seconds since the epoch (floored) and nanoseconds.
void Split(SystemTime t, std::time_t& secs, long long& nanos) {
  long long ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  long long s = ns / kNanosPerSecond;
  long long rem = ns % kNanosPerSecond;
  // Division truncates toward zero, so a time before the epoch leaves a negative remainder;
  // borrowing a second floors it: -1 ns becomes second -1 plus 999999999 ns.
  if (rem < 0) {
    rem += kNanosPerSecond;
    --s;
  }
  secs = static_cast<std::time_t>(s);
  nanos = rem;
}

std::string Seconds(std::time_t secs) {
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

// Reads exactly n digits at pos; false when they run past the end or one is not a digit, leaving
// out unset.
bool Digits(std::string_view s, std::size_t pos, std::size_t n, int& out) {
  if (pos + n > s.size()) return false;
  int v = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  out = v;
  return true;
}

}  // namespace

std::string FormatRFC3339(SystemTime t) {
  std::time_t secs;
  long long nanos;
  Split(t, secs, nanos);
  return Seconds(secs) + "Z";
}

std::string FormatRFC3339Nano(SystemTime t) {
  std::time_t secs;
  long long nanos;
  Split(t, secs, nanos);
  std::string out = Seconds(secs);
  if (nanos != 0) {
    char buf[16];
    std::snprintf(buf, sizeof buf, ".%09lld", nanos);
    std::string frac = buf;
    while (frac.back() == '0') frac.pop_back();
    out += frac;
  }
  return out + "Z";
}

Result<SystemTime> ParseRFC3339(std::string_view s) {
  auto fail = [&] { return Errorf("parsing time %q as RFC 3339: cannot parse", std::string(s)); };
  int year, mon, day, hour, min, sec;
  // The shortest accepted text, "YYYY-MM-DDTHH:MM:SSZ", is 20 bytes, so this check also makes
  // reading s[19] below safe.
  if (s.size() < 20 || s[4] != '-' || s[7] != '-' || (s[10] != 'T' && s[10] != 't') || s[13] != ':' ||
      s[16] != ':' || !Digits(s, 0, 4, year) || !Digits(s, 5, 2, mon) || !Digits(s, 8, 2, day) ||
      !Digits(s, 11, 2, hour) || !Digits(s, 14, 2, min) || !Digits(s, 17, 2, sec)) {
    return fail();
  }
  if (mon < 1 || mon > 12 || day < 1 || day > 31 || hour > 23 || min > 59 || sec > 59) return fail();
  std::size_t pos = 19;
  long long nanos = 0;
  if (s[pos] == '.') {
    ++pos;
    std::size_t start = pos;
    // The first digit is worth 10^8 ns, each next a tenth of that: ".5" gives 500000000; after
    // nine digits scale is 0, so more digits are consumed but add nothing.
    long long scale = 100'000'000LL;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      nanos += (s[pos] - '0') * scale;
      scale /= 10;
      ++pos;
    }
    if (pos == start) return fail();
  }
  long offset = 0;
  // The zone must end the text: a lone Z, or sign and hh:mm; "+05:30" gives 19800 s, subtracted so
  // 10:00+05:30 reads as 04:30 UTC.
  if (pos + 1 == s.size() && (s[pos] == 'Z' || s[pos] == 'z')) {
    // UTC
  } else if (pos + 6 == s.size() && (s[pos] == '+' || s[pos] == '-') && s[pos + 3] == ':') {
    int oh, om;
    if (!Digits(s, pos + 1, 2, oh) || !Digits(s, pos + 4, 2, om) || oh > 23 || om > 59) return fail();
    offset = (oh * 60L + om) * 60L;
    if (s[pos] == '-') offset = -offset;
  } else {
    return fail();
  }
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = mon - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = min;
  tm.tm_sec = sec;
  std::time_t secs = timegm(&tm) - offset;
  // The process clock counts nanoseconds in 64 bits: years 1678 to 2262.
  constexpr std::time_t kLimit = std::numeric_limits<std::int64_t>::max() / 1'000'000'000 - 1;
  // The largest whole second whose nanoseconds fit in int64, less one so the fraction added below
  // cannot overflow.
  if (secs > kLimit || secs < -kLimit) {
    return Errorf("parsing time %q as RFC 3339: year %d out of range", std::string(s), year);
  }
  return SystemTime(std::chrono::duration_cast<SystemTime::duration>(std::chrono::seconds(secs) +
                                                                     std::chrono::nanoseconds(nanos)));
}

}  // namespace base
