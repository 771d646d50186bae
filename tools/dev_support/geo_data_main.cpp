// corvane-geo-data SOURCE DIR: makes the proxy core's geoip.dat and geosite.dat in DIR from the
// text lists in SOURCE (see geo_data.h). Development builds run it beside their core.

#include <QFile>
#include <QString>

#include <cstdio>

#include "dev_support/geo_data.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: corvane-geo-data SOURCE DIR\n");
    return 2;
  }
  const QString source = QString::fromLocal8Bit(argv[1]);
  QFile file(source);
  if (!file.open(QIODevice::ReadOnly)) {
    std::fprintf(stderr, "corvane-geo-data: cannot read %s\n", qPrintable(source));
    return 1;
  }
  QString error;
  const std::optional<corvane::devtools::GeoData> data =
      corvane::devtools::parseGeoData(QString::fromUtf8(file.readAll()), &error);
  if (!data) {
    std::fprintf(stderr, "corvane-geo-data: %s: %s\n", qPrintable(source), qPrintable(error));
    return 1;
  }
  if (!corvane::devtools::writeGeoData(QString::fromLocal8Bit(argv[2]), *data, &error)) {
    std::fprintf(stderr, "corvane-geo-data: %s\n", qPrintable(error));
    return 1;
  }
  return 0;
}
