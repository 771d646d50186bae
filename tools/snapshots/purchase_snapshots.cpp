/*
 * Draws the subscribe and pay screens against a scripted backend, so no real account, order or
 * payment is involved. The backend picks a fixed JSON reply by the end of the request path; the
 * membership flag is the one value that changes between states. A single client with a stored
 * session is then steered through the router and the subscribe view model, with a picture after
 * each step. The steps build on each other: the flag is set before the subscribe screen is
 * reopened, and signing out comes last because the earlier states need the session.
 */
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
class PurchaseBackend : public snapshots::LocalBackend {
 public:
  // Read at each /auth/me request, so a change reaches the screen only when the client asks again.
  bool member = false;

 protected:
  // Returns true for unknown paths too: they are answered here with a 404, so the server has
  // nothing left to do for them.
  bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override {
    const devtools::HttpRequestData r = devtools::HttpRequestData::from(request);
    const auto ok = [socket](const Json& data) {
      devtools::writeHttpReply(
          socket, 200, {{"Content-Type", "application/json"}},
          QByteArray::fromStdString(Json{{"success", true}, {"data", data}}.dump()));
    };
    // Parsed without exceptions: an empty or malformed body gives a discarded value, not an
    // object. That is harmless for requests without a body, while an order with such a body falls
    // through to the 404.
    const Json body = Json::parse(r.body.toStdString(), nullptr, false);
    if (r.path.endsWith(u"/auth/me")) {
      Json me{
          {"email", "buyer@example.com"}, {"hasActiveSubscription", member}, {"deviceLimit", 3}};
      // A non-member's reply has no expiry key at all, rather than an empty one.
      if (member) me["subscriptionExpiresAt"] = "2026-12-31T00:00:00Z";
      ok(me);
    } else if (r.path.endsWith(u"/client/plans")) {
      ok({{"items", plans()}});
    } else if (r.path.endsWith(u"/api/brand")) {
      ok({{"memberBannerText", "限时特惠：年付立减 20%"},
          {"memberBannerLinkUrl", "https://example.com/sale"}});
    } else if (r.path.endsWith(u"/client/orders") && body.is_object()) {
      // A body without a payment method yields an empty string, which order() answers as USDT.
      ok(order(body.value("paymentMethod", std::string())));
    } else if (r.path.endsWith(u"/client/events")) {
      ok(Json::object());
    } else {
      devtools::writeHttpReply(socket, 404, {{"Content-Type", "application/json"}}, "{}");
    }
    return true;
  }

 private:
  // The plans differ so that one list covers several cases: three for one device and two for three
  // devices, q1 recommended, y1 payable only in USDT, and y3 without an RMB price and not
  // selectable, with its reason.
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
  // Each method gets the field its pay screen works from: a pay URL for Alipay, a raw QR code for
  // WeChat, an address for USDT, which is also the fallback. The plan in the request is not looked
  // at; the amounts are those of m1, 30 in RMB and 4.5 in USDT.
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
};

}  // namespace

int shootPurchaseStates(const QString& outDir) {
  // Declared before the client, so it is destroyed after it and outlives the client's requests.
  PurchaseBackend backend;
  snapshots::StagedClient client;
  if (!client.openAt(backend)) return 0;
  AppContext& context = *client.context;
  // Stored before the root starts, so the first screen already opens signed in. The email is the
  // one /auth/me replies with.
  snapshots::storeSession(context.authManager(), QStringLiteral("b1"),
                          QStringLiteral("buyer@example.com"));

  snapshots::Shots shots{outDir, QStringLiteral("purchase-")};
  AppRouter& router = *client.root->router();
  // Opens the subscribe screen afresh and waits for its plans, read again from the backend
  // (the account's membership changes between the states).
  const auto openSubscribe = [&]() -> SubscribeViewModel* {
    // Leaves for another screen first, so that going to /subscribe is a real change of location
    // even when it is already showing.
    router.goTo(QStringLiteral("/about"));
    settle(300);
    router.goTo(QStringLiteral("/subscribe"));
    SubscribeViewModel* vm = nullptr;
    settleUntil(
        [&] {
          vm = client.screenModel<SubscribeViewModel>(QStringLiteral("subscribeScreen"));
          return vm && !vm->busy();
        },
        10000);
    // Null means that the screen never appeared. A view model still busy after 10 s is returned
    // all the same.
    if (!vm) return nullptr;
    vm->refresh();
    settleUntil([&] { return !vm->busy(); }, 10000);
    return vm;
  };
  client.root->start(client.window.get(), QStringLiteral("/subscribe"));
  settle(800);

  if (SubscribeViewModel* vm = openSubscribe()) {
    shots.grab(client, QStringLiteral("plans-nonmember"));
    vm->selectMethod(QStringLiteral("alipay"));
    shots.grab(client, QStringLiteral("plans-nonmember-alipay"));
    // Of the scripted plans, m3 and the unselectable y3 are for three devices. The count goes back
    // to one before any order is made.
    vm->selectDeviceCount(3);
    shots.grab(client, QStringLiteral("plans-nonmember-3-devices"));
    vm->selectDeviceCount(1);
    for (const char* method : {"alipay", "wechat", "usdt_trc20"}) {
      vm->selectMethod(QString::fromLatin1(method));
      vm->pay();
      // If the pay screen does not come up within 10 s, the method is skipped together with the
      // pop below, as there is no pay screen to leave.
      if (!settleUntil([&] { return router.location() == kPayPath; }, 10000)) continue;
      settle(300);
      shots.grab(client, QStringLiteral("pay-") + QString::fromLatin1(method));
      // Success is staged for USDT alone, the last method of the loop, so the other two orders are
      // placed before any payment has succeeded. The id is the one order() gives to USDT; keep the
      // two in step.
      if (QString::fromLatin1(method) == u"usdt_trc20") {
        context.clientEvents().emitSyntheticSuccess(
            {QStringLiteral("sess-20261218-0009"), QStringLiteral("月付")});
        settle(300);
        shots.grab(client, QStringLiteral("success-overlay"));
        // Dismissed by its button, as a person does.
        if (QQuickItem* button = client.visibleItem(QStringLiteral("successButton"))) {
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
  // Built by hand, since order() gives every USDT session an address. The route arguments go
  // straight to the pay screen, without an order request.
  bare.session.id = QStringLiteral("sess-20261218-0010");
  bare.planName = QStringLiteral("月付");
  bare.amountExpected = 4.5;
  // A push that does not succeed leaves out this picture only.
  if (await(router.push(kPayPath.toString(), bare.toVariantMap()))) {
    settle(500);
    shots.grab(client, QStringLiteral("pay-usdt-noaddress"));
  }

  // Set before the screen is reopened, because openSubscribe() makes the view model read the
  // account again.
  backend.member = true;
  if (openSubscribe()) shots.grab(client, QStringLiteral("plans-member"));

  // The session ends while the screen is open: the plans stay, without the account.
  backend.member = false;
  // Opened while still signed in, then signed out and refreshed in place, without leaving the
  // screen. Nothing after this restores the session, so states that need one belong above.
  if (SubscribeViewModel* vm = openSubscribe()) {
    snapshots::signOut(context.authManager());
    vm->refresh();
    settleUntil([&] { return !vm->busy(); }, 10000);
    shots.grab(client, QStringLiteral("plans-signedout"));
  }
  return shots.written;
}

}  // namespace corvane
