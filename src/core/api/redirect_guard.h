#pragma once

#include <QByteArray>
#include <QNetworkRequest>
#include <QUrl>

#include <optional>

namespace corvane {

// For fetches that follow redirects themselves (ManualRedirectPolicy, one hop at a time); the
// backend clients follow none.
//
// The request for the hop from `current` to `location` (the Location header, resolved against
// the current URL), or none when the hop must not be taken: a target that is not http(s), or a
// step down from https to http. When the origin (scheme, host, port) changes, the headers that
// carry credentials (Authorization, Proxy-Authorization, Cookie) are left behind.
std::optional<QNetworkRequest> nextRedirectRequest(const QNetworkRequest& current,
                                                   const QByteArray& location);

// Same scheme, host and port (the default port of the scheme when none is written).
bool isSameOrigin(const QUrl& a, const QUrl& b);

}  // namespace corvane
