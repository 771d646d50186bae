#pragma once

#include <QByteArray>
#include <QNetworkProxy>
#include <QUrl>

#include <optional>

namespace corvane::test {

// GETs `url` through the local proxy (HTTP or SOCKS5 on 127.0.0.1:`port`); the body, or
// nothing when the request fails.
std::optional<QByteArray> fetchThroughProxy(const QUrl& url, QNetworkProxy::ProxyType type,
                                            quint16 port, int timeoutMs = 15000);

}  // namespace corvane::test
