#include "msi/layer_win.h"

#include <atomic>
#include <cwchar>
#include <optional>
#include <vector>

#include "base/utf16_win.h"

namespace vimo::msi {

namespace {

constexpr DWORD kStringUnits = 32768;
constexpr DWORD kProductCodeUnits = 39;
constexpr int kNoChange = 0;  // INSTALLUILEVEL_NOCHANGE

static_assert(sizeof(MSIHANDLE) == sizeof(Handle));

// Text with a NUL cannot cross to a W function whole, so it never crosses at all.
std::optional<std::wstring> wide(const std::string& s) {
  if (s.find('\0') != std::string::npos) return std::nullopt;
  return Utf8ToWide(s);
}

// Calls `read`(buffer, length) with a buffer of `units` and keeps its text up to the first zero.
template <class Read>
UINT readText(DWORD units, std::string& out, Read read) {
  std::vector<wchar_t> buf(units, L'\0');
  DWORD length = units;
  UINT rc = read(buf.data(), &length);
  if (rc == ERROR_SUCCESS) out = WideToUtf8(std::wstring_view(buf.data(), ::wcsnlen(buf.data(), units)));
  return rc;
}

// The handler msi.dll calls is this plain function; it forwards to the one registered through
// the layer. Both the registration in msi.dll and this slot are process-wide.
std::atomic<RecordHandler> registered{nullptr};

INT WINAPI forwardRecord(LPVOID context, UINT message, MSIHANDLE record) {
  RecordHandler handler = registered.load();
  return handler ? handler(context, message, record) : 0;
}

}  // namespace

std::uint32_t WindowsLayer::EnumRelatedProducts(const std::string& upgradeCode, std::uint32_t index,
                                                std::string& productCode) {
  if (!usable()) return dll_.error;
  auto code = wide(upgradeCode);
  if (!code) return kInvalidParameter;
  return readText(kProductCodeUnits, productCode, [&](wchar_t* buf, DWORD*) {
    return dll_.EnumRelatedProducts(code->c_str(), 0, index, buf);
  });
}

std::uint32_t WindowsLayer::GetProductInfo(const std::string& productCode, const std::string& property,
                                           std::string& value) {
  if (!usable()) return dll_.error;
  auto code = wide(productCode), name = wide(property);
  if (!code || !name) return kInvalidParameter;
  return readText(kStringUnits, value, [&](wchar_t* buf, DWORD* length) {
    return dll_.GetProductInfo(code->c_str(), name->c_str(), buf, length);
  });
}

std::uint32_t WindowsLayer::OpenDatabase(const std::string& path, Handle& database) {
  if (!usable()) return dll_.error;
  auto p = wide(path);
  if (!p) return kInvalidParameter;
  MSIHANDLE h = 0;
  UINT rc = dll_.OpenDatabase(p->c_str(), MSIDBOPEN_READONLY, &h);
  if (rc == ERROR_SUCCESS) database = h;
  return rc;
}

std::uint32_t WindowsLayer::DatabaseOpenView(Handle database, const std::string& query, Handle& view) {
  if (!usable()) return dll_.error;
  auto q = wide(query);
  if (!q) return kInvalidParameter;
  MSIHANDLE h = 0;
  UINT rc = dll_.DatabaseOpenView(database, q->c_str(), &h);
  if (rc == ERROR_SUCCESS) view = h;
  return rc;
}

std::uint32_t WindowsLayer::ViewExecute(Handle view) {
  if (!usable()) return dll_.error;
  return dll_.ViewExecute(view, 0);
}

std::uint32_t WindowsLayer::ViewFetch(Handle view, Handle& record) {
  if (!usable()) return dll_.error;
  MSIHANDLE h = 0;
  UINT rc = dll_.ViewFetch(view, &h);
  if (rc == ERROR_SUCCESS) record = h;
  return rc;
}

std::uint32_t WindowsLayer::RecordGetString(Handle record, unsigned field, std::string& value) {
  if (!usable()) return dll_.error;
  return readText(kStringUnits, value, [&](wchar_t* buf, DWORD* length) {
    return dll_.RecordGetString(record, field, buf, length);
  });
}

int WindowsLayer::RecordGetInteger(Handle record, unsigned field) {
  if (!usable()) return kNullInteger;
  return dll_.RecordGetInteger(record, field);
}

std::uint32_t WindowsLayer::FormatRecord(Handle record, std::string& text) {
  if (!usable()) return dll_.error;
  return readText(kStringUnits, text, [&](wchar_t* buf, DWORD* length) {
    return dll_.FormatRecord(0, record, buf, length);
  });
}

std::uint32_t WindowsLayer::CloseHandle(Handle handle) {
  if (!usable()) return dll_.error;
  return dll_.CloseHandle(handle);
}

int WindowsLayer::GetComponentPath(const std::string& productCode, const std::string& componentId,
                                   std::string& path) {
  if (!usable()) return kStateUnknown;
  auto code = wide(productCode), component = wide(componentId);
  if (!code || !component) return kStateInvalidArg;
  INSTALLSTATE state = INSTALLSTATE_UNKNOWN;
  readText(kStringUnits, path, [&](wchar_t* buf, DWORD* length) {
    state = dll_.GetComponentPath(code->c_str(), component->c_str(), buf, length);
    return ERROR_SUCCESS;
  });
  return state;
}

std::uint32_t WindowsLayer::EnableLog(std::uint32_t mode, const std::string& path, std::uint32_t attributes) {
  if (!usable()) return dll_.error;
  auto p = wide(path);
  if (!p) return kInvalidParameter;
  return dll_.EnableLog(mode, p->empty() ? nullptr : p->c_str(), attributes);
}

int WindowsLayer::SetInternalUI(int level) {
  if (!usable()) return kNoChange;
  return dll_.SetInternalUI(static_cast<INSTALLUILEVEL>(level), nullptr);
}

std::uint32_t WindowsLayer::SetExternalUIRecord(RecordHandler handler, std::uint32_t filter, void* context,
                                                RecordHandler* previous) {
  if (!usable()) return dll_.error;
  // Published before msi.dll can call it, and withdrawn only once msi.dll has let it go.
  RecordHandler before = handler ? registered.exchange(handler) : registered.load();
  UINT rc = dll_.SetExternalUIRecord(handler ? forwardRecord : nullptr, filter, context, nullptr);
  if (rc != ERROR_SUCCESS) {
    if (handler) registered.store(before);
    return rc;
  }
  if (!handler) registered.store(nullptr);
  if (previous) *previous = before;
  return rc;
}

std::uint32_t WindowsLayer::InstallProduct(const std::string& packagePath, const std::string& properties) {
  if (!usable()) return dll_.error;
  auto package = wide(packagePath), props = wide(properties);
  if (!package || !props) return kInvalidParameter;
  return dll_.InstallProduct(package->c_str(), props->c_str());
}

std::uint32_t WindowsLayer::ConfigureProduct(const std::string& productCode, int installLevel, int installState,
                                             const std::string& properties) {
  if (!usable()) return dll_.error;
  auto code = wide(productCode), props = wide(properties);
  if (!code || !props) return kInvalidParameter;
  return dll_.ConfigureProduct(code->c_str(), installLevel, static_cast<INSTALLSTATE>(installState), props->c_str());
}

}  // namespace vimo::msi
