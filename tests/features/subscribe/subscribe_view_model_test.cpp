// The subscribe screen's model: plans, device counts, payment methods, the order, and the
// after-payment watch, over the real services against a backend double in virtual time.
#include "features/subscribe/subscribe_view_model.h"
#include "core/services/client_events_fetcher.h"
#include "features/subscribe/pay_view_model.h"
#include "subscribe_fixture.h"

namespace corvane::test {
namespace {

using Json = nlohmann::ordered_json;

// Adds the screen model and short readers for its QVariant lists to the base fixture. A test
// scripts the backend first, then calls open() and loaded(), because start() already sends the
// first requests.
class SubscribeViewModelTest : public SubscribeFixture {
 protected:
  // Starts the model without waiting for it, so a test can still look at the state before the
  // first answer. The reference returned dies with vm_, that is on vm_.reset() or the next open().
  SubscribeViewModel& open(std::optional<QString> scene = std::nullopt) {
    vm_ = std::make_unique<SubscribeViewModel>(services(), std::move(scene));
    vm_->start();
    return *vm_;
  }
  // Drives virtual time until the model is no longer busy. The result is false if that takes more
  // than drive()'s default of 60 virtual seconds, so callers assert on it.
  bool loaded() {
    return drive([&] { return !vm_->busy(); });
  }
  QStringList chipLabels() const {
    QStringList out;
    for (const QVariant& chip : vm_->deviceChips()) out << chip.toMap().value("label").toString();
    return out;
  }
  QStringList methodNames() const {
    QStringList out;
    for (const QVariant& m : vm_->methods()) out << m.toMap().value("method").toString();
    return out;
  }
  // Counts in the order of the view, not of the backend's list; `i` must be within the view.
  QVariantMap planCard(int i) const { return vm_->plansForView().at(i).toMap(); }

  // The model goes before the base class spins the loop for the last requests, so their answers
  // land with no screen open.
  void TearDown() override {
    vm_.reset();
    SubscribeFixture::TearDown();
  }

