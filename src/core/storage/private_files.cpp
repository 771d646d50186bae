#include "core/storage/private_files.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace corvane {
namespace {

constexpr auto kPrivateFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
constexpr auto kOwnerBits =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
constexpr auto kOthersBits = QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                             QFileDevice::ExeGroup | QFileDevice::ReadOther |
                             QFileDevice::WriteOther | QFileDevice::ExeOther;

// Takes the group's and others' bits away; the owner's stay as they are (a folder keeps its
// search bit, a program its execute bit).
void tightenOne(const QFileInfo& info) {
  if (info.isSymLink() || !info.exists()) return;
  const QFileDevice::Permissions current = info.permissions();
  if (!(current & kOthersBits)) return;
  QFile::setPermissions(info.filePath(), current & kOwnerBits);
}

}  // namespace

bool makePrivateDir(const QString& dir) {
  if (dir.isEmpty() || !QDir().mkpath(dir)) return false;
  tightenOne(QFileInfo(dir));
  return true;
}

void tightenPrivateTree(const QString& path) {
  const QFileInfo root(path);
  if (root.isSymLink() || !root.exists()) return;
  tightenOne(root);
  if (!root.isDir()) return;
  QDirIterator it(path, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    it.next();
    tightenOne(it.fileInfo());
  }
}

void ensurePrivateFile(const QString& path) {
  if (path.isEmpty()) return;
  const QFileInfo info(path);
  makePrivateDir(info.absolutePath());
  if (!info.exists()) {
    QFile file(path);
    // Created with the owner's bits only, never readable by others for a moment.
    if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly, kPrivateFile)) file.close();
  }
  tightenOne(QFileInfo(path));
}

void tightenClientDirectories() {
  const QString organisation = QCoreApplication::organizationName();
  for (const auto location : {QStandardPaths::AppDataLocation, QStandardPaths::AppLocalDataLocation,
                              QStandardPaths::CacheLocation}) {
    const QString dir = QStandardPaths::writableLocation(location);
    if (dir.isEmpty()) continue;
    // <base>/<organisation>/<application>: the organisation's folder is the client's as well.
    const QDir parent = QFileInfo(dir).dir();
    if (!organisation.isEmpty() && parent.dirName() == organisation) {
      tightenOne(QFileInfo(parent.absolutePath()));
    }
    tightenPrivateTree(dir);
  }
}

}  // namespace corvane
