#include "msi/layer_win.h"
#include "msi/system_layer.h"

namespace vimo::msi {

std::unique_ptr<Layer> NewSystemLayer(const std::string&) { return std::make_unique<WindowsLayer>(); }

}  // namespace vimo::msi
