#include "platform/linux/host_state_file.h"

#include "core/api/bounded_json.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace corvane {

using Json = nlohmann::ordered_json;

HostStateFile::HostStateFile(QString path) : path_(std::move(path)) {}

HostState HostStateFile::load() const {
  HostState state;
  QFile file(path_);
  if (!file.open(QIODevice::ReadOnly)) return state;
  const QByteArray data = file.readAll();
  // A damaged or hostile file must not crash the repair: the one bounded parse.
  const std::optional<Json> parsed = parseBoundedJson(data);
  if (!parsed || !parsed->is_object()) return state;
  const Json& root = *parsed;
  if (auto it = root.find("proxy"); it != root.end() && it->is_object()) state.proxy = *it;
  if (auto it = root.find("killSwitch"); it != root.end() && it->is_boolean()) {
    state.killSwitch = it->get<bool>();
  }
  return state;
}

namespace {

// The directory says which settings the user had; nobody else needs to read it.
bool makePrivateDir(const QString& dir) {
  if (!QDir().mkpath(dir)) return false;
  QFile::setPermissions(dir,
                        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  return true;
}

}  // namespace

bool HostStateFile::save(const HostState& state) const {
  if (state.empty()) return !QFileInfo::exists(path_) || QFile::remove(path_);
  if (!makePrivateDir(QFileInfo(path_).absolutePath())) return false;
  Json root = Json::object();
  root["version"] = 1;
  if (state.proxy) root["proxy"] = *state.proxy;
  root["killSwitch"] = state.killSwitch;
  QSaveFile file(path_);
  if (!file.open(QIODevice::WriteOnly)) return false;
  const std::string text = root.dump(2);
  if (file.write(text.data(), static_cast<qint64>(text.size())) < 0) return false;
  return file.commit();
}

HostOwnerLock::HostOwnerLock(QString path) : path_(std::move(path)) {}

HostOwnerLock::~HostOwnerLock() {
  release();
}

HostOwnerLock::Outcome HostOwnerLock::tryAcquire() {
  if (fd_ >= 0) return Outcome::Held;
  if (!makePrivateDir(QFileInfo(path_).absolutePath())) return Outcome::Unavailable;
  // Close-on-exec: the core and helper programs must not carry the lock past this process.
  const int fd = ::open(QFile::encodeName(path_).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return Outcome::Unavailable;
  int r;
  do {
    r = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (r != 0 && errno == EINTR);
  if (r != 0) {
    const int error = errno;
    ::close(fd);
    return error == EWOULDBLOCK ? Outcome::HeldElsewhere : Outcome::Unavailable;
  }
  fd_ = fd;
  // The holder's pid, for messages only: the lock itself is what counts.
  const QByteArray pid = QByteArray::number(static_cast<qint64>(::getpid())) + '\n';
  if (::ftruncate(fd_, 0) == 0) {
    [[maybe_unused]] const ssize_t n = ::pwrite(fd_, pid.constData(), pid.size(), 0);
  }
  return Outcome::Held;
}

void HostOwnerLock::release() {
  if (fd_ < 0) return;
  // The file stays: removing it could let two hosts lock two different files of one name.
  ::flock(fd_, LOCK_UN);
  ::close(fd_);
  fd_ = -1;
}

qint64 HostOwnerLock::holderPid() const {
  QFile file(path_);
  if (!file.open(QIODevice::ReadOnly)) return 0;
  return file.readLine(32).trimmed().toLongLong();
}

}  // namespace corvane
