// The stand-in's reading of a Windows Installer property string (NAME=value ...).
#include "fuzz/input_parts.h"
#include "msi/property_string_linux.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)vimo::msi::standin::ParseProperties(std::string(vimo::fuzz::AsText(data, size)));
  return 0;
}
