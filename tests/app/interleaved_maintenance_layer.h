// A host maintenance layer that lets a test put another start in the middle of this one:
// right after this start has made its run directory, before it marks the directory as in use
// and copies into it, `between` runs once. Everything else is the host's own.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/maintenance_copy.h"

namespace vimo::test {

class InterleavedMaintenanceLayer final : public app::MaintenanceLayer {
 public:
  InterleavedMaintenanceLayer(std::unique_ptr<app::MaintenanceLayer> host, std::function<void()> between)
      : host_(std::move(host)), between_(std::move(between)) {}

  const platform::PathStyle& paths() const override { return host_->paths(); }
  Error makeDirectory(const std::string& path) override { return host_->makeDirectory(path); }
  Result<std::unique_ptr<app::CacheLock>> lockCache(const std::string& runtimeDir, CacheUse use) override {
    return host_->lockCache(runtimeDir, use);
  }
  Result<std::vector<Entry>> list(const std::string& directory) override { return host_->list(directory); }
  Error removeCopy(const std::string& path) override { return host_->removeCopy(path); }
  Error removeDirectory(const std::string& path) override { return host_->removeDirectory(path); }
  Result<std::string> makeRunDirectory(const std::string& parent, const std::string& prefix) override {
    auto made = host_->makeRunDirectory(parent, prefix);
    if (made && between_) std::exchange(between_, {})();
    return made;
  }
  Error lockRunDirectory(const std::string& path) override { return host_->lockRunDirectory(path); }
  Result<std::string> executablePath() override { return host_->executablePath(); }
  Result<std::unique_ptr<app::ReadableFile>> openRead(const std::string& path) override { return host_->openRead(path); }
  Result<std::unique_ptr<app::WritableFile>> createExclusive(const std::string& path) override {
    return host_->createExclusive(path);
  }
  Error startDetached(const std::string& program, const std::vector<std::string>& arguments) override {
    return host_->startDetached(program, arguments);
  }

 private:
  std::unique_ptr<app::MaintenanceLayer> host_;
  std::function<void()> between_;
};

}  // namespace vimo::test
