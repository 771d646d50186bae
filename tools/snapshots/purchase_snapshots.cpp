#include "purchase_snapshots.h"

#include <QAbstractHttpServer>
#include <QDir>
#include <QHttpServerRequest>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTcpSocket>

#include <nlohmann/json.hpp>

#include "app/app_context.h"
#include "app/app_router.h"
#include "app/main_window.h"
#include "app/vpn_client_app.h"
#include "auth/auth_manager.h"
#include "core/services/client_events_fetcher.h"
#include "dev_support/local_http.h"
#include "features/subscribe/subscribe_view_model.h"
#include "staging.h"

namespace corvane {

using snapshots::await;
using snapshots::settle;
using snapshots::settleUntil;

namespace {

using Json = nlohmann::ordered_json;

// Plans, the account (member or not), the brand banner and one order per payment method.
class PurchaseBackend : public QAbstractHttpServer {
 public:
  bool member = false;

  bool start() { return (port_ = listen(QHostAddress::LocalHost, 0)) != 0; }
  QString baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(port_); }

 protected:
  bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override {
    const devtools::HttpRequestData r = devtools::HttpRequestData::from(request);
    const auto ok = [socket](const Json& data) {
      devtools::writeHttpReply(
          socket, 200, {{"Content-Type", "application/json"}},
          QByteArray::fromStdString(Json{{"success", true}, {"data", data}}.dump()));
    };
    const Json body = Json::parse(r.body.toStdString(), nullptr, false);
    if (r.path.endsWith(u"/auth/me")) {
      Json me{
          {"email", "buyer@example.com"}, {"hasActiveSubscription", member}, {"deviceLimit", 3}};
      if (member) me["subscriptionExpiresAt"] = "2026-12-31T00:00:00Z";
      ok(me);
    } else if (r.path.endsWith(u"/client/plans")) {
      ok({{"items", plans()}});
    } else if (r.path.endsWith(u"/api/brand")) {
      ok({{"memberBannerText", "限时特惠：年付立减 20%"},
          {"memberBannerLinkUrl", "https://example.com/sale"}});
    } else if (r.path.endsWith(u"/client/orders") && body.is_object()) {
      ok(order(body.value("paymentMethod", std::string())));
    } else if (r.path.endsWith(u"/client/events")) {
      ok(Json::object());
    } else {
      devtools::writeHttpReply(socket, 404, {{"Content-Type", "application/json"}}, "{}");
    }
    return true;
  }
  void missingHandler(const QHttpServerRequest&, QTcpSocket*) override {}

 private:
  static Json plans() {
    const Json all = Json::array({"alipay", "wechat", "usdt_trc20"});
    return Json::array({{{"id", "m1"},
                         {"name", "月付"},
                         {"durationDays", 30},
                         {"priceUsdt", 4.5},
                         {"priceRmb", 30},
                         {"deviceLimit", 1},
                         {"availablePaymentMethods", all}},
                        {{"id", "q1"},
                         {"name", "季付"},
                         {"durationDays", 90},
                         {"priceUsdt", 12.5},
                         {"priceRmb", 88},
                         {"deviceLimit", 1},
                         {"isRecommended", true},
                         {"availablePaymentMethods", all}},
                        {{"id", "y1"},
                         {"name", "年付"},
                         {"durationDays", 365},
                         {"priceUsdt", 45},
                         {"priceRmb", 318},
                         {"deviceLimit", 1},
                         {"availablePaymentMethods", Json::array({"usdt_trc20"})}},
                        {{"id", "m3"},
                         {"name", "家庭月付"},
                         {"durationDays", 30},
                         {"priceUsdt", 9.9},
                         {"priceRmb", 68},
                         {"deviceLimit", 3},
                         {"availablePaymentMethods", all}},
                        {{"id", "y3"},
                         {"name", "家庭年付"},
                         {"durationDays", 365},
                         {"priceUsdt", 99},
                         {"deviceLimit", 3},
                         {"availablePaymentMethods", all},
                         {"selectable", false},
                         {"disabledReason", "该套餐暂停续费，请选择其他套餐"}}});
  }
  static Json order(const std::string& method) {
    if (method == "alipay") {
      return {{"id", "sess-20261218-0007"},
              {"paymentMethod", "alipay"},
              {"displayName", "支付宝"},
              {"amountExpected", 30},
              {"payUrl", "https://pay.example.com/alipay/sess-20261218-0007"},
              {"providerTradeNo", "2026121822001400071234567890"}};
    }
    if (method == "wechat") {
      return {{"id", "sess-20261218-0008"},
              {"paymentMethod", "wechat"},
              {"displayName", "微信支付"},
              {"amountExpected", 30},
              {"qrCodeRaw", "weixin://wxpay/bizpayurl?pr=Ab3dE5f"}};
    }
    return {{"id", "sess-20261218-0009"},
            {"paymentMethod", "usdt_trc20"},
            {"displayName", "USDT (TRC20)"},
            {"amountExpected", 4.5},
            {"address", "TQn9Y2khEsLJW1ChVWFMSMeRDow5KcbLSE"}};
  }

