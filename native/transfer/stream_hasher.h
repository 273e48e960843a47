// SHA-256 of a download computed beside it: the bytes already in the file are read once, then
// every block written is handed over through a small bounded ring, so the digest is known when
// the last byte is written and the file need not be read again. The writer reads into the
// ring's own blocks, so nothing is copied on the way. Memory stays flat; the writer waits only
// when hashing is slower than the network.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/sha256.h"

namespace vimo::transfer {

class StreamHasher {
 public:
  // Starts by hashing the first `existing` bytes of the file at `path`; an end of `ctx` stops
  // that and is what `finish` then returns.
  StreamHasher(const Context& ctx, std::string path, std::int64_t existing);
  // Stops hashing and waits for the hashing thread.
  ~StreamHasher();
  StreamHasher(const StreamHasher&) = delete;
  StreamHasher& operator=(const StreamHasher&) = delete;

  static constexpr std::size_t kBlockSize = 131072;

  // The block to put the next bytes of the resource in (kBlockSize bytes); waits while every
  // block is still to be hashed. After a failure to read the existing bytes, a block that is
  // never hashed (finish reports the failure).
  char* block();
  // Hands over the first `len` bytes of the block `block` returned last.
  void submit(std::size_t len);
  // Waits for every byte fed and returns the digest (64 lower-case hexadecimal digits), or why
  // the existing bytes could not be read.
  Result<std::string> finish();

 private:
  void run();
  Error hashExisting();

  static constexpr std::size_t kSlots = 8;

  const Context ctx_;
  const std::string path_;
  const std::int64_t existing_;
  std::unique_ptr<Sha256> hash_ = Sha256::New();

  std::mutex mu_;
  std::condition_variable cv_;
  // The slots' blocks one after the other. The slot after the filled ones belongs to the writer
  // between block() and submit(); the hashing thread only reads the filled ones.
  std::vector<char> blocks_ = std::vector<char>(kSlots * kBlockSize);
  std::size_t lengths_[kSlots] = {};
  std::vector<char> spare_;  // handed out once hashing has stopped
  std::size_t head_ = 0;  // next slot to hash
  std::size_t count_ = 0;  // slots filled and not yet hashed
  bool ended_ = false;     // no more feeds: finish or destruction
  bool stopping_ = false;  // destruction: drop what is left
  bool done_ = false;      // the thread has hashed everything it will
  Error error_;
  std::thread thread_;  // last: starts once everything it uses exists
};

}  // namespace vimo::transfer
