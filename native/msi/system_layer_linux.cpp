#include "msi/layer_linux.h"
#include "msi/system_layer.h"

namespace vimo::msi {

std::unique_ptr<Layer> NewSystemLayer(const std::string& localAppData) {
  return std::make_unique<standin::LinuxLayer>(localAppData);
}

}  // namespace vimo::msi
