// Errors as values: an empty Error means success, anything else carries a message,
// an optional kind that callers test for, an optional status code and the cause it
// wraps. Nothing in this library throws across a module boundary.
//
//   base::Result<int> Parse(std::string_view s);
//   auto n = Parse(text);
//   if (!n) return base::Errorf("bad count: %v", n.error());   // base/format.h; wraps n.error()
//
// A Result always holds a value or a failure: one built from a success Error holds
// the failure kSuccessAsFailure instead (a programming error made visible, never a
// "failed" result whose error reads as success).
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace base {

class [[nodiscard]] Error {
 public:
  // Success.
  Error() = default;
  // A failure with the given message (an empty message still counts as a failure).
  explicit Error(std::string message, std::string kind = {}, int code = 0);

  // True when this is a failure.
  explicit operator bool() const { return data_ != nullptr; }
  bool ok() const { return data_ == nullptr; }

  // The text the error prints as; "<nil>" for success.
  const std::string& message() const;
  // A stable tag such as "NotFound" or "x509.UnknownAuthority"; empty when none.
  const std::string& kind() const;
  // A status code that came with the error (HTTP status, ...); 0 when none.
  int code() const;
  // The error this one wraps; success when it wraps nothing.
  Error cause() const;

  // Returns a copy that wraps `cause` (the message is left as it is).
  Error WithCause(Error cause) const;
  // Returns a copy with the given kind.
  Error WithKind(std::string kind) const;

  // Swallows the error on purpose (for the rare caller that really does not care).
  void Ignore() const {}

 private:
  struct Data {
    std::string message;
    std::string kind;
    int code = 0;
    std::shared_ptr<const Data> cause;
  };
  explicit Error(std::shared_ptr<const Data> d) : data_(std::move(d)) {}
  std::shared_ptr<const Data> data_;
};

// True when `err` itself (not what it wraps) has this kind.
bool IsKind(const Error& err, std::string_view kind);
// True when `err` or any error it wraps has this kind.
bool HasKind(const Error& err, std::string_view kind);

// Kind of the failure a Result holds when it was built from a success Error.
inline constexpr std::string_view kSuccessAsFailure = "base.SuccessAsFailure";
inline bool IsSuccessAsFailure(const Error& err) { return IsKind(err, kSuccessAsFailure); }
// The failure stored in place of a success Error.
Error SuccessAsFailure();

template <class T>
class [[nodiscard]] Result : public std::expected<T, Error> {
 public:
  using std::expected<T, Error>::expected;
  Result(Error err) : std::expected<T, Error>(std::unexpected(Failure(std::move(err)))) {}
  Result(std::unexpected<Error> u) : std::expected<T, Error>(std::unexpected(Failure(std::move(u.error())))) {}
  Result(const std::expected<T, Error>& e)
      : std::expected<T, Error>(e.has_value() ? std::expected<T, Error>(e)
                                              : std::expected<T, Error>(std::unexpected(Failure(e.error())))) {}

 private:
  static Error Failure(Error err) { return err ? std::move(err) : SuccessAsFailure(); }
};

}  // namespace base
