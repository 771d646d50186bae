#pragma once

#include <QAbstractHttpServer>
#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPair>
#include <QPointer>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <QStringList>
#include <QTcpSocket>
#include <QUrlQuery>

#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>
#include <nlohmann/json.hpp>

#include "core/time/clock.h"
#include "dev_support/local_http.h"

namespace corvane::test {

// A request as the double received it.
struct RecordedRequest : devtools::HttpRequestData {
  QString encodedPath;  // as sent, percent-encoding kept
  qint64 atMs = -1;  // the test clock's monotonic time on arrival (-1 without a clock)

  nlohmann::ordered_json json() const;  // the body decoded, null when it is no JSON
};

// One scripted answer: status, headers and body, optionally held back on the test clock or
// never sent at all (the connection stays open until the client gives up).
struct ScriptedReply {
  int status = 200;
  QList<QPair<QByteArray, QByteArray>> headers;
  QByteArray body;
  qint64 delayMs = 0;
  bool never = false;
  // Sent without Content-Length: the body runs until the connection closes, so the client can
  // only count it as it arrives.
  bool unannounced = false;

  static ScriptedReply json(int status, const nlohmann::ordered_json& body);
  static ScriptedReply json(const nlohmann::ordered_json& body) { return json(200, body); }
  static ScriptedReply text(int status, const QByteArray& body,
                            const QByteArray& contentType = "text/plain; charset=utf-8");
  static ScriptedReply silence();
  ScriptedReply delayed(qint64 ms) const {
    ScriptedReply r = *this;
    r.delayMs = ms;
    return r;
  }
  ScriptedReply withoutLength() const {
    ScriptedReply r = *this;
    r.unannounced = true;
    return r;
  }
  // A 302 to `location`.
  static ScriptedReply redirect(const QByteArray& location);
  ScriptedReply withHeader(const QByteArray& name, const QByteArray& value) const {
    ScriptedReply r = *this;
    r.headers.append({name, value});
    return r;
  }
};

// A certificate and key made for one test run (self-signed, CN and SAN 127.0.0.1).
struct TestCertificate {
  QSslCertificate certificate;
  QSslKey key;
  QString sha256Hex;  // of the DER encoding, lowercase

  // Made once per test process with the openssl tool; throws when that fails.
  static const TestCertificate& selfSigned();
};

// The backend as tests script it: an HTTP (or HTTPS) server on 127.0.0.1 with a port the
// kernel picks. Each route answers with a fixed reply, a sequence of replies (the last one
// repeats) or a function of the request; unknown routes get 404. Every request is recorded.
class BackendDouble : public QAbstractHttpServer {
 public:
  using Handler = std::function<ScriptedReply(const RecordedRequest&)>;

  // Delays run on `clock` (a ManualClock in tests), else on real time.
  explicit BackendDouble(Clock* clock = nullptr, QObject* parent = nullptr);
  ~BackendDouble() override;

  // Plain HTTP. Returns false when no port could be bound.
  bool start();
  // HTTPS with the given certificate.
  bool startTls(const TestCertificate& certificate = TestCertificate::selfSigned());

  quint16 port() const { return port_; }
  // "http://127.0.0.1:<port>" (or https), without a trailing "/".
  QString baseUrl() const;

  void on(const QByteArray& method, const QString& path, const ScriptedReply& reply);
  void onSequence(const QByteArray& method, const QString& path,
                  std::vector<ScriptedReply> replies);
  void onRequest(const QByteArray& method, const QString& path, Handler handler);
  void setFallback(const ScriptedReply& reply) { fallback_ = reply; }

  const std::vector<RecordedRequest>& requests() const { return requests_; }
  int requestCount() const { return static_cast<int>(requests_.size()); }
  int requestCount(const QString& path) const;
  void clearRequests() { requests_.clear(); }
  // Answers scheduled but not yet sent (delayed ones; silent ones never leave this count).
  int heldCount() const;

 protected:
  bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;
  void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override;

 private:
  struct Route {
    std::deque<ScriptedReply> sequence;
    Handler handler;
  };
  static QString routeKey(const QByteArray& method, const QString& path);
  ScriptedReply replyFor(const RecordedRequest& request);
  void answer(QPointer<QTcpSocket> socket, const ScriptedReply& reply);

