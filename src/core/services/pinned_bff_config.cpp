/*
 * Turns a comma-separated address list into checked base URLs and builds a configuration service
 * limited to them. The parser rejects the whole list at the first bad entry. The constructor takes
 * the first URL as default primary and the rest as fallbacks, over an INI file in a temporary
 * directory.
 */
#include "core/services/pinned_bff_config.h"

#include <QHostAddress>
#include <QSettings>
#include <QUrl>

#include "core/storage/app_preferences.h"

namespace corvane {
namespace {

bool isLoopbackHost(const QString& host) {
  if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) return true;
  // A name other than localhost gives a null address, since nothing is looked up here, and so does
  // not count as loopback.
  const QHostAddress address(host);
  return !address.isNull() && address.isLoopback();
}

}  // namespace

std::optional<QStringList> parseBffUrlList(const QString& value, QString* problem) {
  QStringList urls;
  for (const QString& part : value.split(u',')) {
    const QString text = RuntimeBffConfigService::normalizeBffBaseUrl(part);
    if (text.isEmpty()) continue;
    const QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    const bool https = scheme == u"https";
    const bool localHttp = scheme == u"http" && isLoopbackHost(url.host());
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty() || url.hasQuery() ||
        url.hasFragment() || !(https || localHttp)) {
      *problem = scheme == u"http"
                     ? QStringLiteral("http:// is only allowed for local backends: %1").arg(text)
                     : QStringLiteral("not an https:// base URL: %1").arg(text);
      return std::nullopt;
    }
    // Compared after normalisation, so entries that differ only in trailing slashes count as one.
    if (!urls.contains(text)) urls << text;
  }
  if (urls.isEmpty()) {
    *problem = QStringLiteral("no base URL given");
    return std::nullopt;
  }
  return urls;
}

PinnedBffConfig::PinnedBffConfig(const QStringList& urls, Clock& clock, HttpClientContext http) {
  // The service keeps a reference to the preferences, so they are built first and, by member
  // order, destroyed after it.
  preferences_ = std::make_unique<AppPreferences>(
      std::make_unique<QSettings>(scratch_.filePath(QStringLiteral("bff.ini")),
                                  QSettings::IniFormat),
      clock);
  BffBuiltinAddresses addresses;
  addresses.defaultPrimary = urls.value(0);
  addresses.fallbacks = urls.mid(1);
  service_ = std::make_unique<RuntimeBffConfigService>(*preferences_, clock, http, addresses);
}

PinnedBffConfig::~PinnedBffConfig() = default;

}  // namespace corvane
