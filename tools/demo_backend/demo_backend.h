#pragma once

#include <QAbstractHttpServer>
#include <QByteArray>
#include <QHostAddress>
#include <QString>

#include <functional>
#include <map>
#include <memory>

#include "demo_state.h"
#include "dev_support/core_node_server.h"
#include "dev_support/local_http.h"

namespace corvane::demo {

// One answer of the demo backend.
struct Reply {
  int status = 200;
  QByteArray contentType = "application/json; charset=utf-8";
  QByteArray body;

  static Reply json(int status, const Json& body);
  // The success envelope around `data`.
  static Reply ok(const Json& data = Json::object());
  // An error body with a readable message and a machine code.
  static Reply error(int status, const char* code, const QString& message);
  static Reply html(int status, const QString& page);
};

// The proxy-core nodes of the state, one core in server mode on loopback per node.
class DemoNodes {
 public:
  explicit DemoNodes(QString corePath) : corePath_(std::move(corePath)) {}
  // Starts every node of `nodes` with a certificate made in `certDir`; false (with `problem`)
  // when one does not come up.
  bool start(const Json& nodes, const QString& certDir, QString* problem);
  void stop();
  // The node's share link, or empty when it has no running core.
  QString shareLink(const Json& node) const;
  quint16 port(const QString& nodeId) const;

 private:
  QString corePath_;
  std::map<QString, std::unique_ptr<devtools::CoreNodeServer>> servers_;
};

// The backend contract the client uses, served from a DemoState on loopback: sign-in and
// sessions, the account, plans, nodes and subscription links of the local nodes, devices with
// their limit, orders with a local payment page, events, password changes and feedback.
class DemoBackend : public QAbstractHttpServer {
 public:
  DemoBackend(DemoState& state, DemoNodes& nodes, QObject* parent = nullptr);

  // Listens on `address`:`port` (0: a free port); false when that fails.
  bool start(const QHostAddress& address, quint16 port);
  QString baseUrl() const { return baseUrl_; }

  // Gives the demo account a new random password (unless the user changed it through the
  // client) and returns it; empty when the changed one is kept.
  QString preparePassword();

  // Request bodies above this size are refused.
  static constexpr qsizetype kMaxBodyBytes = 64 * 1024;

 protected:
  bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;
  void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override;

 private:
  struct Caller;
  Reply route(const devtools::HttpRequestData& request);
  Reply routeAuthorised(const devtools::HttpRequestData& request, const Caller& caller);

  Reply runtimeConfig() const;
  Reply login(const Json& body);
  Reply registerAccount(const Json& body);
  Reply refresh(const Json& body);
  Reply logout(const Json& body, const devtools::HttpRequestData& request);
  Reply sendResetCode(const Json& body);
  Reply verifyAndReset(const Json& body);
  Reply unbindAtLogin(const Json& body);
  Reply brand() const;
  Reply paymentPage(const QString& orderId, bool pay);
  Reply mailbox();

  Reply me(const Caller& caller);
  Reply nodes(const Caller& caller, const devtools::HttpRequestData& request);
  Reply subscription(const Caller& caller);
  Reply bootstrap(const Caller& caller);
  Reply plans() const;
  Reply devices(const Caller& caller);
  Reply reportDevice(const Caller& caller, const Json& body);
  Reply unbindDevice(const Caller& caller, const QString& deviceId);
  Reply changePassword(const Caller& caller, const Json& body);
  Reply feedback(const Caller& caller, const Json& body);
  Reply createOrder(const Caller& caller, const Json& body);
  Reply events(const Caller& caller);
  Reply ackEvent(const Caller& caller, const Json& body);

  // Binds `fingerprint` to the account, or answers the device-limit refusal.
  std::optional<Reply> bindDevice(Json& account, const QString& fingerprint, const QString& name,
                                  const QString& type);
  Json newSession(const Json& account, const QString& fingerprint);
  Json userJson(const Json& account) const;
  Json meJson(const Json& account) const;
  Json nodeJson(const Json& node, bool withLink) const;
  Json subscriptionJson(const Json& account, bool linksAsText) const;
  bool active(const Json& account) const;
  void persist();

  DemoState& state_;
  DemoNodes& nodes_;
  QString baseUrl_;
  // A save was refused as too large while the current request ran.
  bool saveRefused_ = false;
};

}  // namespace corvane::demo
