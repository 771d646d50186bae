#pragma once

#include <QString>
#include <QStringList>

class QSslCertificate;

namespace corvane {

class HttpClient;

// The pins built into the client (up to two SHA-256 fingerprints); blank entries dropped.
QStringList builtinCertPins();

// SHA-256 over the certificate's DER encoding, lowercase hexadecimal.
QString certificateSha256Hex(const QSslCertificate& certificate);

// True when one of the non-blank pins, lower-cased, equals the certificate's fingerprint.
// With no pins nothing matches.
bool certificateMatchesPins(const QSslCertificate& certificate, const QStringList& pins);

// Installs the check for certificates that fail normal validation: accepted only when pinned.
// A certificate that passes validation never reaches it.
void applyCertPinning(HttpClient& client, const QStringList& pins = builtinCertPins());

}  // namespace corvane
