#pragma once

#include <filesystem>

namespace corvane::winhost {

// Who owns what the state file records: the host that holds this file open without sharing,
// from before its first change until everything is undone. Windows closes the handle when its
// holder ends in any way, so a record nobody holds was left by a run that is gone and may be
// repaired; while another live host (the client, or corvanectl's tunnel) holds it, its record
// is left alone.
class OwnerLock {
 public:
  explicit OwnerLock(std::filesystem::path path) : path_(std::move(path)) {}
  ~OwnerLock() { release(); }
  OwnerLock(const OwnerLock&) = delete;
  OwnerLock& operator=(const OwnerLock&) = delete;

  enum class Outcome { Held, HeldElsewhere, Unavailable };
  Outcome tryAcquire();
  void release();
  bool held() const { return handle_ != nullptr; }

 private:
  std::filesystem::path path_;
  void* handle_ = nullptr;
};

}  // namespace corvane::winhost
