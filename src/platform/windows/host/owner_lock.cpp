#include "platform/windows/host/owner_lock.h"

#include <windows.h>

#include <system_error>

namespace corvane::winhost {

OwnerLock::Outcome OwnerLock::tryAcquire() {
  if (handle_) return Outcome::Held;
  std::error_code ec;
  std::filesystem::create_directories(path_.parent_path(), ec);
  if (ec) return Outcome::Unavailable;
  // No sharing at all: a second open fails while this one lives. Not inherited by the core.
  HANDLE h = CreateFileW(path_.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    return GetLastError() == ERROR_SHARING_VIOLATION ? Outcome::HeldElsewhere
                                                     : Outcome::Unavailable;
  }
  handle_ = h;
  return Outcome::Held;
}

void OwnerLock::release() {
  if (!handle_) return;
  CloseHandle(handle_);
  handle_ = nullptr;
}

}  // namespace corvane::winhost
