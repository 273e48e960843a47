// Error values: an operation returns one instead of throwing. Errors wrap a cause
// ("context: cause") and join siblings, and a sentinel stays recognisable through both.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <vector>

namespace vimo {

class Error {
 public:
  // The empty value: no error.
  Error() = default;

  // A new error with its own identity; `is` matches it only through its copies.
  static Error New(std::string message);
  // "context: cause"; `is` sees through to the cause.
  static Error Wrap(std::string context, Error cause);
  // Messages separated by a line feed; `is` matches any member. Empty members are
  // dropped; no members left gives the empty value.
  static Error Join(std::vector<Error> errors);

  explicit operator bool() const { return data_ != nullptr; }
  // The whole message; empty for the empty value.
  const std::string& message() const;
  // Whether this error is `target` or wraps or joins it at any depth.
  bool is(const Error& target) const;

 private:
  struct Data;
  explicit Error(std::shared_ptr<const Data> data) : data_(std::move(data)) {}
  std::shared_ptr<const Data> data_;
};

template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> Fail(Error e) { return std::unexpected<Error>(std::move(e)); }
inline std::unexpected<Error> Fail(std::string message) { return Fail(Error::New(std::move(message))); }

namespace errors {
// "context canceled": the context was cancelled.
const Error& ContextCanceled();
// "context deadline exceeded": the context's deadline passed.
const Error& ContextDeadlineExceeded();
// "unexpected EOF": data ended before the expected amount.
const Error& UnexpectedEOF();
// Either of the two context endings.
inline bool IsContextEnd(const Error& e) { return e.is(ContextCanceled()) || e.is(ContextDeadlineExceeded()); }
}  // namespace errors

}  // namespace vimo
