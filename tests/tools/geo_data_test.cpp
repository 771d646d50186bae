// The text form of the development core's site and IP lists: what the build reads to make
// geoip.dat and geosite.dat. (Whether the core accepts the files is the tunnel host test's.)

#include <QFile>

#include <gtest/gtest.h>

#include "dev_support/geo_data.h"

using namespace corvane::devtools;

TEST(GeoData, ReadsListsAndRefusesMalformedLinesWithTheirNumber) {
  const std::optional<GeoData> data = parseGeoData(QStringLiteral(
      "# comment\n\n[geoip:private]\n10.0.0.0/8\nfc00::/7\n"
      "[geosite:category-ads-all]\n  domain:ads.example  \nfull:x.example\nkeyword:ad\n"
      "regexp:^ad[0-9]+\\.\nbare.example\n[geoip:private]\n127.0.0.0/8\n"));
  ASSERT_TRUE(data);
  EXPECT_EQ(data->ipLists.at(QStringLiteral("private")),
            QStringList({"10.0.0.0/8", "fc00::/7", "127.0.0.0/8"}));
  // The four prefixed entries and bare.example, which needs no prefix, make five.
  EXPECT_EQ(data->siteLists.at(QStringLiteral("category-ads-all")).size(), 5);
  EXPECT_FALSE(encodeGeoIpList(*data).isEmpty());
  EXPECT_FALSE(encodeGeoSiteList(*data).isEmpty());

  const std::vector<std::pair<const char*, const char*>> bad{
      {"10.0.0.0/8\n", "line 1: entry before the first list head"},
      {"[geoip:private\n", "line 1: unclosed list head"},
      {"[geodata:x]\n", "line 1: expected [geoip:NAME] or [geosite:NAME]"},
      {"[geosite:a b]\n", "line 1: expected [geoip:NAME] or [geosite:NAME]"},
      {"[geoip:cn]\n\n10.0.0.300/8\n", "line 3: not a CIDR entry: 10.0.0.300/8"},
      {"[geoip:cn]\n10.0.0.1\n", "line 2: not a CIDR entry: 10.0.0.1"},
      {"[geosite:cn]\ndomain:\n", "line 2: not a site entry: domain:"},
      {"[geosite:cn]\nregexp:(unclosed\n", "line 2: not a site entry: regexp:(unclosed"},
      {"[geosite:cn]\ntwo words\n", "line 2: not a site entry: two words"},
  };
  for (const auto& [text, why] : bad) {
    // A fresh string for each case keeps an earlier message from passing for this one.
    QString error;
    EXPECT_FALSE(parseGeoData(QString::fromUtf8(text), &error)) << text;
    EXPECT_EQ(error, QString::fromUtf8(why)) << text;
  }
}

TEST(GeoData, TheDevelopmentListsReadAndNameWhatTheRuleModeUses) {
  QFile file(QStringLiteral(CORVANE_DEV_GEO_DATA));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  QString error;
  const std::optional<GeoData> data = parseGeoData(QString::fromUtf8(file.readAll()), &error);
  // ASSERT rather than EXPECT, because the loops below dereference data; the parser's own message
  // shows which line broke.
  ASSERT_TRUE(data) << error.toStdString();
  for (const char* name : {"private", "cn"}) {
    EXPECT_TRUE(data->ipLists.contains(QString::fromUtf8(name))) << name;
  }
  // The ads category is required among the site lists only; the IP lists need just the first two
  // names.
  for (const char* name : {"private", "cn", "category-ads-all"}) {
    EXPECT_TRUE(data->siteLists.contains(QString::fromUtf8(name))) << name;
  }
}
