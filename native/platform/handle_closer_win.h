// A held Win32 handle released through the Closer interface: the operation lock, the
// maintenance event. Closing reports "<op> <subject>: <system text>" when CloseHandle fails.
#pragma once

#include <string>
#include <utility>

#include "platform/closer.h"
#include "platform/handle_win.h"
#include "platform/system_error_win.h"

namespace vimo::platform {

class HandleCloser final : public Closer {
 public:
  HandleCloser(UniqueHandle h, std::string op, std::string subject)
      : h_(std::move(h)), op_(std::move(op)), subject_(std::move(subject)) {}
  Error Close() override {
    if (!h_.close()) return SystemError(op_, subject_, GetLastError());
    return {};
  }

 private:
  UniqueHandle h_;
  std::string op_;
  std::string subject_;
};

}  // namespace vimo::platform
