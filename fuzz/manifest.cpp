// The release manifest as the update service's /config answer: decoded, validated, printed.
#include "fuzz/input_parts.h"
#include "setup/manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto manifest = vimo::setup::DecodeManifest(vimo::fuzz::AsText(data, size));
  if (!manifest || !*manifest) return 0;
  (void)(*manifest)->Validate();
  // Strings come from the decoder, so they are valid UTF-8 and dump cannot throw.
  (void)vimo::setup::ToJson(**manifest).dump();
  return 0;
}
