// The process-wide structured logger. Entries go to standard error, one line each:
//   time="2026-12-15T01:56:39Z" level=error msg="logout failed: ..." hostname=mgr
// with the fields sorted by key and quoted when they need it. When standard error is
// a terminal the short coloured form is written instead:
//   ERRO[0003] logout failed: ...                          hostname=mgr
// Debug entries are not written. Fatal writes the entry, then ends the process with 1.
// Never put a password, token, session cookie or key into a message or a field.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "base/format.h"

namespace base::log {

enum class Level { kDebug, kInfo, kWarning, kError, kFatal };

using Fields = std::map<std::string, std::string>;

class Entry {
 public:
  Entry() = default;
  explicit Entry(Fields fields) : fields_(std::move(fields)) {}

  template <class T>
  Entry WithField(std::string key, const T& value) const {
    Entry e = *this;
    e.fields_[std::move(key)] = ToString(value);
    return e;
  }
  Entry WithFields(const Fields& more) const;
  Entry WithError(const Error& err) const { return WithField("error", err); }
  const Fields& fields() const { return fields_; }

  void Log(Level level, std::string_view msg) const;
  void Debug(std::string_view msg) const { Log(Level::kDebug, msg); }
  void Info(std::string_view msg) const { Log(Level::kInfo, msg); }
  void Warn(std::string_view msg) const { Log(Level::kWarning, msg); }
  void Error(std::string_view msg) const { Log(Level::kError, msg); }
  [[noreturn]] void Fatal(std::string_view msg) const;

  template <class... A> void Debugf(std::string_view f, const A&... a) const { Log(Level::kDebug, Sprintf(f, a...)); }
  template <class... A> void Infof(std::string_view f, const A&... a) const { Log(Level::kInfo, Sprintf(f, a...)); }
  template <class... A> void Warnf(std::string_view f, const A&... a) const { Log(Level::kWarning, Sprintf(f, a...)); }
  template <class... A> void Errorf(std::string_view f, const A&... a) const { Log(Level::kError, Sprintf(f, a...)); }
  template <class... A> [[noreturn]] void Fatalf(std::string_view f, const A&... a) const { Fatal(Sprintf(f, a...)); }

 private:
  Fields fields_;
};

// Package-level shorthands on an entry without fields.
inline Entry Std() { return Entry(); }
template <class... A> void Infof(std::string_view f, const A&... a) { Std().Infof(f, a...); }
template <class... A> void Warnf(std::string_view f, const A&... a) { Std().Warnf(f, a...); }
template <class... A> void Errorf(std::string_view f, const A&... a) { Std().Errorf(f, a...); }
template <class... A> [[noreturn]] void Fatalf(std::string_view f, const A&... a) { Std().Fatalf(f, a...); }

// Renders an entry in the plain text form (without the line feed).
std::string FormatText(std::string_view time, Level level, std::string_view msg, const Fields& fields);
// Renders an entry in the short coloured form (without the line feed).
std::string FormatColored(double seconds_since_start, Level level, std::string_view msg, const Fields& fields);

// Where lines go; tests swap it. The default writes to standard error and picks the
// coloured form when standard error is a terminal.
struct Sink {
  std::function<void(std::string_view line)> write;
  bool colored = false;
};
// Installs a sink and returns the previous one.
Sink SetSink(Sink sink);

}  // namespace base::log
