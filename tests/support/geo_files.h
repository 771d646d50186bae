#pragma once

#include <QString>
#include <QStringList>

namespace corvane::test {

// Writes geoip.dat and geosite.dat into `dir` holding the given categories (e.g. "cn",
// "private", "category-ads-all"), each with one harmless entry, so that the proxy core accepts
// configurations whose rules name them. The files are protobuf GeoIPList / GeoSiteList.
bool writeGeoFiles(const QString& dir, const QStringList& geoipCodes,
                   const QStringList& geositeCodes);

}  // namespace corvane::test
