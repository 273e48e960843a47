// The stand-in's file changes of one session, undone together when the session fails: every
// replaced or removed file is kept aside until the commit, so nothing is left half installed.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"

namespace vimo::msi::standin {

class FileTransaction {
 public:
  FileTransaction() = default;
  FileTransaction(const FileTransaction&) = delete;
  FileTransaction& operator=(const FileTransaction&) = delete;
  // Rolls back unless committed.
  ~FileTransaction();

  // Copies `source` to `dest`, creating its folders; executable gets mode 0755, else 0644.
  Error place(const std::string& source, const std::string& dest, bool executable);
  // Removes `dest` when it exists.
  Error remove(const std::string& dest);
  // Keeps the changes: drops the kept files and the folders left empty up to `stopAt`.
  void commit(const std::string& stopAt);
  void rollback();

 private:
  struct Change {
    std::string dest;
    std::string kept;  // where the previous file waits; "" when there was none
    bool placed;
  };
  Error keepAside(const std::string& dest, std::string& kept);
  std::vector<Change> changes_;
  std::vector<std::string> createdDirs_;
  bool done_ = false;
};

}  // namespace vimo::msi::standin
