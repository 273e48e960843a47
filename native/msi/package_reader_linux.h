// The package reader: a process of its own that parses .msi bytes with libmsi and libgcab,
// so that a hostile package can crash only the reader. This side starts it, talks to it in
// frames with a time limit on every answer, and kills and waits for it when done.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include "base/error.h"

namespace vimo::msi::standin {

// The reader is this same executable started again with this first argument; a function
// run at load time serves it before main, so every program with the stand-in has it.
inline constexpr const char* kPackageReaderArgument = "--vimo-package-reader";

class PackageReader {
 public:
  // Starts the reader on `package` and waits until it has opened the package. Fails with
  // the reader's own reason (a missing or non-MSI file) or with how the reader failed.
  static Result<std::unique_ptr<PackageReader>> Start(const std::string& package);
  // Kills the reader and waits for it.
  ~PackageReader();
  PackageReader(const PackageReader&) = delete;
  PackageReader& operator=(const PackageReader&) = delete;

  // Sends one request and gives the payload of the answer, or the reader's failure message.
  // A reader that dies, sends garbage or passes `limit` is killed; this and every later
  // call then fail with the cause, e.g. "the package reader ended by signal 11".
  Result<std::string> call(const std::string& request, std::chrono::milliseconds limit);
  // Whether the reader failed as above.
  bool broken() const;
  // Ends the reader for an answer that does not decode, and gives that failure.
  Error reject();

 private:
  PackageReader(pid_t pid, int fd) : pid_(pid), fd_(fd) {}
  // Waits for one frame until `deadline`, which is `limit` from the request; on failure the
  // reader is ended.
  Result<std::string> receive(std::chrono::steady_clock::time_point deadline, std::chrono::milliseconds limit);
  // The payload of a reply frame, or the reader's message; a malformed one ends the reader.
  Result<std::string> reply(const std::string& frame);
  Error send(const std::string& frame, std::chrono::steady_clock::time_point deadline);
  // Kills the reader if still running, reaps it, and remembers `why` (or how it ended).
  Error end(const std::string& why);

  mutable std::mutex mu_;  // one conversation at a time
  pid_t pid_;
  int fd_;
  bool reaped_ = false;
  Error failure_;
};

// The reader's side: serves requests on `fd` for `package` until the other end closes.
int ServePackageReader(int fd, const char* package);

}  // namespace vimo::msi::standin
