#include "support/temp_dir.h"

#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "base/path_text.h"

namespace vimo::test {

namespace {

// The name holds a blank and a letter outside ASCII, so every test that works in a temporary
// folder also proves that such paths reach the system intact.
constexpr const char* kPrefix = "vimo test \xc3\xa9-";

}  // namespace

// create_directory fails on a name that exists, so a fresh random name is ours alone;
// no mkdtemp, which the Windows build lacks.
TempDir::TempDir() {
  std::random_device seed;
  std::mt19937_64 random(seed());
  auto base = std::filesystem::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto candidate = base / PathFromUtf8(kPrefix + std::to_string(random() % 1000000000000ull));
    std::error_code ec;
    if (std::filesystem::create_directory(candidate, ec)) {
      path_ = candidate;
      return;
    }
    if (ec) throw std::runtime_error("cannot create a temporary folder: " + ec.message());
  }
  throw std::runtime_error("cannot create a temporary folder");
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string TempDir::utf8() const { return PathToUtf8(path_); }

std::string TempDir::file(const std::string& name) const { return PathToUtf8(path_ / PathFromUtf8(name)); }

void WriteFile(const std::string& path, const std::string& data) {
  std::ofstream out(PathFromUtf8(path), std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(PathFromUtf8(path), std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace vimo::test
