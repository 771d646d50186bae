#pragma once

// Small helpers shared by the share-link tests.

#include <QByteArray>
#include <QString>

#include <ostream>

inline void PrintTo(const QString& s, std::ostream* os) {
  *os << '"' << s.toStdString() << '"';
}

namespace corvane::testing {

// "vmess://" + unpadded base64 of `json`, the way most panels export it.
inline QString vmessLink(const QByteArray& json, bool urlSafe = false) {
  QByteArray::Base64Options options = QByteArray::OmitTrailingEquals;
  if (urlSafe) options |= QByteArray::Base64UrlEncoding;
  return QStringLiteral("vmess://") + QString::fromLatin1(json.toBase64(options));
}

}  // namespace corvane::testing
