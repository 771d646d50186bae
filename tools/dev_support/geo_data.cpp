/*
 * Turns a text of named IP and site lists into the two protobuf files the proxy core reads,
 * writing the wire format by hand. parseGeoData() checks each entry with readCidr() or
 * readSiteEntry() but keeps it as text; the encoders run the same readers again to get the binary
 * values, so a change to a reader affects both steps. writeGeoData() encodes both kinds of list
 * before it writes the first file.
 */
#include "dev_support/geo_data.h"

#include <QDir>
#include <QHostAddress>
#include <QRegularExpression>
#include <QSaveFile>

#include <array>

namespace corvane::devtools {
namespace {

// Just enough protobuf wire format for the two list messages: varints and length-delimited
// fields.
void varint(QByteArray& out, quint64 v) {
  // Seven bits go out at a time, lowest first, and the high bit marks that more follow: 300
  // becomes AC 02.
  while (v >= 0x80) {
    out.append(char((v & 0x7f) | 0x80));
    v >>= 7;
  }
  out.append(char(v));
}

void lengthDelimited(QByteArray& out, int field, const QByteArray& payload) {
  // The tag is the field number shifted by three plus wire type 2, so field 1 gives 0A and field 2
  // gives 12.
  varint(out, (quint64(field) << 3) | 2);
  varint(out, payload.size());
  out.append(payload);
}

void varintField(QByteArray& out, int field, quint64 v) {
  // Wire type 0 adds nothing to the shifted field number: field 2 gives 10.
  varint(out, quint64(field) << 3);
  varint(out, v);
}

// The core's Domain.Type values.
enum DomainType { kPlain = 0, kRegex = 1, kDomain = 2, kFull = 3 };

struct SiteEntry {
  DomainType type;
  QString value;
};

std::optional<SiteEntry> readSiteEntry(const QString& entry) {
  static const std::array<std::pair<QLatin1String, DomainType>, 4> kPrefixes{{
      {QLatin1String("domain:"), kDomain},
      {QLatin1String("full:"), kFull},
      {QLatin1String("keyword:"), kPlain},
      {QLatin1String("regexp:"), kRegex},
  }};
  // An entry without a known prefix keeps this default and counts as a domain with its subdomains.
  SiteEntry site{kDomain, entry};
  for (const auto& [prefix, type] : kPrefixes) {
    if (entry.startsWith(prefix)) {
      site = {type, entry.mid(prefix.size())};
      break;
    }
  }
  // Catches a prefix with nothing after it, such as "full:", and two entries put on one line.
  if (site.value.isEmpty() || site.value.contains(QRegularExpression(QStringLiteral("\\s")))) {
    return std::nullopt;
  }
  if (site.type == kRegex && !QRegularExpression(site.value).isValid()) return std::nullopt;
  return site;
}

struct Cidr {
  QByteArray ip;  // 4 or 16 bytes, network order
  int prefix = 0;
};

std::optional<Cidr> readCidr(const QString& entry) {
  // parseSubnet() would also take a bare address and assume a prefix length, so the slash is
  // required first.
  if (!entry.contains('/')) return std::nullopt;
  const auto [address, prefix] = QHostAddress::parseSubnet(entry);
  if (address.isNull() || prefix < 0) return std::nullopt;
  Cidr cidr;
  cidr.prefix = prefix;
  if (address.protocol() == QAbstractSocket::IPv4Protocol) {
    const quint32 v4 = address.toIPv4Address();
    for (int shift = 24; shift >= 0; shift -= 8) cidr.ip.append(char((v4 >> shift) & 0xff));
  } else {
    const Q_IPV6ADDR v6 = address.toIPv6Address();
    cidr.ip = QByteArray(reinterpret_cast<const char*>(v6.c), 16);
  }
  return cidr;
}

bool isListName(const QString& name) {
  static const QRegularExpression kName(QStringLiteral("^[A-Za-z0-9_!-]+$"));
  return kName.match(name).hasMatch();
}

bool writeWhole(const QString& path, const QByteArray& bytes) {
  QSaveFile file(path);
  // The target is replaced in commit() alone. After a failed open or a short write the QSaveFile
  // is dropped without it, and an existing file stays as it was.
  return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit();
}

}  // namespace

std::optional<GeoData> parseGeoData(const QString& text, QString* error) {
  auto fail = [error](int line, const QString& why) -> std::optional<GeoData> {
    if (error) *error = QStringLiteral("line %1: %2").arg(line).arg(why);
    return std::nullopt;
  };
  GeoData data;
  QStringList* list = nullptr;
  bool ipList = false;
  const QStringList lines = text.split('\n');
  for (int i = 0; i < lines.size(); ++i) {
    const QString line = lines[i].trimmed();
    const int number = i + 1;
    if (line.isEmpty() || line.startsWith('#')) continue;
    if (line.startsWith('[')) {
      if (!line.endsWith(']')) return fail(number, QStringLiteral("unclosed list head"));
      const QString head = line.mid(1, line.size() - 2);
      const int colon = head.indexOf(':');
      // Without a colon, indexOf() gives -1 and left(-1) returns the whole head, which is harmless
      // because the check below refuses a negative colon.
      const QString kind = head.left(colon);
      const QString name = head.mid(colon + 1);
      if (colon < 0 || (kind != QLatin1String("geoip") && kind != QLatin1String("geosite")) ||
          !isListName(name)) {
        return fail(number, QStringLiteral("expected [geoip:NAME] or [geosite:NAME]"));
      }
      ipList = kind == QLatin1String("geoip");
      // Naming a list creates it, so a head without entries still yields an empty list, and a
      // repeated head adds to the earlier one. The pointer stays valid while more lists are added
      // because std::map does not move its elements.
      list = &(ipList ? data.ipLists : data.siteLists)[name];
      continue;
    }
    if (!list) return fail(number, QStringLiteral("entry before the first list head"));
    if (ipList ? !readCidr(line).has_value() : !readSiteEntry(line).has_value()) {
      return fail(number, QStringLiteral("not a %1 entry: %2")
                              .arg(ipList ? QStringLiteral("CIDR") : QStringLiteral("site"), line));
    }
    list->append(line);
  }
  return data;
}

QByteArray encodeGeoIpList(const GeoData& data) {
  QByteArray out;
  for (const auto& [name, entries] : data.ipLists) {
    // A nested message is preceded by its length, so each level is built in its own buffer and
    // then appended to the one around it.
    QByteArray geoip;
    lengthDelimited(geoip, 1, name.toUpper().toUtf8());
    for (const QString& entry : entries) {
      const std::optional<Cidr> cidr = readCidr(entry);
      if (!cidr) continue;
      QByteArray message;
      lengthDelimited(message, 1, cidr->ip);
      varintField(message, 2, quint64(cidr->prefix));
      lengthDelimited(geoip, 2, message);
    }
    lengthDelimited(out, 1, geoip);
  }
  return out;
}

QByteArray encodeGeoSiteList(const GeoData& data) {
  QByteArray out;
  for (const auto& [name, entries] : data.siteLists) {
    QByteArray geosite;
    lengthDelimited(geosite, 1, name.toUpper().toUtf8());
    for (const QString& entry : entries) {
      const std::optional<SiteEntry> site = readSiteEntry(entry);
      if (!site) continue;
      QByteArray message;
      // The type is written even when it is 0. "full:a.b" becomes 08 03 12 03 61 2E 62.
      varintField(message, 1, quint64(site->type));
      lengthDelimited(message, 2, site->value.toUtf8());
      lengthDelimited(geosite, 2, message);
    }
    lengthDelimited(out, 1, geosite);
  }
  return out;
}

bool writeGeoData(const QString& dir, const GeoData& data, QString* error) {
  const QDir target(dir);
  for (const auto& [file, bytes] :
       {std::pair{QStringLiteral("geoip.dat"), encodeGeoIpList(data)},
        std::pair{QStringLiteral("geosite.dat"), encodeGeoSiteList(data)}}) {
    // The directory must exist already. If the second file fails, the new geoip.dat is already in
    // place.
    if (!writeWhole(target.filePath(file), bytes)) {
      if (error) *error = QStringLiteral("cannot write %1").arg(target.filePath(file));
      return false;
    }
  }
  return true;
}

}  // namespace corvane::devtools
