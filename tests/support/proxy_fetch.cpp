/*
 * Makes one blocking GET through a proxy on the local machine, running the event loop until the
 * reply ends.
 */
#include "proxy_fetch.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <memory>

#include "temp_env.h"

namespace corvane::test {

std::optional<QByteArray> fetchThroughProxy(const QUrl& url, QNetworkProxy::ProxyType type,
                                            quint16 port, int timeoutMs) {
  QNetworkAccessManager nam;
  nam.setProxy(QNetworkProxy(type, QStringLiteral("127.0.0.1"), port));
  QNetworkRequest request(url);
  request.setTransferTimeout(timeoutMs);
  // Declared after nam so that it is destroyed first, before the manager deletes its remaining
  // replies.
  std::unique_ptr<QNetworkReply> reply(nam.get(request));
  // The extra 2000 ms let the request's own time-out end it first.
  if (!spinUntil([&] { return reply->isFinished(); }, timeoutMs + 2000)) return std::nullopt;
  if (reply->error() != QNetworkReply::NoError) return std::nullopt;
  return reply->readAll();
}

}  // namespace corvane::test
