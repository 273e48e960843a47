// Windows shortcut layer: "WScript.Shell" through its automation interface ("CreateShortcut",
// then the shortcut's "TargetPath"). COM state belongs to a thread, so each reader runs a
// thread of its own as a single-threaded apartment and serves every request there; the
// objects are released and COM uninitialised on that thread when the reader goes.
#include <windows.h>
#include <objbase.h>
#include <oleauto.h>

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "platform/shortcuts.h"
#include "platform/system_error_win.h"

namespace vimo::platform {
namespace {

// An owned interface pointer, released on every way out.
template <class T>
class ComRef {
 public:
  ComRef() = default;
  ComRef(const ComRef&) = delete;
  ComRef& operator=(const ComRef&) = delete;
  ~ComRef() {
    if (p_) p_->Release();
  }
  T* get() const { return p_; }
  T** out() { return &p_; }
  void** outVoid() { return reinterpret_cast<void**>(&p_); }

 private:
  T* p_ = nullptr;
};

// A VARIANT cleared (its string freed, its object released) on every way out.
struct Variant {
  VARIANT v;
  Variant() { VariantInit(&v); }
  Variant(const Variant&) = delete;
  Variant& operator=(const Variant&) = delete;
  ~Variant() { VariantClear(&v); }
};

Error ComError(const std::string& what, HRESULT hr) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lx", static_cast<unsigned long>(hr));
  return Error::New(what + ": COM error " + code);
}

Result<DISPID> Member(IDispatch* object, const wchar_t* name) {
  std::wstring copy(name);
  LPOLESTR names[] = {copy.data()};
  DISPID id = DISPID_UNKNOWN;
  HRESULT hr = object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
  if (FAILED(hr)) return Fail(ComError("member " + *NarrowText(copy), hr));
  return id;
}

Result<std::string> ReadTarget(IDispatch* shell, const std::string& path) {
  auto wide = WideText(path);
  if (!wide) return Fail(wide.error());
  auto create = Member(shell, L"CreateShortcut");
  if (!create) return Fail(create.error());
  Variant arg;
  arg.v.vt = VT_BSTR;
  arg.v.bstrVal = SysAllocStringLen(wide->data(), static_cast<UINT>(wide->size()));
  if (!arg.v.bstrVal) return Fail(ComError("CreateShortcut " + path, E_OUTOFMEMORY));
  DISPPARAMS params{&arg.v, nullptr, 1, 0};
  Variant link;
  HRESULT hr = shell->Invoke(*create, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, &link.v, nullptr, nullptr);
  if (FAILED(hr)) return Fail(ComError("CreateShortcut " + path, hr));
  if (link.v.vt != VT_DISPATCH || !link.v.pdispVal) return Fail(Error::New("CreateShortcut " + path + ": no object"));

  auto targetPath = Member(link.v.pdispVal, L"TargetPath");
  if (!targetPath) return Fail(targetPath.error());
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  Variant value;
  hr = link.v.pdispVal->Invoke(*targetPath, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none, &value.v,
                               nullptr, nullptr);
  if (FAILED(hr)) return Fail(ComError("TargetPath of " + path, hr));
  if (value.v.vt != VT_BSTR) return Fail(Error::New("TargetPath of " + path + ": not a string"));
  if (!value.v.bstrVal) return std::string();
  return NarrowText(std::wstring_view(value.v.bstrVal, SysStringLen(value.v.bstrVal)));
}

// "WScript.Shell" and its automation interface, made on the calling (apartment) thread.
Error CreateShell(ComRef<IUnknown>& object, ComRef<IDispatch>& automation) {
  CLSID clsid;
  HRESULT hr = CLSIDFromProgID(L"WScript.Shell", &clsid);
  if (FAILED(hr)) return ComError("WScript.Shell", hr);
  hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER, IID_IUnknown, object.outVoid());
  if (FAILED(hr)) return ComError("create WScript.Shell", hr);
  hr = object.get()->QueryInterface(IID_IDispatch, automation.outVoid());
  if (FAILED(hr)) return ComError("WScript.Shell automation", hr);
  return {};
}

class WinShortcutReader final : public ShortcutReader {
 public:
  WinShortcutReader() : worker_([this] { run(); }) {}
  ~WinShortcutReader() override {
    {
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    wake_.notify_one();
    worker_.join();
  }

  // The set-up error of the apartment thread; empty once the shell object is ready.
  Error ready() { return setUp_.get_future().get(); }

  Result<std::string> target(const std::string& path) override {
    std::promise<Result<std::string>> answer;
    auto result = answer.get_future();
    {
      std::lock_guard lock(mu_);
      tasks_.push_back([&] { answer.set_value(ReadTarget(shell_, path)); });
    }
    wake_.notify_one();
    return result.get();
  }

 private:
  void run() {
    HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (FAILED(hr)) {
      setUp_.set_value(ComError("initialize COM", hr));
      return;
    }
    {
      // Declared in this order, so the automation interface is released before the object.
      ComRef<IUnknown> object;
      ComRef<IDispatch> automation;
      Error err = CreateShell(object, automation);
      shell_ = automation.get();
      setUp_.set_value(err);
      if (!err) serve();
      shell_ = nullptr;
    }
    CoUninitialize();
  }

  void serve() {
    std::unique_lock lock(mu_);
    for (;;) {
      wake_.wait(lock, [this] { return stop_ || !tasks_.empty(); });
      if (tasks_.empty()) return;
      auto task = std::move(tasks_.front());
      tasks_.pop_front();
      lock.unlock();
      task();
      lock.lock();
    }
  }

  std::mutex mu_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  bool stop_ = false;
  IDispatch* shell_ = nullptr;  // used on the worker only
  std::promise<Error> setUp_;
  std::thread worker_;  // last: starts once everything above exists
};

class WinShell final : public ShortcutShell {
 public:
  Result<std::unique_ptr<ShortcutReader>> open() override {
    auto reader = std::make_unique<WinShortcutReader>();
    if (Error err = reader->ready()) return Fail(err);
    return reader;
  }
};

}  // namespace

ShortcutShell& HostShortcutShell() {
  static WinShell shell;
  return shell;
}

}  // namespace vimo::platform
