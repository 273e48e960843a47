// Small COM helpers for the WebView2 host: IUnknown for our own objects, event and completion
// handlers made from lambdas, and the runtime's CoTaskMem strings taken as UTF-8.
#pragma once

#include <windows.h>

#include <atomic>
#include <functional>
#include <string>
#include <utility>

#include "base/utf16_win.h"

namespace vimo::shell::win {

// IUnknown for a heap object of ours implementing the COM interface `Iface`: reference counted,
// since whoever we hand it to may hold it past the call, and answering to IUnknown, `Iface` and
// the interfaces `Bases` that `Iface` derives from. Made with `new`, the maker owning the first
// reference; the last Release deletes it as the `Self` it is.
template <class Self, class Iface, class... Bases>
class ComObject : public Iface {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    if (riid == __uuidof(IUnknown) || riid == __uuidof(Iface) || ((riid == __uuidof(Bases)) || ...)) {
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
    if (n == 0) delete static_cast<Self*>(this);
    return n;
  }

 private:
  std::atomic<ULONG> refs_{1};
};

// An object implementing the WebView2 handler interface `Iface` whose Invoke forwards to a
// function.
template <class Iface, class... Args>
class Handler final : public ComObject<Handler<Iface, Args...>, Iface> {
 public:
  using Fn = std::function<HRESULT(Args...)>;

  // Returned with one reference, which the caller owns.
  static Iface* New(Fn fn) { return new Handler(std::move(fn)); }

  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return fn_ ? fn_(args...) : S_OK; }

 private:
  explicit Handler(Fn fn) : fn_(std::move(fn)) {}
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
