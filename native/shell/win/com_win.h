// Small COM helpers for the WebView2 host: event and completion handlers made from lambdas,
// and the runtime's CoTaskMem strings taken as UTF-8.
#pragma once

#include <windows.h>

#include <atomic>
#include <functional>
#include <string>
#include <utility>

#include "base/utf16_win.h"

namespace vimo::shell::win {

// An object implementing the WebView2 handler interface `Iface` whose Invoke forwards to a
// function. The runtime may hold it past the call that registered it, so it is reference counted.
template <class Iface, class... Args>
class Handler final : public Iface {
 public:
  using Fn = std::function<HRESULT(Args...)>;

  // Returned with one reference, which the caller owns.
  static Iface* New(Fn fn) { return new Handler(std::move(fn)); }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    if (riid == __uuidof(IUnknown) || riid == __uuidof(Iface)) {
      *out = static_cast<Iface*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return fn_ ? fn_(args...) : S_OK; }

 private:
  explicit Handler(Fn fn) : fn_(std::move(fn)) {}
  std::atomic<ULONG> refs_{1};
  Fn fn_;
};

// A string the runtime allocated, as UTF-8; frees it.
inline std::string TakeString(LPWSTR text) {
  if (!text) return {};
  std::string utf8 = WideToUtf8(text);
  CoTaskMemFree(text);
  return utf8;
}

}  // namespace vimo::shell::win
