#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <map>
#include <optional>

namespace corvane::devtools {

// Named site and IP lists, what the proxy core's "geosite:NAME" and "geoip:NAME" rule values
// refer to. The core reads them from geosite.dat and geoip.dat (protobuf GeoSiteList and
// GeoIPList) in its asset directory. Release packages ship the core's own files; development
// builds run a core without them and make small ones from a text file of ours.
struct GeoData {
  // List name (any case; the core compares upper case) -> CIDRs ("10.0.0.0/8", "fc00::/7").
  std::map<QString, QStringList> ipLists;
  // List name -> entries: "domain:x" (x and its subdomains; also a bare x), "full:x" (exactly
  // x), "keyword:x" (contains x), "regexp:x".
  std::map<QString, QStringList> siteLists;
};

// Reads the text form: a "[geoip:NAME]" or "[geosite:NAME]" line opens a list, each line after
// it is one entry; blank lines and lines starting with '#' are skipped. A malformed line makes
// the whole text fail, with its line number in `*error`.
std::optional<GeoData> parseGeoData(const QString& text, QString* error = nullptr);

// The encoded files. Entries that do not parse were refused by parseGeoData already; here they
// are skipped.
QByteArray encodeGeoIpList(const GeoData& data);
QByteArray encodeGeoSiteList(const GeoData& data);

// Writes geoip.dat and geosite.dat into `dir` (each whole: a temporary file, then renamed).
bool writeGeoData(const QString& dir, const GeoData& data, QString* error = nullptr);

}  // namespace corvane::devtools
