// msi.dll, loaded once from the Windows system directory only: the maintenance copy runs from
// a user-writable folder, so a msi.dll planted beside it must never be the one that loads.
#pragma once

#include <windows.h>
#include <msi.h>
#include <msiquery.h>

namespace vimo::msi {

// The functions the layer calls; all present when `error` is 0.
struct MsiDll {
  DWORD error = 0;  // why msi.dll or one of its functions could not be loaded
  decltype(&::MsiEnumRelatedProductsW) EnumRelatedProducts = nullptr;
  decltype(&::MsiGetProductInfoW) GetProductInfo = nullptr;
  decltype(&::MsiOpenDatabaseW) OpenDatabase = nullptr;
  decltype(&::MsiDatabaseOpenViewW) DatabaseOpenView = nullptr;
  decltype(&::MsiViewExecute) ViewExecute = nullptr;
  decltype(&::MsiViewFetch) ViewFetch = nullptr;
  decltype(&::MsiRecordGetStringW) RecordGetString = nullptr;
  decltype(&::MsiRecordGetInteger) RecordGetInteger = nullptr;
  decltype(&::MsiFormatRecordW) FormatRecord = nullptr;
  decltype(&::MsiCloseHandle) CloseHandle = nullptr;
  decltype(&::MsiGetComponentPathW) GetComponentPath = nullptr;
  decltype(&::MsiEnableLogW) EnableLog = nullptr;
  decltype(&::MsiSetInternalUI) SetInternalUI = nullptr;
  decltype(&::MsiSetExternalUIRecord) SetExternalUIRecord = nullptr;
  decltype(&::MsiInstallProductW) InstallProduct = nullptr;
  decltype(&::MsiConfigureProductExW) ConfigureProduct = nullptr;
};

// Loads on first use; the module stays loaded for the life of the process.
const MsiDll& LoadMsiDll();

}  // namespace vimo::msi
