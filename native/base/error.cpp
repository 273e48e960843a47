#include "base/error.h"

namespace vimo {

struct Error::Data {
  std::string message;
  std::vector<Error> causes;  // one for a wrap, several for a join
};

Error Error::New(std::string message) {
  return Error(std::make_shared<const Data>(Data{std::move(message), {}}));
}

Error Error::Wrap(std::string context, Error cause) {
  if (!cause) return New(std::move(context));
  std::string message = std::move(context) + ": " + cause.message();
  return Error(std::make_shared<const Data>(Data{std::move(message), {std::move(cause)}}));
}

Error Error::Join(std::vector<Error> errors) {
  std::vector<Error> kept;
  for (auto& e : errors)
    if (e) kept.push_back(std::move(e));
  if (kept.empty()) return {};
  std::string message;
  for (const auto& e : kept) {
    if (!message.empty()) message += '\n';
    message += e.message();
  }
  return Error(std::make_shared<const Data>(Data{std::move(message), std::move(kept)}));
}

const std::string& Error::message() const {
  static const std::string empty;
  return data_ ? data_->message : empty;
}

bool Error::is(const Error& target) const {
  if (!data_ || !target.data_) return false;
  if (data_ == target.data_) return true;
  for (const auto& cause : data_->causes)
    if (cause.is(target)) return true;
  return false;
}

namespace errors {
const Error& ContextCanceled() {
  static const Error e = Error::New("context canceled");
  return e;
}
const Error& ContextDeadlineExceeded() {
  static const Error e = Error::New("context deadline exceeded");
  return e;
}
const Error& UnexpectedEOF() {
  static const Error e = Error::New("unexpected EOF");
  return e;
}
}  // namespace errors

}  // namespace vimo
