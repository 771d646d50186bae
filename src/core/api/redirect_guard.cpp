/*
 * Builds the request for one redirect hop or refuses it, and decides which headers travel along.
 * The target is resolved first, since the scheme and origin checks need an absolute URL. No state
 * is kept between calls.
 */
#include "core/api/redirect_guard.h"

namespace corvane {
namespace {

int portOf(const QUrl& url) {
  // An https URL without a written port thus matches one that writes 443.
  return url.port(url.scheme() == QLatin1String("https") ? 443 : 80);
}

bool isWeb(const QUrl& url) {
  return url.isValid() && !url.host().isEmpty() &&
         (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https"));
}

}  // namespace

bool isSameOrigin(const QUrl& a, const QUrl& b) {
  return a.scheme() == b.scheme() && a.host().compare(b.host(), Qt::CaseInsensitive) == 0 &&
         portOf(a) == portOf(b);
}

std::optional<QNetworkRequest> nextRedirectRequest(const QNetworkRequest& current,
                                                   const QByteArray& location) {
  // A blank Location would otherwise resolve to the current URL and repeat the same request.
  if (location.trimmed().isEmpty()) return std::nullopt;
  const QUrl from = current.url();
  const QUrl target = from.resolved(QUrl::fromEncoded(location.trimmed()));
  if (!isWeb(target)) return std::nullopt;
  if (from.scheme() == QLatin1String("https") && target.scheme() != QLatin1String("https")) {
    return std::nullopt;
  }
  QNetworkRequest next(current);
  next.setUrl(target);
  // Going from http to https on the same host also counts as a change, since the schemes differ.
  if (!isSameOrigin(from, target)) {
    // A null value removes the header.
    for (const char* name : {"Authorization", "Proxy-Authorization", "Cookie"}) {
      next.setRawHeader(name, QByteArray());
    }
    next.setHeader(QNetworkRequest::CookieHeader, QVariant());
  }
  return next;
}

}  // namespace corvane
