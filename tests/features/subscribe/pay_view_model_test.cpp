// The pay screen's model and the membership success overlay over the real services against a
// backend double, in virtual time.
#include "features/subscribe/pay_view_model.h"
#include "core/services/client_events_fetcher.h"
#include "core/services/refresh_notifiers.h"
#include "features/subscribe/subscription_success_overlay_model.h"
#include "subscribe_fixture.h"

namespace corvane::test {
namespace {

using Json = nlohmann::ordered_json;

// Goes through the client's own parser, so absent fields end up in a test's session just as they
// would from a server reply.
PaymentSession sessionOf(const Json& j) {
  return PaymentSession::fromJson(j);
}

// Without an amount the screen uses the session's amountExpected; a given one wins. The plan name
// is a default that some tests blank out to reach the fallbacks.
PayRouteArgs argsOf(const Json& session, std::optional<double> amount = std::nullopt) {
  PayRouteArgs a;
  a.session = sessionOf(session);
  a.planName = QStringLiteral("月付");
  a.amountExpected = amount;
  return a;
}

// The spaces around payUrl and providerTradeNo are there on purpose: the QR payload, the opened
// link and the copied text are all expected without them. qrCodeRaw is present as well, to show
// that payUrl is preferred over it.
const Json kAlipay{{"id", "s-1"},
                   {"paymentMethod", "alipay"},
                   {"displayName", "支付宝"},
                   {"amountExpected", 30},
                   {"payUrl", " https://pay.example/s-1 "},
                   {"qrCodeRaw", "raw-data"},
                   {"providerTradeNo", " T-77 "}};

// open() builds and starts the model over the fixture's services, and the tests then read what it
// did from the recorded links, copies, toasts, routes and events.
class PayViewModelTest : public SubscribeFixture {
 protected:
  PayViewModel& open(PayRouteArgs args) {
    vm_ = std::make_unique<PayViewModel>(services(), std::move(args));
    vm_->start();
    collectEvents();
    return *vm_;
  }
  // The model must go before the base fixture takes down the services it was built on.
  void TearDown() override {
    vm_.reset();
    SubscribeFixture::TearDown();
  }

