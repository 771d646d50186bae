/*
 * Compares a certificate's SHA-256 fingerprint with a list of pins and hooks that check into an
 * HTTP client.
 */
#include "core/api/cert_pinning.h"

#include <QCryptographicHash>
#include <QSslCertificate>

#include "core/api/http_client.h"

namespace corvane {

QStringList builtinCertPins() {
  QStringList pins;
  for (const char* pin : {CORVANE_CERT_PIN_1, CORVANE_CERT_PIN_2}) {
    const QString p = QString::fromLatin1(pin).trimmed();
    if (!p.isEmpty()) pins << p;
  }
  return pins;
}

QString certificateSha256Hex(const QSslCertificate& certificate) {
  return QString::fromLatin1(
      QCryptographicHash::hash(certificate.toDer(), QCryptographicHash::Sha256).toHex());
}

bool certificateMatchesPins(const QSslCertificate& certificate, const QStringList& pins) {
  QStringList usable;
  for (const QString& pin : pins) {
    const QString p = pin.trimmed();
    // The fingerprint is lowercase hexadecimal without separators, so case is evened out here, but
    // a pin written with colons cannot match.
    if (!p.isEmpty()) usable << p.toLower();
  }
  if (usable.isEmpty() || certificate.isNull()) return false;
  return usable.contains(certificateSha256Hex(certificate));
}

void applyCertPinning(HttpClient& client, const QStringList& pins) {
  // The handler keeps its own copy of the pins, so the caller's list may go away first.
  client.setBadCertificateHandler([pins](const QSslCertificate& certificate) {
    return certificateMatchesPins(certificate, pins);
  });
}

}  // namespace corvane
