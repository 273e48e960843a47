// One environment variable of this process set (or removed) until the object goes; the
// programs the test starts meanwhile inherit it.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

#include "base/utf16_win.h"

namespace vimo::test {

class ScopedVariable {
 public:
  ScopedVariable(const wchar_t* name, const std::optional<std::string>& value) : name_(name) {
    std::wstring saved(GetEnvironmentVariableW(name, nullptr, 0), L'\0');
    if (!saved.empty()) {
      saved.resize(GetEnvironmentVariableW(name, saved.data(), DWORD(saved.size())));
      saved_ = saved;
    }
    SetEnvironmentVariableW(name, value ? Utf8ToWide(*value).c_str() : nullptr);
  }
  ~ScopedVariable() { SetEnvironmentVariableW(name_, saved_ ? saved_->c_str() : nullptr); }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  const wchar_t* name_;
  std::optional<std::wstring> saved_;
};

}  // namespace vimo::test
