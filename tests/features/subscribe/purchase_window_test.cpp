// The purchase screens in the real window: the subscribe screen's order opens the pay screen
// through the router with its payload, the pay screen draws its QR code, the success card
// covers the window and goes with its button, and "回到首页" leaves both screens.
#include "app_root_fixture.h"
#include "core/api/api_endpoints.h"
#include "core/services/client_events_fetcher.h"
#include "core/services/refresh_notifiers.h"
#include "features/subscribe/pay_view_model.h"
#include "features/subscribe/qr_code_item.h"
#include "features/subscribe/subscribe_view_model.h"

namespace corvane::test {
namespace {

using Json = nlohmann::ordered_json;

// Here the real event loop runs: spinUntil() waits for screens to load and replies to arrive,
// while the fixture's clock moves only when a test advances it.
class PurchaseWindowTest : public AppRootFixture {
 protected:
  static Json ok(Json data) { return Json{{"success", true}, {"data", std::move(data)}}; }

  // The account stays without a subscription, so nothing but the synthetic event can bring up the
  // success card. The order reply is fixed, whatever the request holds, and its id s-1 is the one
  // the event repeats.
  void serve() {
    backend_.on(
        "GET", ApiEndpoints::authMe,
        ScriptedReply::json(ok({{"email", "user@example.com"}, {"hasActiveSubscription", false}})));
    backend_.on("GET", ApiEndpoints::clientPlans,
                ScriptedReply::json(
                    ok({{"items", Json::array({{{"id", "m1"},
                                                {"name", "月付"},
                                                {"durationDays", 30},
                                                {"priceUsdt", 4.5},
                                                {"priceRmb", 30},
                                                {"deviceLimit", 1},
                                                {"availablePaymentMethods",
                                                 Json::array({"alipay", "usdt_trc20"})}}})}})));
    backend_.on("GET", ApiEndpoints::brand, ScriptedReply::json(ok(Json::object())));
    backend_.on("GET", ApiEndpoints::clientEvents, ScriptedReply::json(ok(Json::object())));
    backend_.on("POST", ApiEndpoints::clientOrders,
                ScriptedReply::json(ok({{"id", "s-1"},
                                        {"paymentMethod", "alipay"},
                                        {"displayName", "支付宝"},
                                        {"amountExpected", 30},
                                        {"payUrl", "https://pay.example/s-1"}})));
  }

  // Stacked pages can leave several items with one object name, so hidden ones are passed over and
  // the last visible one is used. The result is null until the screen and its model exist, which
  // is why callers poll it.
  template <class Model>
  Model* modelOn(const QString& screen) {
    QQuickItem* item = nullptr;
    for (QQuickItem* i : findAll(screen)) {
      if (i->isVisible()) item = i;
    }
    return item ? item->findChild<Model*>() : nullptr;
  }
};

TEST_F(PurchaseWindowTest, OrderOpensThePayScreenWhoseCardAndHomeButtonWork) {
  signIn();
  serve();
  ASSERT_TRUE(showWindow(QStringLiteral("/subscribe")));
  SubscribeViewModel* subscribe = nullptr;
  // The lookup is repeated on every pass because the screen may not exist yet. payEnabled() then
  // holds the click back until an order can be placed.
  ASSERT_TRUE(spinUntil([&] {
    subscribe = modelOn<SubscribeViewModel>(QStringLiteral("subscribeScreen"));
    return subscribe && subscribe->payEnabled();
  }));
  // Chosen without a tap, from a plan that offers both alipay and usdt_trc20.
  EXPECT_EQ(subscribe->paymentMethod(), "alipay");
  click(find(QStringLiteral("payButton")));

  PayViewModel* pay = nullptr;
  ASSERT_TRUE(spinUntil([&] {
    pay = modelOn<PayViewModel>(QStringLiteral("payScreen"));
    return pay != nullptr;
  }));
  EXPECT_EQ(router().location(), "/subscribe/pay");
  ASSERT_TRUE(pay->ready()) << "built from the route's payload";
  EXPECT_EQ(pay->amountText(), "¥30.00");
  // The cast gives null for a missing item as well as for one of another type, so the assertion
  // after it covers both.
  auto* qr = qobject_cast<QrCodeItem*>(find(QStringLiteral("qrCode")));
  ASSERT_TRUE(qr);
  EXPECT_EQ(qr->text(), "https://pay.example/s-1");
  EXPECT_TRUE(qr->valid());
  EXPECT_TRUE(find(QStringLiteral("openPayPageButton"))->isVisible());

  // The overlay is part of the window from the start and merely hidden, so it is looked up once
  // and only its visibility is watched.
  QQuickItem* overlay = find(QStringLiteral("subscriptionSuccessOverlay"));
  ASSERT_TRUE(overlay);
  EXPECT_FALSE(overlay->isVisible());
  context_->clientEvents().emitSyntheticSuccess({QStringLiteral("s-1"), QStringLiteral("月付")});
  ASSERT_TRUE(spinUntil([&] { return overlay->isVisible(); }));
  RefreshNotifier& home = context_->refreshNotifiers().homeTabRefreshNotifier();
  const int before = home.value();
  click(find(QStringLiteral("successButton")));
  EXPECT_FALSE(overlay->isVisible());
  // At least one step, not exactly one: other parts of the running app may refresh the home tab
  // too.
  EXPECT_GE(home.value(), before + 1);

  // At the foot of the page: scrolled to, as a person does.
  QQuickItem* flick = find(QStringLiteral("payFlick"));
  // The lowest scroll position is the content height less the visible height; the button has to be
  // in view for the click to reach it.
  flick->setProperty("contentY", flick->property("contentHeight").toReal() - flick->height());
  click(find(QStringLiteral("homeButton")));
  // Read before the event loop turns again, while the check is still under way.
  EXPECT_TRUE(pay->busy()) << "checking before leaving";
  ASSERT_TRUE(spinUntil([&] {
    // Timers on the virtual clock stand still by themselves, so each pass moves it 10 ms to let
    // the check and the sync come to an end.
    clock_->advance(10);
    return router().location() == QLatin1String("/");
  })) << router().location().toStdString()
      << " busy " << pay->busy();
  EXPECT_EQ(router().pages()->count(), 1) << "the subscribe screen went too";
}

}  // namespace
}  // namespace corvane::test