  quint16 port_ = 0;
};

}  // namespace

int shootPurchaseStates(const QString& outDir) {
  PurchaseBackend backend;
  if (!backend.start()) return 0;
  snapshots::StagedClient client;
  if (!client.open([&](AppContext::Options& o) { o.bffUrls = QStringList{backend.baseUrl()}; })) {
    return 0;
  }
  AppContext& context = *client.context;
  VpnClientApp& root = *client.root;
  MainWindow& window = *client.window;
  window.setBusy(false);
  const QDateTime now = QDateTime::currentDateTimeUtc();
  await([](AuthManager& auth, AuthSession session) -> QCoro::Task<bool> {
    co_return co_await auth.persistSession(std::move(session));
  }(context.authManager(), AuthSession(
                               QStringLiteral("snapshot-access"),
                               QStringLiteral("snapshot-refresh"), now.addDays(1), now.addDays(30),
                               AuthUser{QStringLiteral("b1"), QStringLiteral("buyer@example.com"),
                                        QStringLiteral("b1")},
                               now)));

  int written = 0;
  const auto grab = [&](const QString& state) {
    for (int width : {520, 420}) {
      window.window()->resize(width, 900);
      settle(300);
      const QString file = QStringLiteral("purchase-%1-%2.png").arg(state).arg(width);
      if (window.window()->grabWindow().save(QDir(outDir).filePath(file))) ++written;
    }
  };
  AppRouter& router = *root.router();
  // Opens the subscribe screen afresh and waits for its plans, read again from the backend
  // (the account's membership changes between the states).
  const auto openSubscribe = [&]() -> SubscribeViewModel* {
    router.goTo(QStringLiteral("/about"));
    settle(300);
    router.goTo(QStringLiteral("/subscribe"));
    SubscribeViewModel* vm = nullptr;
    settleUntil(
        [&] {
          QQuickItem* screen = snapshots::findVisibleItem(window.window()->contentItem(),
                                                          QStringLiteral("subscribeScreen"));
          vm = screen ? screen->findChild<SubscribeViewModel*>() : nullptr;
          return vm && !vm->busy();
        },
        10000);
    if (!vm) return nullptr;
    vm->refresh();
    settleUntil([&] { return !vm->busy(); }, 10000);
    return vm;
  };
  root.start(&window, QStringLiteral("/subscribe"));
  settle(800);

  if (SubscribeViewModel* vm = openSubscribe()) {
    grab(QStringLiteral("plans-nonmember"));
    vm->selectMethod(QStringLiteral("alipay"));
    grab(QStringLiteral("plans-nonmember-alipay"));
    vm->selectDeviceCount(3);
    grab(QStringLiteral("plans-nonmember-3-devices"));
    vm->selectDeviceCount(1);
    for (const char* method : {"alipay", "wechat", "usdt_trc20"}) {
      vm->selectMethod(QString::fromLatin1(method));
      vm->pay();
      if (!settleUntil([&] { return router.location() == kPayPath; }, 10000)) continue;
      settle(300);
      grab(QStringLiteral("pay-") + QString::fromLatin1(method));
      if (QString::fromLatin1(method) == u"usdt_trc20") {
        context.clientEvents().emitSyntheticSuccess(
            {QStringLiteral("sess-20261218-0009"), QStringLiteral("月付")});
        settle(300);
        grab(QStringLiteral("success-overlay"));
        // Dismissed by its button, as a person does.
        if (QQuickItem* button = snapshots::findVisibleItem(window.window()->contentItem(),
                                                            QStringLiteral("successButton"))) {
          QMetaObject::invokeMethod(button, "trigger");
        }
        settle(300);
      }
      router.pop();
      settle(300);
    }
  }

  // A payment session without its address.
  PayRouteArgs bare;
  bare.session.id = QStringLiteral("sess-20261218-0010");
  bare.planName = QStringLiteral("月付");
  bare.amountExpected = 4.5;
  if (await(router.push(kPayPath.toString(), bare.toVariantMap()))) {
    settle(500);
    grab(QStringLiteral("pay-usdt-noaddress"));
  }

  backend.member = true;
  if (openSubscribe()) grab(QStringLiteral("plans-member"));

  // The session ends while the screen is open: the plans stay, without the account.
  backend.member = false;
  if (SubscribeViewModel* vm = openSubscribe()) {
    await([](AuthManager& auth) -> QCoro::Task<bool> {
      co_await auth.logout();
      co_return true;
    }(context.authManager()));
    vm->refresh();
    settleUntil([&] { return !vm->busy(); }, 10000);
    grab(QStringLiteral("plans-signedout"));
  }
  return written;
}

}  // namespace corvane
