#include "core/security/core_integrity.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>

namespace corvane {

QString bundledCorePath(const QString& executablePath) {
  const QString dir = QFileInfo(executablePath).absolutePath();
#ifdef Q_OS_WIN
  return dir + QStringLiteral("/xray.exe");
#else
  return dir + QStringLiteral("/xray");
#endif
}

QString expectedCoreSha256() { return QStringLiteral(CORVANE_CORE_SHA256); }

bool verifyCoreIntegrity(const QString& executablePath, const QString& expectedSha256) {
  if (executablePath.isEmpty()) return false;
  const QString path = bundledCorePath(executablePath);
  if (!QFileInfo::exists(path)) return true;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return false;
  QCryptographicHash hash(QCryptographicHash::Sha256);
  if (!hash.addData(&file)) return false;
  const QString actual = QString::fromLatin1(hash.result().toHex());
  return !expectedSha256.isEmpty() &&
         actual.compare(expectedSha256.trimmed(), Qt::CaseInsensitive) == 0;
}

}  // namespace corvane