  Clock* clock_;
  bool tls_ = false;
  quint16 port_ = 0;
  QHash<QString, Route> routes_;
  ScriptedReply fallback_;
  std::vector<RecordedRequest> requests_;
  std::vector<QPointer<QTcpSocket>> held_;
};

// --- Client events ------------------------------------------------------------------------
// The backend's event queue for one device: GET /api/client/events answers every queued
// subscription success (and deviceUnbound when set) until its push id is acknowledged through
// POST /api/events/subscription-success-ack, which removes it. Installs both routes on `server`.
class EventsQueueDouble {
 public:
  explicit EventsQueueDouble(BackendDouble& server);

  // Queues {id, sessionId, planName}; an empty `pushId` is sent without `id`.
  void queueSuccess(const QString& pushId, const QString& sessionId, const QString& planName);
  void setDeviceUnbound(bool unbound) { deviceUnbound_ = unbound; }
  // Answers to GET /api/client/events are held back this long (on the server's clock); what
  // they carry is decided when the request arrives.
  void setAnswerDelay(qint64 ms) { answerDelayMs_ = ms; }
  // Push ids acknowledged so far, in order (repeats included).
  const QStringList& acknowledged() const { return acknowledged_; }

 private:
  nlohmann::ordered_json queued_ = nlohmann::ordered_json::array();
  bool deviceUnbound_ = false;
  qint64 answerDelayMs_ = 0;
  QStringList acknowledged_;
};

// --- Accounts and devices -------------------------------------------------------------------
// Accounts at the backend, each with a device limit, behind the sign-in routes the client uses:
// POST /api/client/auth/login (binds the device it names, or refuses with DEVICE_LIMIT_EXCEEDED
// and the bound devices when the account is full), POST /api/client/auth/register (a new
// account; never binds), POST /api/client/devices (binds with the bearer token of a session it
// handed out) and POST /api/client/auth/unbind-device-at-login (e-mail and password). Sessions
// carry no expiry (the client gives them a day) and the access token accessTokenFor(panelUserId).
// Installs the routes on `server`.
class AccountsDouble {
 public:
  struct Device {
    QString id;
    QString deviceName;
    QString lastActiveAt;  // left out of the device list when empty
  };

  explicit AccountsDouble(BackendDouble& server);

  void addAccount(const QString& email, const QString& password, const QString& panelUserId,
                  int deviceLimit = 3);
  // A device bound before (type "windows").
  void bindDevice(const QString& email, const Device& device);
  // Whether a login binds the device it names and says so with `deviceId` (the default); when
  // off, the client has to report the device itself.
  void setBindAtLogin(bool on) { bindAtLogin_ = on; }
  // Ids of the devices bound to the account, in binding order.
  QStringList boundDevices(const QString& email) const;

  static QString accessTokenFor(const QString& panelUserId) {
    return QStringLiteral("access-") + panelUserId;
  }

 private:
  struct Account {
    QString email;
    QString password;
    QString panelUserId;
    int deviceLimit = 3;
    std::vector<Device> devices;
  };
  Account* find(const QString& email);
  Account* findByToken(const QByteArray& authorization);
  // Binds `deviceId` unless it is bound already; none when the account is full.
  std::optional<ScriptedReply> bind(Account& account, const QString& deviceId,
                                    const QString& deviceName);
  static ScriptedReply sessionAnswer(const Account& account, const QString& boundDeviceId);
  static ScriptedReply deviceLimitAnswer(const Account& account);

  std::vector<Account> accounts_;
  bool bindAtLogin_ = true;
};

// A task started now and watched from the test: drive the event loop and the clock, then look
// at `done`, `value` and `error`. For requests whose time-outs are moved by a ManualClock.
template <typename T>
struct RunningTask {
  bool done = false;
  std::optional<T> value;
  std::exception_ptr error;
};

template <typename T>
std::shared_ptr<RunningTask<T>> startTask(QCoro::Task<T> task) {
  auto state = std::make_shared<RunningTask<T>>();
  [](QCoro::Task<T> t, std::shared_ptr<RunningTask<T>> s) -> QCoro::Task<> {
    try {
      s->value.emplace(co_await std::move(t));
    } catch (...) {
      s->error = std::current_exception();
    }
    s->done = true;
  }(std::move(task), state);
  return state;
}

}  // namespace corvane::test
