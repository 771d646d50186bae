#include "geo_files.h"

#include <QFile>

namespace corvane::test {
namespace {

// Just enough protobuf wire format for the two list messages: varints and length-delimited
// fields.
void varint(QByteArray& out, quint64 v) {
  while (v >= 0x80) {
    out.append(char((v & 0x7f) | 0x80));
    v >>= 7;
  }
  out.append(char(v));
}

void lengthDelimited(QByteArray& out, int field, const QByteArray& payload) {
  varint(out, (quint64(field) << 3) | 2);
  varint(out, payload.size());
  out.append(payload);
}

void varintField(QByteArray& out, int field, quint64 v) {
  varint(out, quint64(field) << 3);
  varint(out, v);
}

bool writeFile(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

}  // namespace

bool writeGeoFiles(const QString& dir, const QStringList& geoipCodes,
                   const QStringList& geositeCodes) {
  QByteArray geoip;
  for (const QString& code : geoipCodes) {
    QByteArray cidr;  // 192.0.2.0/24 (documentation range)
    lengthDelimited(cidr, 1, QByteArray("\xc0\x00\x02\x00", 4));
    varintField(cidr, 2, 24);
    QByteArray entry;
    lengthDelimited(entry, 1, code.toUpper().toUtf8());
    lengthDelimited(entry, 2, cidr);
    lengthDelimited(geoip, 1, entry);
  }
  QByteArray geosite;
  for (const QString& code : geositeCodes) {
    QByteArray domain;
    varintField(domain, 1, 2);  // Type.Domain
    lengthDelimited(domain, 2, QByteArray("example.invalid"));
    QByteArray entry;
    lengthDelimited(entry, 1, code.toUpper().toUtf8());
    lengthDelimited(entry, 2, domain);
    lengthDelimited(geosite, 1, entry);
  }
  return writeFile(dir + "/geoip.dat", geoip) && writeFile(dir + "/geosite.dat", geosite);
}

}  // namespace corvane::test
