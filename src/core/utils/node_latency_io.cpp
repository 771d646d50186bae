#include "core/utils/node_latency_io.h"

#include <QNetworkProxy>
#include <QObject>
#include <QTcpSocket>
#include <QUrl>

#include <coroutine>
#include <limits>

#include "core/time/clock.h"
#include "core/v2ray_url/link_codec.h"
#include "core/v2ray_url/v2ray_url.h"

namespace corvane {
namespace {

bool isValidPort(qint64 port) {
  return port >= 1 && port <= 65535;
}

// Deletes a QObject from the event loop: the socket and the timer may still be emitting the
// signal that ends the probe when the probe's frame goes away.
struct DeleteLater {
  void operator()(QObject* object) const { object->deleteLater(); }
};

// One connection attempt, awaited once: it ends with the first of connected, a socket error
// and the time-out. The stopwatch is read in that moment, before the coroutine resumes.
class ConnectAttempt {
 public:
  ConnectAttempt(QAbstractSocket& socket, ClockTimer& timer, Clock& clock)
      : socket_(socket), timer_(timer), stopwatch_(clock) {}
  ConnectAttempt(const ConnectAttempt&) = delete;
  ConnectAttempt& operator=(const ConnectAttempt&) = delete;
  ~ConnectAttempt() { disconnectAll(); }

  // Starts connecting; true when the caller has to wait for finish().
  bool start(const QString& host, quint16 port, qint64 timeoutMs, std::coroutine_handle<> waiting) {
    waiting_ = waiting;
    connections_[0] = QObject::connect(&socket_, &QAbstractSocket::connected,
                                       [this] { finish(stopwatch_.elapsedMs()); });
    connections_[1] = QObject::connect(&socket_, &QAbstractSocket::errorOccurred,
                                       [this] { finish(std::nullopt); });
    connections_[2] =
        QObject::connect(&timer_, &ClockTimer::timeout, [this] { finish(std::nullopt); });
    stopwatch_.restart();
    timer_.start(timeoutMs);
    socket_.connectToHost(host, port);
    // A socket may fail (or connect) inside connectToHost; then go on without suspending.
    suspended_ = !done_;
    return suspended_;
  }

  std::optional<qint64> elapsedMs() const { return elapsedMs_; }

 private:
  void finish(std::optional<qint64> elapsedMs) {
    if (done_) return;
    done_ = true;
    elapsedMs_ = elapsedMs;
    timer_.stop();
    disconnectAll();
    if (suspended_) waiting_.resume();
  }

  void disconnectAll() {
    for (auto& c : connections_) QObject::disconnect(c);
  }

  QAbstractSocket& socket_;
  ClockTimer& timer_;
  Stopwatch stopwatch_;
  std::coroutine_handle<> waiting_;
  QMetaObject::Connection connections_[3];
  bool suspended_ = false;
  bool done_ = false;
  std::optional<qint64> elapsedMs_;
};

// The awaitable of an attempt. It holds nothing that needs destroying and the probe awaits it
// as a named local: GCC 12 relocates a braced awaiter written inside `co_await` bitwise into
// the frame and then destroys both copies, so a QString member (the host) lost one reference
// per probe and the caller's host string was freed under it.
struct ConnectAwaiter {
  ConnectAttempt* attempt;
  const QString* host;
  quint16 port;
  qint64 timeoutMs;

  bool await_ready() const noexcept { return false; }
  bool await_suspend(std::coroutine_handle<> waiting) {
    return attempt->start(*host, port, timeoutMs, waiting);
  }
  std::optional<qint64> await_resume() const noexcept { return attempt->elapsedMs(); }
};

std::optional<std::pair<QString, int>> vmessEndpoint(const QString& link) {
  QString body = link.mid(8);
  body.removeIf([](QChar c) { return c.isSpace(); });
  if (body.size() % 4 != 0) return std::nullopt;
  const auto bytes = link_codec::decodeBase64(body);
  if (!bytes) return std::nullopt;
  // One character per byte, so a body that is not UTF-8 still reads.
  const auto json = link_codec::parseJson(QString::fromLatin1(*bytes).toUtf8());
  if (!json || !json->is_object()) return std::nullopt;
  const auto add = json->find("add");
  if (add == json->end() || !add->is_string() || add->get_ref<const std::string&>().empty()) {
    return std::nullopt;
  }
  const auto portValue = json->find("port");
  if (portValue == json->end()) return std::nullopt;
  qint64 port = 0;
  if (portValue->is_number_unsigned()) {
    const auto value = portValue->get<std::uint64_t>();
    port = value > 65535 ? 0 : qint64(value);
  } else if (portValue->is_number_integer()) {
    port = portValue->get<std::int64_t>();
  } else if (portValue->is_string()) {
    bool ok = false;
    port = QString::fromStdString(portValue->get<std::string>()).trimmed().toLongLong(&ok);
    if (!ok) return std::nullopt;
  } else {
    return std::nullopt;
  }
  if (!isValidPort(port)) return std::nullopt;
  return std::pair{QString::fromStdString(add->get<std::string>()), int(port)};
}

std::optional<std::pair<QString, int>> uriEndpoint(const QString& text) {
  const QUrl uri(text, QUrl::StrictMode);
  if (!uri.isValid()) return std::nullopt;
  const QString host = uri.host(QUrl::FullyEncoded);
  if (host.isEmpty()) return std::nullopt;
  int port = uri.port(-1);
  if (port < 0) port = uri.scheme().compare(u"http", Qt::CaseInsensitive) == 0 ? 80 : 443;
  return std::pair{host, port};
}

}  // namespace

QCoro::Task<std::optional<int>> measureTcpLatencyMs(QString host, int port,
                                                    std::chrono::milliseconds timeout, Clock& clock,
                                                    TcpSocketFactory makeSocket) {
  if (host.trimmed().isEmpty() || !isValidPort(port)) co_return std::nullopt;
  std::unique_ptr<QAbstractSocket, DeleteLater> socket(makeSocket ? makeSocket().release()
                                                                  : new QTcpSocket);
  if (!socket) co_return std::nullopt;
  // The path to the server itself, never through a proxy the process may have configured.
  socket->setProxy(QNetworkProxy::NoProxy);
  std::unique_ptr<ClockTimer, DeleteLater> timer(clock.createTimer().release());
  timer->setSingleShot(true);

  ConnectAttempt attempt(*socket, *timer, clock);
  ConnectAwaiter connecting{&attempt, &host, quint16(port), qint64(timeout.count())};
  const std::optional<qint64> elapsedMs = co_await connecting;
  socket->abort();
  if (!elapsedMs) co_return std::nullopt;
  co_return int(std::min<qint64>(*elapsedMs, std::numeric_limits<int>::max()));
}

std::optional<std::pair<QString, int>> parseHostPortFromShareLink(const QString& text) {
  const QString link = text.trimmed();
  if (link.isEmpty()) return std::nullopt;
  if (link.startsWith(u"vmess://", Qt::CaseInsensitive)) return vmessEndpoint(link);
  if (link.startsWith(u"vless://", Qt::CaseInsensitive) ||
      link.startsWith(u"trojan://", Qt::CaseInsensitive)) {
    try {
      const auto parsed = parseV2RayFromURL(link);
      const QString address = parsed->address().trimmed();
      const int port = parsed->port();
      if (address.isEmpty() || !isValidPort(port)) return std::nullopt;
      return std::pair{address, port};
    } catch (const ArgumentError&) {
      // Not readable as a share link; it may still name a server as a plain URI.
    }
  }
  return uriEndpoint(link);
}

}  // namespace corvane
