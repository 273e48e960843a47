/*
 * A thread of its own feeds the hash, first from the file and then from the ring, since the digest
 * depends on byte order. The writer alternates block and submit, then calls finish once. mu_
 * guards the ring's counters and the flags; both sides wait on the one cv_, hence notify_all.
 */
#include "transfer/stream_hasher.h"

#include <algorithm>

#include "transfer/local_file.h"

namespace vimo::transfer {

StreamHasher::StreamHasher(const Context& ctx, std::string path, std::int64_t existing)
    : ctx_(ctx), path_(std::move(path)), existing_(existing), thread_([this] { run(); }) {}

StreamHasher::~StreamHasher() {
  {
    std::lock_guard lock(mu_);
    ended_ = stopping_ = true;
  }
  cv_.notify_all();
  thread_.join();
}

char* StreamHasher::block() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [this] { return count_ < kSlots || done_; });
  if (done_) {
    spare_.resize(kBlockSize);
    return spare_.data();
  }
  // The first free slot, wrapping round: head_ 6 and count_ 3 give slot 1.
  return blocks_.data() + (head_ + count_) % kSlots * kBlockSize;
}

void StreamHasher::submit(std::size_t len) {
  {
    std::lock_guard lock(mu_);
    if (done_) return;  // the existing bytes failed; finish reports it
    lengths_[(head_ + count_) % kSlots] = len;
    ++count_;
  }
  cv_.notify_all();
}

Result<std::string> StreamHasher::finish() {
  {
    std::lock_guard lock(mu_);
    ended_ = true;
  }
  cv_.notify_all();
  std::unique_lock lock(mu_);
  cv_.wait(lock, [this] { return done_; });
  if (error_) return Fail(error_);
  return ToHex(hash_->finish());
}

Error StreamHasher::hashExisting() {
  if (existing_ <= 0) return {};
  auto file = LocalFile::OpenForRead(path_);
  if (!file) return file.error();
  std::vector<char> block(kBlockSize);
  std::int64_t left = existing_;
  while (left > 0) {
    {
      std::lock_guard lock(mu_);
      if (stopping_) return {};
    }
    if (auto err = ctx_.err()) return err;
    auto n = (*file)->read(block.data(), static_cast<std::size_t>(std::min<std::int64_t>(left, kBlockSize)));
    if (!n) return n.error();
    if (*n == 0) return Error::New("file shorter than its resume offset");
    hash_->update(block.data(), *n);
    left -= static_cast<std::int64_t>(*n);
  }
  return {};
}

void StreamHasher::run() {
  Error err = hashExisting();
  std::unique_lock lock(mu_);
  if (err) {
    error_ = err;
    done_ = true;
    lock.unlock();
    cv_.notify_all();
    return;
  }
  for (;;) {
    cv_.wait(lock, [this] { return count_ > 0 || ended_; });
    // After finish the filled slots are still hashed and only an empty ring ends the loop;
    // destruction ends it at once.
    if (stopping_ || count_ == 0) break;
    const char* slot = blocks_.data() + head_ * kBlockSize;
    const std::size_t len = lengths_[head_];
    // Hashing runs unlocked so the writer can fill other slots. This one stays counted until
    // count_ drops, so block cannot hand it out.
    lock.unlock();
    hash_->update(slot, len);
    lock.lock();
    head_ = (head_ + 1) % kSlots;
    --count_;
    cv_.notify_all();
  }
  done_ = true;
  lock.unlock();
  cv_.notify_all();
}

}  // namespace vimo::transfer
