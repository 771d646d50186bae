#pragma once

#include <QString>

#include <optional>

#include <nlohmann/json.hpp>

namespace corvane {

// What the tunnel host changed outside its own process, so that a run that ended without
// stopping (a crash, a kill) can be undone by the next one.
struct HostState {
  // The desktop proxy settings as they were before the host changed them:
  // {"desktop": "gnome" | "kde", "previous": {...}}. Present from just before the first change
  // until they are restored.
  std::optional<nlohmann::ordered_json> proxy;
  // The kill-switch table may be in place (recorded before it is applied).
  bool killSwitch = false;

  bool empty() const { return !proxy && !killSwitch; }
};

// A small JSON file in the host's state directory, always written whole.
class HostStateFile {
 public:
  explicit HostStateFile(QString path);

  const QString& path() const { return path_; }

  // The recorded state; an absent or unreadable file is an empty state.
  HostState load() const;
  // Writes `state` (an empty state removes the file). Returns false when it cannot be written.
  bool save(const HostState& state) const;

 private:
  QString path_;
};

// Who owns what the state file records: the host that holds this lock, an flock on a small
// file beside the state file, taken before the first change and kept until everything is
// undone. The kernel drops it when its holder ends in any way, so a record nobody holds was
// left by a run that is gone and may be repaired. flock belongs to one open file, so two hosts
// exclude each other whether they live in one process or in two.
class HostOwnerLock {
 public:
  explicit HostOwnerLock(QString path);
  ~HostOwnerLock();
  HostOwnerLock(const HostOwnerLock&) = delete;
  HostOwnerLock& operator=(const HostOwnerLock&) = delete;

  const QString& path() const { return path_; }
  enum class Outcome {
    Held,           // this object holds it now (also when it already did)
    HeldElsewhere,  // another live host holds it
    Unavailable,    // the lock file cannot be made or opened
  };
  Outcome tryAcquire();
  void release();
  bool held() const { return fd_ >= 0; }
  // The process id the current holder wrote into the file; 0 when unknown.
  qint64 holderPid() const;

 private:
  QString path_;
  int fd_ = -1;
};

}  // namespace corvane
