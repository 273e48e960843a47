// An owned Win32 handle, closed when it goes out of scope, so no way out of a layer
// function leaks one.
#pragma once

#include <windows.h>

#include <utility>

namespace vimo::platform {

class UniqueHandle {
 public:
  UniqueHandle() = default;
  // Takes `h`; null and INVALID_HANDLE_VALUE both mean none.
  explicit UniqueHandle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  UniqueHandle(UniqueHandle&& other) noexcept : h_(std::exchange(other.h_, nullptr)) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    if (this != &other) {
      close();
      h_ = std::exchange(other.h_, nullptr);
    }
    return *this;
  }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  ~UniqueHandle() { close(); }

  HANDLE get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }
  // Closes the handle; false (with GetLastError set) when CloseHandle failed.
  bool close() {
    HANDLE h = std::exchange(h_, nullptr);
    return !h || CloseHandle(h);
  }

 private:
  HANDLE h_ = nullptr;
};

}  // namespace vimo::platform
