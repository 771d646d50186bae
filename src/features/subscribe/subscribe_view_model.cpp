/*
 * Loads plans, brand and account together, derives the device count, plan and payment method to
 * preselect, and turns that state into the maps and texts QML binds to. Work runs as coroutines on
 * the model's own state; after a wait, an Alive check stops a coroutine whose model is gone or
 * detached, because detach() empties s_. Paying creates an order, opens the pay screen and, once
 * that closes, polls the account until the membership shows or time runs out, then loads again.
 * The services must be in place before start().
 */
#include "features/subscribe/subscribe_view_model.h"

#include <QQmlEngine>
#include <QUrl>

#include <algorithm>
#include <exception>

#include "auth/auth_manager.h"
#include "core/api/client_api.h"
#include "core/services/client_events_fetcher.h"
#include "core/services/refresh_notifiers.h"
#include "core/time/clock.h"
#include "core/utils/top_notice.h"
#include "features/subscribe/payment_method_info.h"

namespace corvane {

namespace {

const QString kLoadFailed = QStringLiteral("加载失败");

QString money(double value) {
  return QString::number(value, 'f', 2);
}

QString trimmed(const std::optional<QString>& text) {
  return text ? text->trimmed() : QString();
}

}  // namespace

SubscribeViewModel::SubscribeViewModel(QObject* parent) : QObject(parent) {}

SubscribeViewModel::SubscribeViewModel(SubscribeServices services, std::optional<QString> scene,
                                       QObject* parent)
    : QObject(parent), requestedScene_(std::move(scene)) {
  s_.emplace(std::move(services));
}

SubscribeViewModel::~SubscribeViewModel() {
  detach();
}

void SubscribeViewModel::setRequestedScene(const QString& scene) {
  // QML hands "" for a route without the query parameter.
  std::optional<QString> next = scene.isEmpty() ? std::nullopt : std::optional<QString>(scene);
  // Setting a new scene starts no load; _loadPlans reads the value once its responses are in.
  if (next == requestedScene_) return;
  requestedScene_ = std::move(next);
  notify();
}

void SubscribeViewModel::detach() {
  // The destructor calls this too, so a second call must find s_ empty and do nothing. The
  // disconnect and the poll release need the services, hence the reset comes last; from then on
  // attached() is false and suspended coroutines stop at their next check.
  if (!s_) return;
  QObject::disconnect(&s_->notifiers.subscriptionStatusRefreshNotifier(), nullptr, this, nullptr);
  // Only a hold this screen took is released: the pay screen's own hold is its business.
  if (pollHeld_) s_->events.stopAggressivePollForSubscriptionSuccess();
  pollHeld_ = false;
  s_.reset();
}

void SubscribeViewModel::componentComplete() {
  // Services given to the constructor are kept. If s_ is still empty afterwards, start() returns
  // without setting started_, so a later call can still succeed.
  if (!s_) SubscribeServicesProvider::adoptFromEngine(this, s_);
  start();
}

void SubscribeViewModel::start() {
  if (started_ || !s_) return;
  started_ = true;
  spawn(s_->events.fetchIfNeeded(), QStringLiteral("SubscribeScreen.fetchIfNeeded"));
  connect(&s_->notifiers.subscriptionStatusRefreshNotifier(), &RefreshNotifier::changed, this,
          &SubscribeViewModel::_onSubscriptionSuccessRefresh);
  spawn(_loadPlans(false), QStringLiteral("SubscribeScreen._loadPlans"));
}

void SubscribeViewModel::spawn(QCoro::Task<> task, const QString& where) {
  // Tasks start when they are created, so this one has already run up to its first wait. It may
  // have led to detach() by then, which is why s_ is tested again.
  spawnSubscribeTask(std::move(task), s_ ? s_->log : nullptr, where);
}

// --- choices ----------------------------------------------------------------------------------

std::vector<qint64> SubscribeViewModel::deviceCounts() const {
  std::vector<qint64> counts;
  for (const Plan& p : plans_) counts.push_back(p.deviceLimit);
  std::sort(counts.begin(), counts.end());
  // std::unique drops only adjacent duplicates, so the sort must come first: limits 3, 1, 3 become
  // 1, 3, 3 and then 1, 3.
  counts.erase(std::unique(counts.begin(), counts.end()), counts.end());
  return counts;
}

std::vector<Plan> SubscribeViewModel::visiblePlans() const {
  if (!deviceCount_) return plans_;
  std::vector<Plan> out;
  for (const Plan& p : plans_) {
    if (p.deviceLimit == *deviceCount_) out.push_back(p);
  }
  return out;
}

// Picks the device count to preselect: the member's own limit when renewing, if some plan offers
// it, otherwise the smallest. With plans for 1, 3 and 5 devices, a renewing member with limit 3
// gets 3, while one with limit 4 gets 1. No plans give no count, which visiblePlans() treats as no
// filter.
std::optional<qint64> SubscribeViewModel::_pickInitialDeviceLimit(
    const std::vector<Plan>& plans, const std::optional<UserMe>& account, const QString& scene) {
  std::vector<qint64> counts;
  for (const Plan& p : plans) counts.push_back(p.deviceLimit);
  if (counts.empty()) return std::nullopt;
  std::sort(counts.begin(), counts.end());
  if (scene == kRenew && account && account->hasActiveSubscription && account->deviceLimit > 0 &&
      std::find(counts.begin(), counts.end(), account->deviceLimit) != counts.end()) {
    return account->deviceLimit;
  }
  return counts.front();
}

// The first selectable plan in the given order wins. When none is selectable the first plan is
// still returned, so the screen has a selection and its payment methods to show while payEnabled()
// stays false.
std::optional<Plan> SubscribeViewModel::_pickDefaultPlan(const std::vector<Plan>& plans) {
  if (plans.empty()) return std::nullopt;
  for (const Plan& p : plans) {
    if (p.selectable) return p;
  }
  return plans.front();
}

QStringList SubscribeViewModel::_sortPaymentMethods(QStringList methods) {
  const auto rank = [](const QString& m) {
    if (m == kAlipay) return 0;
    if (m == kWechat) return 1;
    if (m == kUsdt) return 2;
    // Unknown methods share one rank behind the known three and are ordered by name, so a new one
    // needs no change here: "card", "usdt_trc20", "wechat" becomes "wechat", "usdt_trc20", "card".
    return 100;
  };
  std::stable_sort(methods.begin(), methods.end(), [&](const QString& a, const QString& b) {
    const int ra = rank(a);
    const int rb = rank(b);
    return ra != rb ? ra < rb : a < b;
  });
  return methods;
}

QString SubscribeViewModel::_pickPreferredPaymentMethod(const QStringList& methods) {
  const QStringList sorted = _sortPaymentMethods(methods);
  // For a plan without methods kUsdt is just a placeholder: _onPayTap still finds it missing from
  // the plan's list and refuses to order.
  return sorted.isEmpty() ? kUsdt : sorted.front();
}

void SubscribeViewModel::selectDeviceCount(int count) {
  if (!s_) return;
  // The count is not checked against the plans. One that no plan has leaves nothing visible,
  // clears the selection and puts the method back to kUsdt.
  deviceCount_ = count;
  selected_ = _pickDefaultPlan(visiblePlans());
  // The plan's own first method, even when the previous one would still be offered.
  paymentMethod_ =
      selected_ ? _pickPreferredPaymentMethod(selected_->availablePaymentMethods) : kUsdt;
  notify();
}

void SubscribeViewModel::_selectPlan(const Plan& plan) {
  selected_ = plan;
  // Unlike a change of device count, a change of plan keeps the current method as long as the new
  // plan offers it.
  if (!plan.availablePaymentMethods.contains(paymentMethod_)) {
    paymentMethod_ = _pickPreferredPaymentMethod(plan.availablePaymentMethods);
  }
  notify();
}

void SubscribeViewModel::selectPlan(const QString& id) {
  if (!s_) return;
  // The loop runs over a copy of the plans, so the reference passed on stays valid even if a
  // listener of changed() alters plans_.
  for (const Plan& p : visiblePlans()) {
    // Only selectable cards react to taps.
    if (p.id == id && p.selectable) return _selectPlan(p);
  }
}

void SubscribeViewModel::selectMethod(const QString& method) {
  if (!s_ || !selected_ || !selected_->availablePaymentMethods.contains(method)) return;
  if (paymentMethod_ == method) return;
  paymentMethod_ = method;
  notify();
}

// --- loading ------------------------------------------------------------------------------

QCoro::Task<> SubscribeViewModel::_loadPlans(bool verifyMe) {
  Alive self(this);
  if (!self) co_return;
  // plans_ is left alone here, so a reload keeps the old list on screen; plansState() reports
  // "skeleton" only while there are no plans.
  busy_ = true;
  error_.reset();
  notify();

  ApiResponse<PlanList> plans = ApiResponse<PlanList>::fail(kLoadFailed);
  std::optional<ApiResponse<BrandConfig>> brand;
  std::optional<ApiResponse<UserMe>> me;
  ClientApi& api = s_->api;
  try {
    // The session decides whether the account is requested at all. Signed out, me stays empty and
    // the screen falls back to the purchase scene.
    const std::optional<AuthSession> session = co_await s_->auth.loadSession();
    if (!self) co_return;
    // The calls run together: each task starts when it is created.
    QCoro::Task<ApiResponse<PlanList>> plansTask = api.getPlans(verifyMe);
    QCoro::Task<ApiResponse<BrandConfig>> brandTask = api.getBrand(verifyMe);
    std::optional<QCoro::Task<ApiResponse<UserMe>>> meTask;
    if (session) meTask.emplace(api.getMe(verifyMe));
    // These waits need no Alive check in between, since they touch only locals of the coroutine.
    // The check after the catch block covers them before any member is used.
    plans = co_await std::move(plansTask);
    brand = co_await std::move(brandTask);
    if (meTask) me = co_await std::move(*meTask);
  } catch (...) {
    if (self)
      recordSubscribeError(s_->log, QStringLiteral("SubscribeScreen._loadPlans"),
                           std::current_exception());
    // An exception from any of the calls fails the whole load, even if the plans had already
    // arrived. The model may be gone by now, so only the logging above depends on self.
    plans = ApiResponse<PlanList>::fail(QStringLiteral("加载异常，请重试"));
    brand.reset();
    me.reset();
  }
  if (!self) co_return;

  std::optional<UserMe> account;
  // A response that merely reports failure is milder than an exception: without an account or
  // brand the plans are still shown.
  if (me && me->success && me->data) account = me->data;
  const bool active = account && account->hasActiveSubscription;
  // Renewal needs an active membership, whatever the route asked for: "renew" without one becomes
  // kPurchase. An active member gets kRenew unless the route asked for kPurchase; an absent scene
  // compares unequal to it and so also means kRenew.
  const QString scene = active && requestedScene_ != kPurchase ? kRenew : kPurchase;
  const bool loaded = plans.success && plans.data;
  const std::vector<Plan> loadedPlans = loaded ? plans.data->items : std::vector<Plan>{};
  const std::optional<qint64> count = _pickInitialDeviceLimit(loadedPlans, account, scene);
  std::vector<Plan> candidates;
  // Same filter as visiblePlans(), applied to locals because the members still hold the previous
  // load.
  for (const Plan& p : loadedPlans) {
    if (!count || p.deviceLimit == *count) candidates.push_back(p);
  }
  const std::optional<Plan> plan = _pickDefaultPlan(candidates);
  const QString method = plan ? _pickPreferredPaymentMethod(plan->availablePaymentMethods) : kUsdt;

  // All results are published without a wait in between and with one notification, so QML sees
  // them together. A successful reload replaces the user's choices with the defaults; a failed one
  // keeps the earlier plans, account and choices and sets only the error.
  busy_ = false;
  if (loaded) {
    plans_ = loadedPlans;
    account_ = account;
    brand_ = brand && brand->success && brand->data ? brand->data : std::nullopt;
    scene_ = scene;
    deviceCount_ = count;
    selected_ = plan;
    paymentMethod_ = method;
  } else {
    error_ = plans.message.value_or(kLoadFailed);
    if (isTimeoutOrWeakNetwork(*error_)) s_->toasts.showWeakNetworkSnackBar();
  }
  notify();

  if (loaded && !pollingStarted_) {
    const std::optional<AuthSession> signedIn = co_await s_->auth.loadSession();
    if (!self) co_return;
    // Another load may have got here during the wait, so the flag is tested again. It is set
    // before the delayed start begins, which keeps overlapping loads from taking a second hold on
    // the poll.
    if (signedIn && !pollingStarted_) {
      pollingStarted_ = true;
      co_await startPollingLater();
    }
  }
}

QCoro::Task<> SubscribeViewModel::startPollingLater() {
  Alive self(this);
  co_await s_->clock.sleep(kPollStartDelayMs);
  if (!self) co_return;
  // The user may have signed out during the delay, so the session is read once more. pollHeld_ is
  // set only after the poll is really requested, so detach() releases exactly what was taken.
  const std::optional<AuthSession> session = co_await s_->auth.loadSession();
  if (!self || !session) co_return;
  s_->events.startAggressivePollForSubscriptionSuccess();
  pollHeld_ = true;
}

void SubscribeViewModel::_onSubscriptionSuccessRefresh() {
  if (!s_) return;
  // The lambda captures nothing on purpose: its parameter is copied into the coroutine frame,
  // whereas captures would vanish with the temporary lambda at the first wait. The cached account
  // is dropped before the reload so that the new membership can be seen.
  spawn(
      [](Alive<SubscribeViewModel> self) -> QCoro::Task<> {
        self->s_->api.invalidateGetMeCache();
        co_await self->_loadPlans(true);
      }(Alive<SubscribeViewModel>(this)),
      QStringLiteral("SubscribeScreen._onSubscriptionSuccessRefresh"));
}

void SubscribeViewModel::retry() {
  if (s_) spawn(_loadPlans(false), QStringLiteral("SubscribeScreen._loadPlans"));
}

void SubscribeViewModel::refresh() {
  if (s_) spawn(_loadPlans(true), QStringLiteral("SubscribeScreen._loadPlans"));
}

// --- paying -------------------------------------------------------------------------------

void SubscribeViewModel::pay() {
  if (s_) spawn(_onPayTap(), QStringLiteral("SubscribeScreen._onPayTap"));
}

// Checks in turn the sign-in, the selection and the method, then creates the order and opens the
// pay screen. A loaded account counts as signed in and spares reading the session.
QCoro::Task<> SubscribeViewModel::_onPayTap() {
  Alive self(this);
  if (!self || busy_) co_return;
  if (!account_) {
    const std::optional<AuthSession> session = co_await s_->auth.loadSession();
    if (!self) co_return;
    if (!session) {
      s_->goTo(QStringLiteral("/login"));
      co_return;
    }
  }
  // A load or a second tap may have set busy_ while the session was read. From here to busy_ =
  // true there is no wait, so two taps cannot both reach createOrder.
  if (busy_) co_return;
  if (!selected_) {
    s_->toasts.showTopSnackBar(QStringLiteral("请选择套餐"));
    co_return;
  }
  // Plan and method are copied because the user can change the selection while the order is
  // created or the pay screen is open; everything below must describe what was ordered.
  const Plan plan = *selected_;
  if (!plan.selectable) {
    const QString reason = trimmed(plan.disabledReason);
    s_->toasts.showTopSnackBar(reason.isEmpty() ? QStringLiteral("当前套餐暂不可续费") : reason);
    co_return;
  }
  const QString method = paymentMethod_;
  if (!plan.availablePaymentMethods.contains(method)) {
    s_->toasts.showTopSnackBar(QStringLiteral("当前套餐暂不支持该支付方式"));
    co_return;
  }

  busy_ = true;
  notify();
  ApiResponse<PaymentSession> order;
  try {
    order = co_await s_->api.createOrder(plan.id, method, scene_);
  } catch (...) {
    // Without this reset the pay button would stay disabled after an exception. The rethrow lets
    // the spawned task's failure reach the log.
    if (self) {
      busy_ = false;
      notify();
    }
    throw;
  }
  if (!self) co_return;
  busy_ = false;
  notify();
  if (!order.success || !order.data) {
    const QString message = order.message.value_or(QString());
    if (isTimeoutOrWeakNetwork(message)) {
      s_->toasts.showWeakNetworkSnackBar();
    } else {
      s_->toasts.showTopSnackBar(message.isEmpty() ? QStringLiteral("创建支付会话失败") : message);
    }
    co_return;
  }

  const PaymentSession session = *order.data;
  PayRouteArgs args;
  args.session = session;
  args.planName = plan.name;
  if (method == kUsdt) {
    args.amountExpected = plan.priceUsdt;
  } else {
    // The plan's own RMB price takes precedence; the session's amount stands in only when the plan
    // has none.
    args.amountExpected = plan.priceRmb ? *plan.priceRmb : session.amountExpected;
  }
  // The membership as it was before paying. account_ can be reloaded while the pay screen is open,
  // and comparing against the new state would hide the change the watch looks for.
  args.prePayHadActive = account_ && account_->hasActiveSubscription;
  args.prePayExpiresAt = account_ ? account_->subscriptionExpiresAt : std::nullopt;
  args.planIdSnapshot = plan.id;
  const bool stillShown = co_await s_->openPay(args);
  // Left by "回到首页": this screen is closed too, and its watch does not run.
  if (!self || !stillShown) co_return;
  co_await _afterPayScreenClosed(args.prePayHadActive, plan.id, plan.name, session,
                                 args.prePayExpiresAt);
}

// Runs whether or not the user paid, since openPay tells only if this screen is still there.
// Parameters are taken by value because the coroutine outlives the caller's expressions across its
// waits.
QCoro::Task<> SubscribeViewModel::_afterPayScreenClosed(bool prePayHadActive, QString planId,
                                                        QString planName, PaymentSession session,
                                                        std::optional<QString> prePayExpiresAt) {
  Q_UNUSED(planId);
  Alive self(this);
  if (!self) co_return;
  co_await s_->api.syncAllFromBffAfterPay();
  if (!self) co_return;
  // Capturing by reference is fine here: the parameters live in the coroutine frame as long as the
  // lambda does. A failed request counts as no account.
  const auto fulfilled = [&](const ApiResponse<UserMe>& me) {
    const std::optional<UserMe> account = me.success ? me.data : std::nullopt;
    return ClientEventsFetcher::detectMembershipFulfillment(prePayHadActive, account,
                                                            prePayExpiresAt);
  };
  ApiResponse<UserMe> me = co_await s_->api.getMe(true);
  if (!self) co_return;
  if (fulfilled(me)) co_return co_await fulfil(planName, session);

  const qint64 deadline = s_->clock.monotonicMs() + kWatchMs;
  // The deadline is tested before each pause, so the last round may end after it. If a request
  // takes 500 ms, a round lasts 2.5 s and 90 s allow about 36 rounds. Without success the screen
  // just reloads and no event is emitted.
  while (s_->clock.monotonicMs() < deadline) {
    co_await s_->clock.sleep(kWatchStepMs);
    if (!self) co_return;
    me = co_await s_->api.getMe(true);
    if (!self) co_return;
    if (fulfilled(me)) co_return co_await fulfil(planName, session);
  }
  co_await _loadPlans(true);
}

QCoro::Task<> SubscribeViewModel::fulfil(QString planName, PaymentSession session) {
  Alive self(this);
  ClientSubscriptionSuccessEvent event;
  // The session id lets the success overlay recognise this payment if it is reported again. The
  // name falls back from the ordered plan to the session's plan name, then to its display name.
  event.sessionId = session.id;
  if (!planName.isEmpty()) {
    event.planName = planName;
  } else if (session.planName && !session.planName->isEmpty()) {
    event.planName = session.planName;
  } else {
    event.planName = session.displayName;
  }
  s_->events.emitSyntheticSuccess(event);
  co_await s_->api.syncAllFromBffAfterPay();
  if (!self) co_return;
  co_await _loadPlans(true);
}

// --- links ----------------------------------------------------------------------------------

void SubscribeViewModel::openBanner() {
  if (s_) _openBannerLink();
}

void SubscribeViewModel::_openBannerLink() {
  const QString link = brand_ ? trimmed(brand_->memberBannerLinkUrl) : QString();
  // StrictMode makes a malformed link invalid, where Qt's default mode would try to repair it.
  const QUrl url(link, QUrl::StrictMode);
  // The backend's link goes to the browser only: other schemes could start any local handler.
  if (link.isEmpty() || !url.isValid() || !isWebLink(url)) {
    s_->toasts.showTopSnackBar(QStringLiteral("广告链接无效"));
    return;
  }
  bool opened = false;
  // An opener that throws is treated like one that refuses, so the user gets the same notice.
  try {
    opened = s_->openUrl(url);
  } catch (...) {
    opened = false;
  }
  if (!opened) s_->toasts.showTopSnackBar(QStringLiteral("打开链接失败"));
}

void SubscribeViewModel::openContact() {
  if (s_) s_->pushTo(QStringLiteral("/contact"));
}

void SubscribeViewModel::back() {
  if (s_) s_->pop();
}

// --- what the screen shows ------------------------------------------------------------------

QString SubscribeViewModel::title() const {
  return isMember() ? QStringLiteral("续费会员") : QStringLiteral("开通会员");
}

QString SubscribeViewModel::plansState() const {
  // The order matters: busy_ starts out true, so the first load shows the skeleton, and a failed
  // reload reports "error" even though older plans are still held.
  if (busy_ && plans_.empty()) return QStringLiteral("skeleton");
  if (error_) return QStringLiteral("error");
  if (visiblePlans().empty()) return QStringLiteral("empty");
  return QStringLiteral("list");
}

QVariantList SubscribeViewModel::deviceChips() const {
  QVariantList out;
  const std::vector<qint64> counts = deviceCounts();
  // With a single device count there is nothing to choose, so no chips are returned.
  if (counts.size() < 2) return out;
  for (qint64 c : counts) {
    out << QVariantMap{{QStringLiteral("count"), c},
                       {QStringLiteral("label"), QString::number(c) + QStringLiteral(" 台设备")},
                       {QStringLiteral("selected"), deviceCount_ == c}};
  }
  return out;
}

QString SubscribeViewModel::priceText(const Plan& plan) const {
  if (paymentMethod_ == kUsdt) return money(plan.priceUsdt) + QStringLiteral(" USDT");
  return QStringLiteral("¥") + money(plan.priceRmb.value_or(0));
}

QVariantList SubscribeViewModel::plansForView() const {
  QVariantList out;
  for (const Plan& p : visiblePlans()) {
    const QString reason = p.selectable ? QString() : trimmed(p.disabledReason);
    out << QVariantMap{
        {QStringLiteral("id"), p.id},
        {QStringLiteral("title"), p.durationDisplay()},
        {QStringLiteral("line"), p.name + QStringLiteral(" · ") + QString::number(p.deviceLimit) +
                                     QStringLiteral(" 台设备")},
        {QStringLiteral("recommended"), p.isRecommended},
        {QStringLiteral("selectable"), p.selectable},
        {QStringLiteral("disabledReason"), reason},
        {QStringLiteral("price"), priceText(p)},
        {QStringLiteral("strikePrice"),
         paymentMethod_ == kUsdt ? QString() : money(p.priceUsdt) + QStringLiteral(" USDT")},
        {QStringLiteral("selected"), selected_ && selected_->id == p.id}};
  }
  return out;
}

QVariantList SubscribeViewModel::methods() const {
  QVariantList out;
  if (!selected_) return out;
  for (const QString& m : _sortPaymentMethods(selected_->availablePaymentMethods)) {
    const PaymentMethodInfo info = paymentMethodInfo(m);
    out << QVariantMap{
        {QStringLiteral("method"), m},       {QStringLiteral("title"), info.title},
        {QStringLiteral("line"), info.line}, {QStringLiteral("accent"), info.accent},
        {QStringLiteral("icon"), info.icon}, {QStringLiteral("current"), m == paymentMethod_}};
  }
  return out;
}

QString SubscribeViewModel::methodNote() const {
  if (paymentMethod_ == kUsdt) {
    return QStringLiteral("* 支付将根据当前汇率实时结算。支持 TRC20 链，请务必确认转账网络。");
  }
  return QStringLiteral("* 扫码金额按套餐人民币价格生成，新增同类型服务商时客户端无需更新。");
}

QString SubscribeViewModel::payButtonText() const {
  if (isMember()) return QStringLiteral("立即续费");
  return paymentMethod_ == kUsdt ? QStringLiteral("立即支付") : QStringLiteral("去扫码支付");
}

bool SubscribeViewModel::payEnabled() const {
  // Being signed out does not disable the button: the tap leads to "/login" in _onPayTap.
  return s_ && !busy_ && selected_ && selected_->selectable;
}

QString SubscribeViewModel::bannerText() const {
  return brand_ ? trimmed(brand_->memberBannerText) : QString();
}

QString SubscribeViewModel::bannerButtonLabel() const {
  // Without a link there is no label either; a link with a blank label gets the default text.
  if (!brand_ || trimmed(brand_->memberBannerLinkUrl).isEmpty()) return QString();
  const QString label = trimmed(brand_->memberBannerButtonLabel);
  return label.isEmpty() ? QStringLiteral("查看详情") : label;
}

}  // namespace corvane
