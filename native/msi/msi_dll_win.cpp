#include "msi/msi_dll_win.h"

namespace vimo::msi {

namespace {

template <class F>
void resolve(HMODULE module, const char* name, F& f, DWORD& error) {
  f = reinterpret_cast<F>(reinterpret_cast<void*>(::GetProcAddress(module, name)));
  if (!f && !error) error = ::GetLastError() ? ::GetLastError() : ERROR_PROC_NOT_FOUND;
}

MsiDll load() {
  MsiDll d;
  HMODULE module = ::LoadLibraryExW(L"msi.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (!module) {
    d.error = ::GetLastError() ? ::GetLastError() : ERROR_MOD_NOT_FOUND;
    return d;
  }
  resolve(module, "MsiEnumRelatedProductsW", d.EnumRelatedProducts, d.error);
  resolve(module, "MsiGetProductInfoW", d.GetProductInfo, d.error);
  resolve(module, "MsiOpenDatabaseW", d.OpenDatabase, d.error);
  resolve(module, "MsiDatabaseOpenViewW", d.DatabaseOpenView, d.error);
  resolve(module, "MsiViewExecute", d.ViewExecute, d.error);
  resolve(module, "MsiViewFetch", d.ViewFetch, d.error);
  resolve(module, "MsiRecordGetStringW", d.RecordGetString, d.error);
  resolve(module, "MsiRecordGetInteger", d.RecordGetInteger, d.error);
  resolve(module, "MsiFormatRecordW", d.FormatRecord, d.error);
  resolve(module, "MsiCloseHandle", d.CloseHandle, d.error);
  resolve(module, "MsiGetComponentPathW", d.GetComponentPath, d.error);
  resolve(module, "MsiEnableLogW", d.EnableLog, d.error);
  resolve(module, "MsiSetInternalUI", d.SetInternalUI, d.error);
  resolve(module, "MsiSetExternalUIRecord", d.SetExternalUIRecord, d.error);
  resolve(module, "MsiInstallProductW", d.InstallProduct, d.error);
  resolve(module, "MsiConfigureProductExW", d.ConfigureProduct, d.error);
  return d;
}

}  // namespace

const MsiDll& LoadMsiDll() {
  static const MsiDll dll = load();
  return dll;
}

}  // namespace vimo::msi
