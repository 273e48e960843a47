// A scripted Windows Installer layer for the cases a real installation cannot produce on
// demand: enumeration order and failures, missing properties, result codes of Windows only.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "msi/layer.h"

namespace vimo::msi::test {

class FakeLayer : public Layer {
 public:
  using Field = std::variant<std::monostate, int, std::string>;

  // Related products in enumeration order; enumeration at `failAt` gives `failCode`.
  std::vector<std::string> related;
  std::uint32_t failAt = UINT32_MAX, failCode = 0;
  std::map<std::string, std::map<std::string, std::string>> products;  // code -> property -> value
  // Cached package path -> rows of (FileName, ComponentId).
  std::map<std::string, std::vector<std::pair<std::string, std::string>>> packages;
  std::map<std::string, std::pair<int, std::string>> componentPaths;  // ComponentId -> (state, path)

  std::uint32_t enableLogResult = 0, externalUIResult = 0;
  std::function<std::uint32_t()> onInstall = [] { return 0u; };
  std::vector<std::string> journal;  // the session calls, in order
  std::vector<std::string> installedWith;  // property strings given to install or configure
  int open = 0;                       // handles not yet closed

  // A record to hand to the handler; field 0 first.
  Handle record(std::vector<Field> fields);
  // Calls the registered handler as Windows Installer would.
  int deliver(std::uint32_t type, std::vector<Field> fields);

  std::uint32_t EnumRelatedProducts(const std::string& upgradeCode, std::uint32_t index, std::string& code) override;
  std::uint32_t GetProductInfo(const std::string& code, const std::string& property, std::string& value) override;
  std::uint32_t OpenDatabase(const std::string& path, Handle& database) override;
  std::uint32_t DatabaseOpenView(Handle database, const std::string& query, Handle& view) override;
  std::uint32_t ViewExecute(Handle view) override;
  std::uint32_t ViewFetch(Handle view, Handle& record) override;
  std::uint32_t RecordGetString(Handle record, unsigned field, std::string& value) override;
  int RecordGetInteger(Handle record, unsigned field) override;
  std::uint32_t FormatRecord(Handle record, std::string& text) override;
  std::uint32_t CloseHandle(Handle handle) override;
  int GetComponentPath(const std::string& code, const std::string& componentId, std::string& path) override;
  std::uint32_t EnableLog(std::uint32_t mode, const std::string& path, std::uint32_t attributes) override;
  int SetInternalUI(int level) override;
  std::uint32_t SetExternalUIRecord(RecordHandler handler, std::uint32_t filter, void* context,
                                    RecordHandler* previous) override;
  std::uint32_t InstallProduct(const std::string& packagePath, const std::string& properties) override;
  std::uint32_t ConfigureProduct(const std::string& code, int level, int state, const std::string& properties) override;

 private:
  Handle add();
  Handle next_ = 100;
  std::map<Handle, std::vector<Field>> records_;
  std::map<Handle, std::string> databases_;
  std::map<Handle, std::pair<std::string, std::size_t>> views_;  // package, next row
  int uiLevel_ = 5;
  RecordHandler handler_ = nullptr;
};

}  // namespace vimo::msi::test
