#pragma once

// Latency of a node: the time a plain TCP connection to its server takes to open, and the
// server endpoint read from a share link.

#include <QAbstractSocket>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include <qcoro/qcorotask.h>

namespace corvane {

class Clock;

// Makes the socket a probe connects with; the default is a QTcpSocket.
using TcpSocketFactory = std::function<std::unique_ptr<QAbstractSocket>()>;

// Opens a TCP connection to host:port and closes it as soon as it is established, without
// sending anything. Gives the connect time in whole milliseconds of `clock`'s monotonic time,
// or none when the name does not resolve, the connection fails, or `timeout` (on `clock`)
// passes first. Never throws; any number may run at once, each with its own socket.
QCoro::Task<std::optional<int>> measureTcpLatencyMs(QString host, int port,
                                                    std::chrono::milliseconds timeout, Clock& clock,
                                                    TcpSocketFactory makeSocket = {});

// The server (host, port) of a vmess://, vless:// or trojan:// share link or of any URL with a
// host, as written in it (no name resolution); none when the text has no usable endpoint.
std::optional<std::pair<QString, int>> parseHostPortFromShareLink(const QString& text);

}  // namespace corvane
