#include "msi/install.h"

#include "msi/properties.h"
#include "msi/text.h"

namespace vimo::msi {

namespace {
constexpr int kDefaultInstallLevel = 0;
}  // namespace

Result<bool> installMSI(Layer& layer, const std::string& packagePath, const std::string& directory,
                        const std::string& logPath, bool repair, OperationProgressFunc progress, SteadyClock now) {
  auto props = msiProperties(directory, repair);
  if (!props) return Fail(props.error());
  if (auto err = CheckText(packagePath)) return Fail(err);
  return runMSI(layer, logPath, std::move(progress),
                [&] { return layer.InstallProduct(packagePath, *props); }, std::move(now));
}

Result<bool> Uninstall(Layer& layer, const std::string& productCode, const std::string& directory,
                       const std::string& logPath, OperationProgressFunc progress, SteadyClock now) {
  if (productCode.size() != 38 || productCode.front() != '{' || productCode.back() != '}')
    return Fail("invalid product code");
  if (auto err = CheckText(productCode)) return Fail(err);
  auto props = msiProperties(directory, false);
  if (!props) return Fail(props.error());
  return runMSI(layer, logPath, std::move(progress),
                [&] { return layer.ConfigureProduct(productCode, kDefaultInstallLevel, kStateAbsent, *props); },
                std::move(now));
}

}  // namespace vimo::msi
