// Our checks over the values a package's tables hold, as ReadPackage applies them: the
// DefaultDir/FileName long name and its safety, the GUID codes, and ProductVersion ordering.
// The tables themselves are read by libmsi, which is not fuzzed here.
#include <cstdlib>

#include "fuzz/input_parts.h"
#include "msi/package_linux.h"
#include "msi/registry_linux.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vimo::msi::standin;
  auto [a, b] = vimo::fuzz::SplitOnce(vimo::fuzz::AsText(data, size));
  (void)SafeName(LongName(a));
  (void)IsGuid(a);
  int ab = CompareProductVersions(a, b);
  if (ab != -CompareProductVersions(b, a) || CompareProductVersions(a, a) != 0) std::abort();
  return 0;
}
