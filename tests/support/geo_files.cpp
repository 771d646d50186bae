#include "geo_files.h"

#include "dev_support/geo_data.h"

namespace corvane::test {

bool writeGeoFiles(const QString& dir, const QStringList& geoipCodes,
                   const QStringList& geositeCodes) {
  devtools::GeoData data;
  // 192.0.2.0/24 and example.invalid: documentation and reserved names nothing else uses.
  for (const QString& code : geoipCodes) data.ipLists[code] = {QStringLiteral("192.0.2.0/24")};
  for (const QString& code : geositeCodes) {
    data.siteLists[code] = {QStringLiteral("domain:example.invalid")};
  }
  return devtools::writeGeoData(dir, data);
}

}  // namespace corvane::test