  std::unique_ptr<PayViewModel> vm_;
};

TEST_F(PayViewModelTest, QrSessionWithPayUrlEncodesItAndOpensIt) {
  PayViewModel& vm = open(argsOf(kAlipay));
  EXPECT_FALSE(vm.usdt());
  EXPECT_EQ(vm.amountText(), "¥30.00");
  EXPECT_EQ(vm.qrPayload(), "https://pay.example/s-1");
  EXPECT_EQ(vm.qrCaption(), "请使用支付宝扫码");
  EXPECT_TRUE(vm.qrAccessibleName().contains("二维码"));
  EXPECT_TRUE(vm.qrAccessibleName().contains("¥30.00"));
  EXPECT_TRUE(vm.hasPayLink());
  EXPECT_EQ(vm.infoHeading(), "支付信息");
  EXPECT_EQ(vm.steps().front(), "打开支付宝");
  vm.openPayPage();
  EXPECT_EQ(opened_, QStringList{"https://pay.example/s-1"});
  EXPECT_TRUE(toastTexts().isEmpty());

  vm.copyInfo();
  // Scan payments copy the session id and the provider's trade number on two lines; a USDT payment
  // copies the bare address instead.
  EXPECT_EQ(copied_, QStringList{"会话号：s-1\n渠道单号：T-77"});
  EXPECT_EQ(toastTexts(), QStringList{"支付信息已复制"});
}

struct LinkCase {
  const char* name;
  Json session;
  QString qrPayload;
  // True for any payUrl, whatever its scheme, and otherwise only when the QR payload is itself a
  // web address. So a link can be present and still be refused on opening.
  bool hasLink;
  QString openToast;  // after tapping "打开支付页面" with the opener saying yes
};

void PrintTo(const LinkCase& c, std::ostream* os) {
  *os << c.name;
}

class PayLinks : public PayViewModelTest, public ::testing::WithParamInterface<LinkCase> {};

// The payload is taken from payUrl, then qrCodeRaw, then qrCodeUrl. Three results of the tap are
// told apart: a web link opens without a toast, a missing link is named as such, and a link with
// another scheme sends the user back to the QR code.
TEST_P(PayLinks, PaymentPageLinkComesFromPayUrlOrAWebQrPayload) {
  const LinkCase& c = GetParam();
  PayViewModel& vm = open(argsOf(c.session));
  EXPECT_EQ(vm.qrPayload(), c.qrPayload);
  EXPECT_EQ(vm.hasPayLink(), c.hasLink);
  vm.openPayPage();
  EXPECT_EQ(toastTexts(), c.openToast.isEmpty() ? QStringList() : QStringList{c.openToast});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PayLinks,
    ::testing::Values(
        LinkCase{"raw_text_only",
                 {{"id", "a"}, {"paymentMethod", "wechat"}, {"qrCodeRaw", "wxp://f2f0abc"}},
                 "wxp://f2f0abc",
                 false,
                 "无可用支付链接"},
        LinkCase{"raw_web_link",
                 {{"id", "a"}, {"paymentMethod", "wechat"}, {"qrCodeRaw", "https://q.example/a"}},
                 "https://q.example/a",
                 true,
                 ""},
        LinkCase{"image_url_last",
                 {{"id", "a"}, {"paymentMethod", "alipay"}, {"qrCodeUrl", "http://img.example/q"}},
                 "http://img.example/q",
                 true,
                 ""},
        LinkCase{
            "nothing", {{"id", "a"}, {"paymentMethod", "alipay"}}, "", false, "无可用支付链接"},
        // Other schemes never reach the desktop's handlers.
        LinkCase{"app_scheme_refused",
                 {{"id", "a"}, {"paymentMethod", "alipay"}, {"payUrl", "alipays://x?y=1"}},
                 "alipays://x?y=1",
                 true,
                 "无法打开支付页面，请使用二维码"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PayViewModelTest, OpenerFailuresAreToasts) {
  PayViewModel& vm = open(argsOf(kAlipay));
  // An opener that returns false and one that throws get different texts, and the exception must
  // not escape openPayPage().
  openResult_ = false;
  vm.openPayPage();
  openThrows_ = true;
  vm.openPayPage();
  EXPECT_EQ(toastTexts(),
            (QStringList{"无法打开支付页面，请使用二维码", "打开支付页面失败，请使用二维码"}));
}

TEST_F(PayViewModelTest, UsdtWithoutAddressShowsTheNoticeAndCannotCopy) {
  // An address of blanks counts as missing: the QR payload is empty, the notice takes its place
  // and copying is off. The amounts 9.9 and 4.5 differ so that the text shows which one was used.
  PayViewModel& vm = open(argsOf(
      {{"id", "u-1"}, {"paymentMethod", "usdt_trc20"}, {"address", "  "}, {"amountExpected", 4.5}},
      9.9));
  EXPECT_TRUE(vm.usdt());
  EXPECT_EQ(vm.amountText(), "9.90 USDT") << "the payload's amount beats the session's";
  EXPECT_EQ(vm.qrPayload(), "");
  EXPECT_EQ(vm.qrMissingText(), "未获取到收款地址，请返回重新发起支付");
  EXPECT_EQ(vm.qrCaption(), "TRC20 网络");
  EXPECT_FALSE(vm.copyEnabled());
  EXPECT_FALSE(vm.hasPayLink());
  EXPECT_EQ(vm.infoHeading(), "USDT 接收地址 (TRC20)");
  EXPECT_EQ(vm.steps(),
            (QStringList{"打开 USDT 钱包", "扫码或复制地址转账", "点击「我已完成支付」等待确认"}));
  EXPECT_EQ(vm.warningText(),
            "请确保使用 TRC20 网络，否则资金可能无法找回。请在 3 小时内完成转账。");
  EXPECT_EQ(vm.footnote(), "支付完成后通常在 1-5 分钟内自动到账");
}

TEST_F(PayViewModelTest, UsdtAddressIsCopied) {
  PayViewModel& vm =
      open(argsOf({{"id", "u-1"}, {"paymentMethod", "usdt_trc20"}, {"address", "TAbc"}}));
  EXPECT_EQ(vm.qrPayload(), "TAbc");
  EXPECT_TRUE(vm.copyEnabled());
  vm.copyInfo();
  EXPECT_EQ(copied_, QStringList{"TAbc"});
  EXPECT_EQ(toastTexts(), QStringList{"地址已复制"});
}

TEST_F(PayViewModelTest, DoubleCompletedTapSendsOneAccountRequest) {
  // The 300 ms delay keeps the first check open while the second tap arrives; with an instant
  // reply the taps might not overlap.
  backend_->on("GET", ApiEndpoints::authMe, ScriptedReply::json(ok(account(false))).delayed(300));
  signIn();
  PayViewModel& vm = open(argsOf(kAlipay));
  // Drops the account reads made by signing in and opening, so that only those caused by the taps
  // are counted.
  backend_->clearRequests();
  vm.completePay();
  vm.completePay();
  EXPECT_TRUE(vm.busy());
  // The limit of 4000 stays under the 5 s poll, whose own account read would otherwise spoil the
  // count of one.
  ASSERT_TRUE(drive([&] { return !vm.busy(); }, 4000));
  EXPECT_EQ(backend_->requestCount(ApiEndpoints::authMe), 1);
  EXPECT_EQ(toastTexts(), QStringList{PayViewModel::kNotYetToast});
  EXPECT_TRUE(events_.empty());
}

TEST_F(PayViewModelTest, RenewalCountsOnlyWhenTheExpiryMovesLater) {
  signIn();
  serveMe(account(true, "2026-02-01T00:00:00Z"));
  PayRouteArgs args = argsOf(kAlipay);
  // The buyer was already a member, so an active account proves nothing here. Only an expiry later
  // than the one noted before paying counts as fulfilment.
  args.prePayHadActive = true;
  args.prePayExpiresAt = QStringLiteral("2026-02-01T00:00:00Z");
  PayViewModel& vm = open(args);
  // Three ticks and a little more, so that the third read also has time to be answered.
  advance(PayViewModel::kTickMs * 3 + 100);
  EXPECT_TRUE(events_.empty()) << "still the old expiry";
  EXPECT_FALSE(vm.fulfilled());
  EXPECT_GE(backend_->requestCount(ApiEndpoints::authMe), 3) << "a read every 5 s";

  serveMe(account(true, "2026-03-03T00:00:00Z"));
  // 6000 covers one whole 5 s tick, so the next regular read finds the new expiry without any tap.
  ASSERT_TRUE(drive([&] { return !events_.empty(); }, 6000));
  EXPECT_TRUE(vm.fulfilled());
  EXPECT_EQ(events_.front().sessionId, "s-1");
  EXPECT_EQ(events_.front().planName, "月付");
  // Taken after fulfilment, so the difference below holds only later reads. Three more ticks of a
  // running timer plus the tap and the sync would go over the limit of 3.
  const int reads = backend_->requestCount(ApiEndpoints::authMe);
  advance(PayViewModel::kTickMs * 3);
  vm.completePay();
  advance(1000);
  EXPECT_EQ(events_.size(), 1u) << "fulfilment is recorded once per pay screen";
  EXPECT_LE(backend_->requestCount(ApiEndpoints::authMe) - reads, 3)
      << "the timer stops reading; only the tap and the sync read again";
}

TEST_F(PayViewModelTest, SyntheticEventNamesThePlanFallingBackToTheSession) {
  PayRouteArgs args = argsOf({{"id", "s-2"},
                              {"paymentMethod", "wechat"},
                              {"displayName", "微信支付"},
                              {"planName", "季付"}});
  // Blanks count as no name, so the session's planName is used; where that is missing too, its
  // displayName is.
  args.planName = QStringLiteral("  ");
  PayViewModel& vm = open(args);
  EXPECT_EQ(vm._buildSyntheticEvent().planName, "季付");
  PayRouteArgs bare =
      argsOf({{"id", "s-3"}, {"paymentMethod", "wechat"}, {"displayName", "微信支付"}});
  bare.planName.clear();
  // Never started: the event is built from the route arguments alone.
  PayViewModel other(services(), bare);
  EXPECT_EQ(other._buildSyntheticEvent().planName, "微信支付");
}

TEST_F(PayViewModelTest, GoHomeSyncsThenLeaves) {
  signIn();
  serveMe(account(false));
  PayViewModel& vm = open(argsOf(kAlipay));
  servePlans(Json::array());
  // Counted after open(), so plan requests made earlier cannot pass for the sync that goHome()
  // runs.
  const int before = backend_->requestCount(ApiEndpoints::clientPlans);
  vm.goHome();
  // The account is still without a membership, yet the screen is left: going home does not depend
  // on the payment having arrived, and no success event is sent.
  ASSERT_TRUE(drive([&] { return !went_.isEmpty(); }, 10000));
  EXPECT_EQ(went_, QStringList{"/"});
  EXPECT_GT(backend_->requestCount(ApiEndpoints::clientPlans), before) << "synced before leaving";
  EXPECT_TRUE(events_.empty());
}

TEST_F(PayViewModelTest, HoldsTheFastPollWhileShown) {
  ClientEventsFetcher& events = context_->clientEvents();
  open(argsOf(kAlipay));
  EXPECT_EQ(events.holderCount(), 1);
  // Destroying the model gives the hold back. The reset in TearDown() then finds nothing left to
  // do.
  vm_.reset();
  EXPECT_EQ(events.holderCount(), 0);
}

// --- the success overlay --------------------------------------------------------------------

class SuccessOverlayTest : public SubscribeFixture {};

TEST_F(SuccessOverlayTest, OneCardPerPaymentSession) {
  signIn();
  serveMe(account(true, "2026-03-01T00:00:00Z"));
  servePlans(Json::array());
  SubscriptionSuccessOverlayModel overlay(services());
  overlay.start();
  ClientEventsFetcher& events = context_->clientEvents();
  RefreshNotifier& home = context_->refreshNotifiers().homeTabRefreshNotifier();

  events.emitSyntheticSuccess({QStringLiteral("sess-1"), QStringLiteral("月付")});
  EXPECT_TRUE(overlay.shown());
  EXPECT_EQ(overlay.planText(), "套餐: 月付");
  advance(1000);
  // The id is trimmed before it is compared, so this is the same payment and the card already
  // shown simply stays.
  events.emitSyntheticSuccess({QStringLiteral(" sess-1 "), QStringLiteral("月付")});
  EXPECT_TRUE(overlay.shown());
  const int homeBefore = home.value();
  overlay.dismiss();
  EXPECT_FALSE(overlay.shown());
  // Exactly one step, so the repeated event neither queued a second card nor added a second
  // refresh of the home tab.
  EXPECT_EQ(home.value(), homeBefore + 1);
  events.emitSyntheticSuccess({QStringLiteral("sess-1"), QStringLiteral("月付")});
  EXPECT_FALSE(overlay.shown()) << "the same payment never shows twice";

  // No session id: always shown; no plan name: "已开通".
  events.emitSyntheticSuccess({QString(), std::nullopt});
  EXPECT_TRUE(overlay.shown());
  EXPECT_EQ(overlay.planText(), "套餐: 已开通");
  overlay.dismiss();
  // Events without an id cannot be matched to one another, so a dismissed card does not hold back
  // the next.
  events.emitSyntheticSuccess({QString(), std::nullopt});
  EXPECT_TRUE(overlay.shown());
  // Gives the work started by the last event time to run while the overlay, a local of this test,
  // still exists.
  advance(2000);
}

TEST_F(SuccessOverlayTest, EachEventStartsTheAfterPaySync) {
  signIn();
  serveMe(account(true));
  servePlans(Json::array());
  SubscriptionSuccessOverlayModel overlay(services());
  overlay.start();
  ClientEventsFetcher& events = context_->clientEvents();
  RefreshNotifier& status = context_->refreshNotifiers().subscriptionStatusRefreshNotifier();
  // Read after start() and before the event, so the rise is caused by the event. The sync runs
  // asynchronously, which is why the notifier is awaited and not read at once.
  const int before = status.value();
  events.emitSyntheticSuccess({QStringLiteral("sess-1"), QStringLiteral("月付")});
  ASSERT_TRUE(drive([&] { return status.value() > before; }, 10000));
  EXPECT_GT(backend_->requestCount(ApiEndpoints::clientPlans), 0);
}

}  // namespace
}  // namespace corvane::test
