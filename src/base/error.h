// Errors are plain values. A failing step wraps the error it got with a short
// lower-case context ("reading config: ...") and keeps the original as its
// cause, so callers can still ask what went wrong underneath.
#pragma once

#include <memory>
#include <string>
#include <utility>

namespace qf {

// What kind of failure an error is, for the few callers that must tell them
// apart (a missing file is not an error for config loading, say).
enum class ErrorKind {
  kGeneric,
  kNotFound,     // file or a folder on its path does not exist
  kPermission,   // access denied
  kTimeout,      // an overall time limit ran out
  kUnsupported,  // not available on this platform (yet)
  kTooLarge,     // more bytes than the reader takes
};

class Error {
 public:
  explicit Error(std::string message, ErrorKind kind = ErrorKind::kGeneric, int os_code = 0)
      : message_(std::move(message)), kind_(kind), os_code_(os_code) {}

  // "context: cause", keeping the cause (and its kind) attached.
  static Error Wrap(std::string_view context, Error cause) {
    Error e(std::string(context) + ": " + cause.message_, cause.kind_, cause.os_code_);
    e.cause_ = std::make_shared<const Error>(std::move(cause));
    return e;
  }

  const std::string& message() const { return message_; }
  ErrorKind kind() const { return kind_; }
  int os_code() const { return os_code_; }
  // The wrapped error, or nullptr.
  const Error* cause() const { return cause_.get(); }
  // The innermost error of the chain.
  const Error& root() const {
    const Error* e = this;
    while (e->cause_) e = e->cause_.get();
    return *e;
  }

 private:
  std::string message_;
  ErrorKind kind_;
  int os_code_;
  std::shared_ptr<const Error> cause_;
};

}  // namespace qf
