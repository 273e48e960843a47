// The Windows Installer layer of the Windows build: each call forwards to msi.dll, with text
// converted between UTF-8 and UTF-16 at the boundary.
#pragma once

#include "msi/layer.h"
#include "msi/msi_dll_win.h"

namespace vimo::msi {

class WindowsLayer : public Layer {
 public:
  // Every call fails with the load error when msi.dll is unusable.
  explicit WindowsLayer(const MsiDll& dll = LoadMsiDll()) : dll_(dll) {}

  std::uint32_t EnumRelatedProducts(const std::string& upgradeCode, std::uint32_t index, std::string& productCode) override;
  std::uint32_t GetProductInfo(const std::string& productCode, const std::string& property, std::string& value) override;
  std::uint32_t OpenDatabase(const std::string& path, Handle& database) override;
  std::uint32_t DatabaseOpenView(Handle database, const std::string& query, Handle& view) override;
  std::uint32_t ViewExecute(Handle view) override;
  std::uint32_t ViewFetch(Handle view, Handle& record) override;
  std::uint32_t RecordGetString(Handle record, unsigned field, std::string& value) override;
  int RecordGetInteger(Handle record, unsigned field) override;
  std::uint32_t FormatRecord(Handle record, std::string& text) override;
  std::uint32_t CloseHandle(Handle handle) override;
  int GetComponentPath(const std::string& productCode, const std::string& componentId, std::string& path) override;
  std::uint32_t EnableLog(std::uint32_t mode, const std::string& path, std::uint32_t attributes) override;
  int SetInternalUI(int level) override;
  std::uint32_t SetExternalUIRecord(RecordHandler handler, std::uint32_t filter, void* context,
                                    RecordHandler* previous) override;
  std::uint32_t InstallProduct(const std::string& packagePath, const std::string& properties) override;
  std::uint32_t ConfigureProduct(const std::string& productCode, int installLevel, int installState,
                                 const std::string& properties) override;

 private:
  bool usable() const { return dll_.error == 0; }
  const MsiDll& dll_;
};

}  // namespace vimo::msi
