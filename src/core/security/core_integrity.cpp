#include "core/security/core_integrity.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>

#include <memory>
#include <optional>

#ifndef Q_OS_WIN
#include <openssl/evp.h>
#endif

namespace corvane {
namespace {

// The SHA-256 of the whole file, or none when it cannot be read. The core runs to tens of
// megabytes and is checked at every connect: Qt 6.4's portable SHA-256 takes a quarter of a
// second for 15 MB here, libcrypto's (with the processor's SHA instructions) a tenth of that.
std::optional<QByteArray> sha256Of(QFile& file) {
#ifdef Q_OS_WIN
  QCryptographicHash hash(QCryptographicHash::Sha256);
  if (!hash.addData(&file)) return std::nullopt;
  return hash.result();
#else
  const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                        &EVP_MD_CTX_free);
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
    return std::nullopt;
  }
  QByteArray buffer(1 << 20, Qt::Uninitialized);
  for (;;) {
    const qint64 read = file.read(buffer.data(), buffer.size());
    if (read < 0) return std::nullopt;
    if (read == 0) break;
    if (EVP_DigestUpdate(context.get(), buffer.constData(), size_t(read)) != 1) {
      return std::nullopt;
    }
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_DigestFinal_ex(context.get(), digest, &size) != 1) return std::nullopt;
  return QByteArray(reinterpret_cast<const char*>(digest), int(size));
#endif
}

}  // namespace

QString bundledCorePath(const QString& executablePath) {
  const QString dir = QFileInfo(executablePath).absolutePath();
#ifdef Q_OS_WIN
  return dir + QStringLiteral("/xray.exe");
#else
  return dir + QStringLiteral("/xray");
#endif
}

QString expectedCoreSha256() {
  return QStringLiteral(CORVANE_CORE_SHA256);
}

bool verifyCoreIntegrity(const QString& executablePath, const QString& expectedSha256) {
  if (executablePath.isEmpty()) return false;
  const QString path = bundledCorePath(executablePath);
  if (!QFileInfo::exists(path)) return true;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return false;
  const std::optional<QByteArray> digest = sha256Of(file);
  if (!digest) return false;
  const QString actual = QString::fromLatin1(digest->toHex());
  return !expectedSha256.isEmpty() &&
         actual.compare(expectedSha256.trimmed(), Qt::CaseInsensitive) == 0;
}

}  // namespace corvane
