// A read-only .msi database: whole-table queries into records, and the extraction of an
// embedded cabinet. The package is parsed only by its own package reader process.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/error.h"
#include "msi/record_linux.h"

namespace vimo::msi::standin {

class PackageReader;

class Database {
 public:
  // Fails with "open package <path>: <cause>" for a missing, unreadable or non-MSI file,
  // and for a reader that fails on it.
  static Result<std::shared_ptr<Database>> Open(const std::string& path);
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // Every row of `sql`, integer columns as integers and the rest as strings.
  Result<std::vector<Record>> query(const std::string& sql) const;
  // The names of the tables present.
  Result<std::set<std::string>> tables() const;

  // Extracts the embedded cabinet stream `name` into `directory`. `destinations` maps the
  // entries wanted to plain file names of our choosing there; other entries are skipped.
  using Destinations = std::map<std::string, std::string>;
  Error extractCabinet(const std::string& name, const std::string& directory, const Destinations& destinations) const;

  // Whether the reader died, hung or sent garbage: the package cannot be read at all.
  bool broken() const;

 private:
  explicit Database(std::unique_ptr<PackageReader> reader);
  std::unique_ptr<PackageReader> reader_;
};

}  // namespace vimo::msi::standin
