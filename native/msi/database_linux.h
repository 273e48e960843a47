// A read-only .msi database opened with libmsi: whole-table queries into records, and the
// extraction of an embedded cabinet with libgcab. Every call holds the library mutex.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/error.h"
#include "msi/record_linux.h"

typedef struct _LibmsiDatabase LibmsiDatabase;

namespace vimo::msi::standin {

class Database {
 public:
  // Fails with "open package <path>: <cause>" for a missing, unreadable or non-MSI file.
  static Result<std::shared_ptr<Database>> Open(const std::string& path);
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // Every row of `sql`, integer columns as integers and the rest as strings.
  Result<std::vector<Record>> query(const std::string& sql) const;
  // The names of the tables present.
  Result<std::set<std::string>> tables() const;

  // Extracts the embedded cabinet stream `name`, streamed, into `directory`. `destination`
  // maps each entry's name to a plain file name of our choosing there, or none to skip it.
  using Destination = std::function<std::optional<std::string>(const std::string& entry)>;
  Error extractCabinet(const std::string& name, const std::string& directory, const Destination& destination) const;

 private:
  explicit Database(LibmsiDatabase* db) : db_(db) {}
  LibmsiDatabase* db_;
};

}  // namespace vimo::msi::standin
