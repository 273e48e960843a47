// The Windows Installer layer of this build: msi.dll on Windows, the stand-in on Linux.
#pragma once

#include <memory>
#include <string>

#include "msi/layer.h"

namespace vimo::msi {

// `localAppData` roots the stand-in's per-user registry; Windows keeps its own.
std::unique_ptr<Layer> NewSystemLayer(const std::string& localAppData);

}  // namespace vimo::msi
