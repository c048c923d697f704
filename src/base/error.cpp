/*
 * Failures share one immutable record of message, kind, code and wrapped cause, while a success
 * holds none. Accessors return fixed texts for a success, and the With methods copy the record, so
 * other holders of the same Error never see a change.
 */
#include "base/error.h"

namespace base {

namespace {
// Static so that message() and kind() can hand out a reference even for a success.
const std::string kNil = "<nil>";
const std::string kEmpty;
}  // namespace

Error::Error(std::string message, std::string kind, int code)
    : data_(std::make_shared<const Data>(Data{std::move(message), std::move(kind), code, nullptr})) {}

const std::string& Error::message() const { return data_ ? data_->message : kNil; }
const std::string& Error::kind() const { return data_ ? data_->kind : kEmpty; }
int Error::code() const { return data_ ? data_->code : 0; }
Error Error::cause() const { return data_ && data_->cause ? Error(data_->cause) : Error(); }

Error Error::WithCause(Error cause) const {
  if (!data_) return *this;
  auto d = std::make_shared<Data>(*data_);
  d->cause = cause.data_;
  return Error(std::shared_ptr<const Data>(std::move(d)));
}

Error Error::WithKind(std::string kind) const {
  if (!data_) return *this;
  auto d = std::make_shared<Data>(*data_);
  d->kind = std::move(kind);
  return Error(std::shared_ptr<const Data>(std::move(d)));
}

Error SuccessAsFailure() {
  return Error("internal error: a result was built from a success error", std::string(kSuccessAsFailure));
}

// The success check keeps IsKind(Error(), "") false, although a success's kind() is the empty
// text.
bool IsKind(const Error& err, std::string_view kind) { return err && err.kind() == kind; }

bool HasKind(const Error& err, std::string_view kind) {
  for (Error e = err; e; e = e.cause()) {
    if (e.kind() == kind) return true;
  }
  return false;
}

}  // namespace base