  std::unique_ptr<SubscribeViewModel> vm_;
};

// Without signIn() there is no session; authMe is not scripted either, as no read of it is
// expected.
TEST_F(SubscribeViewModelTest, SignedOutSeesThePlansAndPayGoesToSignIn) {
  servePlans(Json::array({plan("a", 1), plan("b", 1)}));
  SubscribeViewModel& vm = open();
  // The loop has not run since start(), so no plan can have arrived yet.
  EXPECT_EQ(vm.plansState(), "skeleton");
  ASSERT_TRUE(loaded());

  EXPECT_EQ(vm.loadedPlans().size(), 2u);
  EXPECT_FALSE(vm.account());
  EXPECT_EQ(vm.title(), "开通会员");
  EXPECT_EQ(vm.payButtonText(), "立即支付");
  EXPECT_TRUE(vm.payEnabled());
  EXPECT_EQ(backend_->requestCount(ApiEndpoints::authMe), 0) << "no account read while signed out";
  // Time has to pass before the check, because the poll starts with a delay and would be absent
  // right after loading in any case.
  advance(3000);
  EXPECT_FALSE(vm.eventPollingStarted()) << "no fast event poll without a user";

  // Waiting for the task itself means the navigation is already recorded when the next line looks
  // at it.
  wait(vm._onPayTap());
  EXPECT_EQ(went_, QStringList{"/login"});
  EXPECT_EQ(backend_->requestCount(ApiEndpoints::clientOrders), 0);
}

// One row of the scene table: the account and the scene asked for, then what the screen must show.
// An empty `requested` opens the screen without naming a scene.
struct SceneCase {
  const char* name;
  bool member;
  int accountDevices;
  std::optional<QString> requested;
  QString scene;
  qint64 deviceCount;
  QString title;
  QString button;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in failures instead
// of its raw bytes.
void PrintTo(const SceneCase& c, std::ostream* os) {
  *os << c.name;
}

class SubscribeScenes : public SubscribeViewModelTest,
                        public ::testing::WithParamInterface<SceneCase> {};

// The plans are served as 5, 1, 3 devices, so the chips prove sorting, and a fallback to 1 proves
// that the smallest count is taken rather than the first plan served.
TEST_P(SubscribeScenes, SceneAndFirstDeviceCountFollowTheAccount) {
  const SceneCase& c = GetParam();
  signIn();
  servePlans(Json::array({plan("p5", 5), plan("p1", 1), plan("p3", 3)}));
  // The expiry date is sent for the non-member row too, so only the member flag can turn that row
  // into a purchase.
  serveMe(account(c.member, "2026-02-01T00:00:00Z", c.accountDevices));
  SubscribeViewModel& vm = open(c.requested);
  ASSERT_TRUE(loaded());
  EXPECT_EQ(vm.scene(), c.scene);
  EXPECT_EQ(vm.deviceCount(), c.deviceCount);
  ASSERT_TRUE(vm.selectedPlan());
  EXPECT_EQ(vm.selectedPlan()->deviceLimit, c.deviceCount);
  EXPECT_EQ(vm.title(), c.title);
  EXPECT_EQ(vm.payButtonText(), c.button);
  EXPECT_EQ(chipLabels(), (QStringList{"1 台设备", "3 台设备", "5 台设备"}));
}

// The scene decides the device count, while membership decides title and button: a member with 3
// devices who asks for "purchase" starts at 1 but still reads "续费会员". A renewing member with 4
// devices finds no such plan and also starts at 1. The names become part of the test names, so
// they must be unique and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, SubscribeScenes,
    ::testing::Values(SceneCase{"member_renews_own_count", true, 3, std::nullopt, "renew", 3,
                                "续费会员", "立即续费"},
                      SceneCase{"member_asks_renew", true, 5, QString("renew"), "renew", 5,
                                "续费会员", "立即续费"},
                      SceneCase{"member_explicit_purchase", true, 3, QString("purchase"),
                                "purchase", 1, "续费会员", "立即续费"},
                      SceneCase{"member_count_not_offered", true, 4, std::nullopt, "renew", 1,
                                "续费会员", "立即续费"},
                      SceneCase{"non_member_asks_renew", false, 3, QString("renew"), "purchase", 1,
                                "开通会员", "立即支付"}),
    [](const auto& info) { return std::string(info.param.name); });

// With a single device count there is nothing to choose between, so the chips vanish while both
// plans stay listed.
TEST_F(SubscribeViewModelTest, EqualDeviceLimitsShowNoChips) {
  servePlans(Json::array({plan("a", 2), plan("b", 2)}));
  SubscribeViewModel& vm = open();
  ASSERT_TRUE(loaded());
  EXPECT_EQ(vm.deviceCount(), 2);
  EXPECT_TRUE(vm.deviceChips().isEmpty());
  EXPECT_EQ(vm.plansForView().size(), 2);
}

TEST_F(SubscribeViewModelTest, NoSelectablePlanSelectsTheFirstAndKeepsPayDisabled) {
  signIn();
  serveMe(account(false));
  Json blocked = plan("a", 1, {"alipay"}, 30.0, false);
  blocked["disabledReason"] = " 暂停销售 ";
  servePlans(Json::array({blocked, plan("b", 1, {"usdt_trc20"}, 30.0, false)}));
  SubscribeViewModel& vm = open();
  ASSERT_TRUE(loaded());
  ASSERT_TRUE(vm.selectedPlan());
  EXPECT_EQ(vm.selectedPlan()->id, "a");
  EXPECT_EQ(vm.paymentMethod(), "alipay");
  EXPECT_FALSE(vm.payEnabled());
  EXPECT_EQ(planCard(0).value("disabledReason").toString(), "暂停销售");

  vm.selectPlan("b");
  EXPECT_EQ(vm.selectedPlan()->id, "a") << "cards that cannot be chosen ignore taps";

  // The tap handler checks for itself and does not rely on the disabled button: it shows the
  // plan's trimmed reason and sends no order.
  wait(vm._onPayTap());
  EXPECT_EQ(toastTexts(), QStringList{"暂停销售"});
  EXPECT_EQ(backend_->requestCount(ApiEndpoints::clientOrders), 0);
}

TEST_F(SubscribeViewModelTest, MethodsFollowThePlanInTheirOrder) {
  // The three known methods come first in a fixed order and the others follow alphabetically:
  // "zpay" is given before "apay" but ends up after it.
  EXPECT_EQ(
      SubscribeViewModel::_sortPaymentMethods({"zpay", "usdt_trc20", "apay", "wechat", "alipay"}),
      (QStringList{"alipay", "wechat", "usdt_trc20", "apay", "zpay"}));
  // A plan that lists no methods falls back to "usdt_trc20".
  EXPECT_EQ(SubscribeViewModel::_pickPreferredPaymentMethod({}), "usdt_trc20");

  // Three plans share the count 1 and differ only in their methods; "big" alone has 3 devices,
  // which makes the chips appear.
  servePlans(Json::array(
      {plan("all", 1, {"usdt_trc20", "wechat", "alipay"}), plan("wx", 1, {"usdt_trc20", "wechat"}),
       plan("qr", 1, {"wechat", "alipay"}), plan("big", 3, {"wechat", "usdt_trc20"})}));
  SubscribeViewModel& vm = open();
  ASSERT_TRUE(loaded());
  // "all" lists "usdt_trc20" first, yet "alipay" is chosen: the preferred order counts, not the
  // backend's.
  EXPECT_EQ(vm.selectedPlan()->id, "all");
  EXPECT_EQ(vm.paymentMethod(), "alipay");
  EXPECT_EQ(methodNames(), (QStringList{"alipay", "wechat", "usdt_trc20"}));
  EXPECT_EQ(vm.payButtonText(), "去扫码支付");

  vm.selectMethod("usdt_trc20");
  EXPECT_EQ(vm.paymentMethod(), "usdt_trc20");
  EXPECT_EQ(vm.payButtonText(), "立即支付");
  vm.selectPlan("wx");
  EXPECT_EQ(vm.paymentMethod(), "usdt_trc20") << "still offered: kept";
  vm.selectPlan("qr");
  EXPECT_EQ(vm.paymentMethod(), "alipay") << "not offered: the plan's first, alipay before wechat";
  vm.selectMethod("usdt_trc20");
  EXPECT_EQ(vm.paymentMethod(), "alipay") << "a method the plan lacks cannot be chosen";

  // A chip takes the default plan's own first method even when the old one would do.
  vm.selectMethod("wechat");
  vm.selectDeviceCount(3);
  EXPECT_EQ(vm.selectedPlan()->id, "big");
  EXPECT_EQ(vm.paymentMethod(), "wechat");
  // Going back to 1 device selects "all", the first plan of that count, not "qr", which was
  // selected before. The method turns from "wechat" to "alipay" although "all" offers both.
  vm.selectDeviceCount(1);
  EXPECT_EQ(vm.selectedPlan()->id, "all");
  EXPECT_EQ(vm.paymentMethod(), "alipay");
}

TEST_F(SubscribeViewModelTest, PlanWithoutRmbPriceShowsZeroWhileThePayScreenGetsTheSessionAmount) {
  signIn();
  serveMe(account(false));
  servePlans(Json::array({plan("norm", 1, {"alipay", "usdt_trc20"}, std::nullopt)}));
  serveOrder({{"id", "s-1"},
              {"paymentMethod", "alipay"},
              {"displayName", "支付宝"},
              {"amountExpected", 68.5},
              {"payUrl", "https://pay.example/s-1"}});
  SubscribeViewModel& vm = open();
  ASSERT_TRUE(loaded());
  // The method picks the currency of the card. With "alipay" the missing RMB price shows as zero
  // and the USDT price is struck through; with "usdt_trc20" the USDT price leads and nothing is
  // struck through, as there is no RMB price.
  EXPECT_EQ(planCard(0).value("price").toString(), "¥0.00");
  EXPECT_EQ(planCard(0).value("strikePrice").toString(), "4.50 USDT");
  vm.selectMethod("usdt_trc20");
  EXPECT_EQ(planCard(0).value("price").toString(), "4.50 USDT");
  EXPECT_EQ(planCard(0).value("strikePrice").toString(), "");
  // Switched back so that the order below is placed with "alipay".
  vm.selectMethod("alipay");

  // The recorded pay route does not return until payClosed_ is set, so the test waits for the
  // route to open, not for the payment to end.
  vm.pay();
  ASSERT_TRUE(drive([&] { return !payOpened_.empty(); }));
  // Refers into payOpened_, so it holds only as long as no further pay screen is recorded.
  const PayRouteArgs& args = payOpened_.front();
  EXPECT_EQ(args.session.id, "s-1");
  EXPECT_EQ(args.amountExpected, 68.5);
  EXPECT_EQ(args.planName, "套餐norm");
  EXPECT_FALSE(args.prePayHadActive);
  EXPECT_EQ(args.planIdSnapshot, "norm");
  const std::vector<RecordedRequest>& reqs = backend_->requests();
  const auto order = std::find_if(reqs.begin(), reqs.end(), [](const RecordedRequest& r) {
    return r.path == ApiEndpoints::clientOrders;
  });
  ASSERT_NE(order, reqs.end());
  EXPECT_EQ(order->json()["planId"], "norm");
  EXPECT_EQ(order->json()["paymentMethod"], "alipay");
  EXPECT_EQ(order->json()["scene"], "purchase");

  // Built from the recorded arguments and not started: the amount must be there from the route
  // alone, 68.5 from the session and not the card's zero.
  PayViewModel pay(services(), args);
  EXPECT_EQ(pay.amountText(), "¥68.50");
}

// The toast's wording is left open: exactly one must appear and it must not be empty. The model
// must also stop being busy, so that the user can try again.
TEST_F(SubscribeViewModelTest, OrderFailuresAreToastsAndKeepTheSelection) {
  signIn();
  serveMe(account(false));
  servePlans(Json::array({plan("a", 1)}));
  backend_->on("POST", ApiEndpoints::clientOrders,
               ScriptedReply::json(400, Json{{"success", false}, {"message", "库存不足"}}));
  SubscribeViewModel& vm = open();
  ASSERT_TRUE(loaded());
  wait(vm._onPayTap());
  EXPECT_TRUE(payOpened_.empty());
  ASSERT_EQ(toastTexts().size(), 1);
  EXPECT_FALSE(toastTexts().front().isEmpty());
  EXPECT_EQ(vm.selectedPlan()->id, "a");
  EXPECT_FALSE(vm.busy());
}

// After a failed reload the state is "error" although the earlier plan is still held; the next
// successful load replaces the list and brings "list" back.
TEST_F(SubscribeViewModelTest, LoadFailureKeepsThePlansAndOffersRetry) {
  servePlans(Json::array({plan("a", 1)}));
  SubscribeViewModel& vm = open();
  ASSERT_TRUE(loaded());
  backend_->on("GET", ApiEndpoints::clientPlans, ScriptedReply::json(500, Json::object()));
  wait(vm._loadPlans(true));
  EXPECT_EQ(vm.plansState(), "error");
  EXPECT_FALSE(vm.error().isEmpty());
  EXPECT_EQ(vm.loadedPlans().size(), 1u);
  servePlans(Json::array({plan("a", 1), plan("b", 1)}));
  wait(vm._loadPlans(true));
  EXPECT_EQ(vm.plansState(), "list");
  EXPECT_EQ(vm.loadedPlans().size(), 2u);
}

TEST_F(SubscribeViewModelTest, FastEventPollIsHeldFromShortlyAfterLoadUntilClosed) {
  signIn();
  serveMe(account(false));
  servePlans(Json::array({plan("a", 1)}));
  ClientEventsFetcher& events = context_->clientEvents();
  open();
  ASSERT_TRUE(loaded());
  // Loading alone takes no hold; it comes only once the start delay has passed.
  EXPECT_EQ(events.holderCount(), 0);
  advance(SubscribeViewModel::kPollStartDelayMs + 10);
  EXPECT_EQ(events.holderCount(), 1);
  // A reload with the poll already running must not take a second hold, as closing the screen has
  // to bring the count back to 0.
  wait(vm_->_loadPlans(true));
  advance(2000);
  EXPECT_EQ(events.holderCount(), 1) << "started once per screen";
  vm_.reset();
  EXPECT_EQ(events.holderCount(), 0);

  // Closed before the delay: nothing taken, nothing released.
  events.startAggressivePollForSubscriptionSuccess();
  open();
  ASSERT_TRUE(loaded());
  // The one hold at this point was taken by the test itself. A model that released without having
  // taken would leave 0, and a start timer outliving the model would leave 2.
  vm_.reset();
  advance(2000);
  EXPECT_EQ(events.holderCount(), 1) << "another screen's hold stays";
}

// After paying: the account shows the membership 40 s after the pay screen closed.
TEST_F(SubscribeViewModelTest, WatchAfterPaySeesTheMembershipOnATwoSecondPoll) {
  signIn();
  servePlans(Json::array({plan("a", 1)}));
  serveOrder({{"id", "sess-9"},
              {"paymentMethod", "usdt_trc20"},
              {"address", "TAddr"},
              {"amountExpected", 4.5}});
  // Read by the handler at each request, so the account turns into a member by itself once virtual
  // time gets there; while empty, the answer is "no member".
  std::optional<qint64> grantedAt;
  backend_->onRequest("GET", ApiEndpoints::authMe, [&](const RecordedRequest&) {
    const bool member = grantedAt && clock_->monotonicMs() >= *grantedAt;
    return ScriptedReply::json(ok(account(member, "2026-03-01T00:00:00Z")));
  });
  collectEvents();
  const std::vector<ClientSubscriptionSuccessEvent>& events = events_;
  SubscribeViewModel& vm = open();
  ASSERT_TRUE(loaded());
  vm.pay();
  ASSERT_TRUE(drive([&] { return !payOpened_.empty(); }));
  payClosed_ = true;
  // The recorded pay route notices the closing on its next 100 ms sleep, so the watch starts
  // slightly after this moment.
  const qint64 closedAt = clock_->monotonicMs();
  grantedAt = closedAt + 40'000;

  ASSERT_TRUE(drive([&] { return events.size() > 0; }, 60'000));
  const qint64 seenAt = clock_->monotonicMs();
  EXPECT_GE(seenAt, *grantedAt);
  EXPECT_LE(seenAt, *grantedAt + SubscribeViewModel::kWatchStepMs) << "seen on the next 2 s poll";
  const ClientSubscriptionSuccessEvent& event = events.front();
  EXPECT_EQ(event.sessionId, "sess-9");
  EXPECT_EQ(event.planName, "套餐a");
  // Ten more watch steps would fit in here, and a watch still running would report the membership
  // again.
  advance(20'000);
  EXPECT_EQ(events.size(), 1u) << "the watch ends with the fulfilment";
  EXPECT_TRUE(vm.isMember()) << "the plans are reloaded with the fresh account";
}

TEST_F(SubscribeViewModelTest, WatchGivesUpAfterNinetySecondsAndReloads) {
  signIn();
  serveMe(account(false));
  servePlans(Json::array({plan("a", 1)}));
  serveOrder({{"id", "sess-1"}, {"address", "TAddr"}});
  collectEvents();
  const std::vector<ClientSubscriptionSuccessEvent>& events = events_;
  SubscribeViewModel& vm = open();
  ASSERT_TRUE(loaded());
  vm.pay();
  ASSERT_TRUE(drive([&] { return !payOpened_.empty(); }));
  const qint64 closedAt = clock_->monotonicMs();
  payClosed_ = true;
  // Longer than the 90 s of the watch, leaving room for its late start.
  advance(100'000);
  EXPECT_TRUE(events.empty());

  // The reads right after closing (the sync, the reload it asks for, the first check), then one
  // every 2 s for 90 s, the last one together with the reload that ends the watch.
  std::vector<qint64> reads;
  for (qint64 at : requestTimes(ApiEndpoints::authMe)) {
    if (at >= closedAt) reads.push_back(at);
  }
  ASSERT_FALSE(reads.empty());
  // The watch's zero point is its first check, which is the last read within a second of closing.
  // The next read is due 2 s later, so one second separates the two groups.
  qint64 start = reads.front();
  for (qint64 at : reads) {
    if (at < closedAt + 1000) start = at;
  }
  std::vector<qint64> steps;
  for (qint64 at : reads) {
    if (at > start) steps.push_back(at);
  }
  // 45 steps of 2 s make 90 s, and the closing reload adds the 46th read. The last step (i = 44)
  // falls on start + 90,000 ms, the same instant as that reload.
  ASSERT_EQ(steps.size(), 46u);
  for (size_t i = 0; i < 45; ++i) EXPECT_EQ(steps[i], start + 2000 * qint64(i + 1)) << i;
  EXPECT_EQ(steps.back(), start + SubscribeViewModel::kWatchMs) << "the reload";
  const std::vector<qint64> plans = requestTimes(ApiEndpoints::clientPlans);
  EXPECT_EQ(plans.back(), start + SubscribeViewModel::kWatchMs) << "the plans are loaded again";

  const int readsBefore = backend_->requestCount(ApiEndpoints::authMe);
  advance(20'000);
  EXPECT_EQ(backend_->requestCount(ApiEndpoints::authMe), readsBefore) << "the watch ended";
}

TEST_F(SubscribeViewModelTest, NoWatchWhenThePayScreenWentHome) {
  signIn();
  serveMe(account(false));
  servePlans(Json::array({plan("a", 1)}));
  serveOrder({{"id", "sess-1"}, {"address", "TAddr"}});
  SubscribeViewModel& vm = open();
  ASSERT_TRUE(loaded());
  vm.pay();
  ASSERT_TRUE(drive([&] { return !payOpened_.empty(); }));
  // Lets the reads from opening the pay screen settle, so the count taken next is a steady
  // baseline.
  advance(3000);
  const int reads = backend_->requestCount(ApiEndpoints::authMe);
  // Makes the pay route return false, which tells the model that the subscribe screen is gone too.
  // Both flags are set before the loop runs again, because the route reads this one as soon as it
  // sees the closing.
  leftByHome_ = true;
  payClosed_ = true;
  advance(10'000);
  EXPECT_EQ(backend_->requestCount(ApiEndpoints::authMe), reads);
}

// The first banner has no button label and gets the default one; its text arrives with spaces
// around it and is shown trimmed.
TEST_F(SubscribeViewModelTest, BannerOpensOnlyWebLinks) {
  backend_->on("GET", ApiEndpoints::brand,
               ScriptedReply::json(ok({{"memberBannerText", " 双十二特惠 "},
                                       {"memberBannerLinkUrl", "https://example.com/sale"}})));
  servePlans(Json::array({plan("a", 1)}));
  SubscribeViewModel& vm = open();
  ASSERT_TRUE(loaded());
  EXPECT_EQ(vm.bannerText(), "双十二特惠");
  EXPECT_EQ(vm.bannerButtonLabel(), "查看详情");
  vm.openBanner();
  EXPECT_EQ(opened_, QStringList{"https://example.com/sale"});
  // The opener now reports failure but still records the link, so opened_ grows to two entries
  // here.
  openResult_ = false;
  vm.openBanner();
  EXPECT_EQ(toastTexts(), QStringList{"打开链接失败"});

  backend_->on("GET", ApiEndpoints::brand,
               ScriptedReply::json(ok({{"memberBannerText", "特惠"},
                                       {"memberBannerButtonLabel", "去看看"},
                                       {"memberBannerLinkUrl", "file:///etc/passwd"}})));
  // The banner is read again along with the plans, so a reload is enough to bring in the new one.
  wait(vm._loadPlans(true));
  EXPECT_EQ(vm.bannerButtonLabel(), "去看看");
  vm.openBanner();
  // Both entries are the web link from before; the file link was refused before it reached the
  // opener.
  EXPECT_EQ(opened_.size(), 2) << "never handed to the desktop";
  EXPECT_EQ(toastTexts().last(), QStringLiteral("广告链接无效"));
}

}  // namespace
}  // namespace corvane::test
