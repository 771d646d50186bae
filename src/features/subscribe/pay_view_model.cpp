/*
 * Runs the payment screen of one order: it watches the account until the membership is granted,
 * reports that once, and derives the displayed texts, links and QR payload from the route
 * arguments. Work begins only when both s_ and args_ are set, and detach() ends it by dropping s_.
 * The timer tick and the two payment buttons share one path: freshAccount() reads the account and
 * _fulfillOnceIfNeeded() judges it, with fulfilled_ letting a single detection through. The screen
 * can go away during a co_await, so the shared steps test Alive again before they touch s_ or the
 * state.
 */
#include "features/subscribe/pay_view_model.h"

#include <QQmlEngine>

#include <exception>

#include "core/api/client_api.h"
#include "core/time/clock.h"
#include "core/utils/top_notice.h"
#include "features/subscribe/payment_method_info.h"

namespace corvane {

namespace {

QString trimmed(const std::optional<QString>& text) {
  return text ? text->trimmed() : QString();
}

}  // namespace

PayViewModel::PayViewModel(QObject* parent) : QObject(parent) {}

PayViewModel::PayViewModel(SubscribeServices services, PayRouteArgs args, QObject* parent)
    : QObject(parent), args_(std::move(args)) {
  s_.emplace(std::move(services));
}

// Releases the poll hold even if nobody called detach() before; a second detach() returns at once
// because s_ is already empty.
PayViewModel::~PayViewModel() {
  detach();
}

void PayViewModel::setArguments(const QVariantMap& arguments) {
  arguments_ = arguments;
  notify();
}

// s_ is reset last, since giving back the poll hold still needs its events member.
void PayViewModel::detach() {
  if (!s_) return;
  if (timer_) timer_->stop();
  if (pollHeld_) s_->events.stopAggressivePollForSubscriptionSuccess();
  pollHeld_ = false;
  s_.reset();
}

// Services and arguments given to the constructor take precedence over the engine's services and
// the QML map. The map is read here and not in setArguments(), because QML assigns properties
// before it completes the component.
void PayViewModel::componentComplete() {
  if (!s_) SubscribeServicesProvider::adoptFromEngine(this, s_);
  if (s_ && !args_ && s_->readPayArguments) {
    args_ = s_->readPayArguments(arguments_);
    notify();
  }
  start();
}

void PayViewModel::start() {
  // started_ is set only past this check, so a call that comes before the services or arguments
  // are there does not use up the one start.
  if (started_ || !s_ || !args_) return;
  started_ = true;
  s_->events.startAggressivePollForSubscriptionSuccess();
  // Remembers that this screen holds the fast poll, so detach() stops it only if start() began it,
  // and only once.
  pollHeld_ = true;
  // The payment page opens only on the user's tap.
  timer_ = s_->clock.periodic(kTickMs, this, [this] {
    spawn(_fulfillmentTick(), QStringLiteral("PayScreen._fulfillmentTick"));
  });
}

void PayViewModel::spawn(QCoro::Task<> task, const QString& where) {
  spawnSubscribeTask(std::move(task), s_ ? s_->log : nullptr, where);
}

// --- fulfilment ---------------------------------------------------------------------------

QCoro::Task<std::optional<UserMe>> PayViewModel::freshAccount() {
  const ApiResponse<UserMe> me = co_await s_->api.getMe(true);
  // A failed read counts as no account; the next tick or tap asks again.
  co_return me.success ? me.data : std::nullopt;
}

QCoro::Task<> PayViewModel::_fulfillmentTick() {
  Alive self(this);
  if (!self || fulfilled_) co_return;
  std::optional<UserMe> account = co_await freshAccount();
  // While the account was being read, the screen may have been detached or a button tap may have
  // found the membership first.
  if (!self || fulfilled_) co_return;
  co_await _fulfillOnceIfNeeded(std::move(account));
}

// Compares the account with the membership state recorded before payment. A tick and a tap can
// both be waiting for their accounts: the first to resume sets fulfilled_, the second gets false.
// So false means "not found by this call", not "not fulfilled".
QCoro::Task<bool> PayViewModel::_fulfillOnceIfNeeded(std::optional<UserMe> account) {
  Alive self(this);
  if (!self || fulfilled_) co_return false;
  if (!ClientEventsFetcher::detectMembershipFulfillment(args_->prePayHadActive, account,
                                                        args_->prePayExpiresAt)) {
    co_return false;
  }
  // Set before the event goes out and before the sync suspends, so a tick that arrives during the
  // sync stops early. If the sync throws, the flag stays set and the event is not sent again.
  fulfilled_ = true;
  notify();
  s_->events.emitSyntheticSuccess(_buildSyntheticEvent());
  co_await s_->api.syncAllFromBffAfterPay();
  co_return true;
}

// The plan name falls back in steps: the route's name if it is not blank, then the session's plan
// name, then the session's display name.
ClientSubscriptionSuccessEvent PayViewModel::_buildSyntheticEvent() const {
  ClientSubscriptionSuccessEvent event;
  event.sessionId = session().id;
  const QString name = args_->planName.trimmed();
  if (!name.isEmpty()) {
    event.planName = name;
  } else if (session().planName && !session().planName->isEmpty()) {
    event.planName = session().planName;
  } else {
    event.planName = session().displayName;
  }
  return event;
}

void PayViewModel::completePay() {
  if (s_ && args_) spawn(_onCompletedPayTap(), QStringLiteral("PayScreen._onCompletedPayTap"));
}

QCoro::Task<bool> PayViewModel::checkWhileBusy(bool syncUnlessFound) {
  Alive self(this);
  if (!self || busy_) co_return false;
  busy_ = true;
  notify();
  try {
    std::optional<UserMe> account = co_await freshAccount();
    bool found = false;
    if (self) found = co_await _fulfillOnceIfNeeded(std::move(account));
    // A successful detection has already synced inside _fulfillOnceIfNeeded(), so the sync runs
    // here only when this call found nothing.
    if (self && syncUnlessFound && !found) co_await s_->api.syncAllFromBffAfterPay();
  } catch (...) {
    // Not shown to the user: it goes on to the failure handling of whoever runs the step.
    if (self) {
      // Without this reset a thrown error would leave busy_ set, and both buttons would be ignored
      // from then on.
      busy_ = false;
      notify();
    }
    throw;
  }
  if (!self) co_return false;
  busy_ = false;
  notify();
  co_return true;
}

QCoro::Task<> PayViewModel::_onCompletedPayTap() {
  // (GCC 12 mishandles co_await inside a condition: the result is taken first.)
  const bool checked = co_await checkWhileBusy(false);
  // Tests fulfilled_ and not the result of this check, because a timer tick may have found the
  // membership while the tap was waiting. A tap ignored as busy shows no toast.
  if (checked && !fulfilled_) s_->toasts.showTopSnackBar(kNotYetToast);
}

void PayViewModel::goHome() {
  if (s_ && args_) spawn(_goHome(), QStringLiteral("PayScreen._goHome"));
}

QCoro::Task<> PayViewModel::_goHome() {
  // A failure leaves the user on this screen. Going home also closes the subscribe screen
  // below, so its after-payment watch does not run.
  const bool checked = co_await checkWhileBusy(true);
  // True means the check ran to its end, not that the payment was found, so an unpaid order also
  // leads home.
  if (checked) s_->goTo(QStringLiteral("/"));
}

// --- links and clipboard ------------------------------------------------------------------

void PayViewModel::openPayPage() {
  if (s_ && args_) _openPayUrl(payLink());
}

// A missing link, a refused or failed open, and an exception each get their own toast; the last
// two point the user to the QR code.
void PayViewModel::_openPayUrl(const std::optional<QUrl>& link) {
  if (!link) {
    s_->toasts.showTopSnackBar(QStringLiteral("无可用支付链接"));
    return;
  }
  bool opened = false;
  try {
    // Only web pages go to the desktop; any other scheme is refused like a failed open.
    opened = isWebLink(*link) && s_->openUrl(*link);
  } catch (...) {
    s_->toasts.showTopSnackBar(QStringLiteral("打开支付页面失败，请使用二维码"));
    return;
  }
  if (!opened) s_->toasts.showTopSnackBar(QStringLiteral("无法打开支付页面，请使用二维码"));
}

void PayViewModel::copyInfo() {
  if (s_ && args_) _copyPaymentInfo();
}

void PayViewModel::_copyPaymentInfo() {
  const QString text = usdt() ? session().address.value_or(QString()) : copySummary();
  // With nothing to copy, the clipboard is left alone and no success toast appears.
  if (text.isEmpty()) return;
  s_->copyText(text);
  s_->toasts.showTopSnackBar(usdt() ? QStringLiteral("地址已复制")
                                    : QStringLiteral("支付信息已复制"));
}

void PayViewModel::back() {
  // Needs no arguments, so the user can leave even a screen whose order could not be read.
  if (s_) s_->pop();
}

// --- what the screen shows ------------------------------------------------------------------

bool PayViewModel::usdt() const {
  // False without arguments, so callers that test only this fall into the QR-code wording.
  return args_ && session().paymentMethod == u"usdt_trc20";
}

QString PayViewModel::planName() const {
  return args_ ? args_->planName : QString();
}

QString PayViewModel::amountText() const {
  if (!args_) return QString();
  // The route's amount wins over the session's. 12.5 becomes "12.50 USDT" or "¥12.50".
  const double amount = args_->amountExpected.value_or(session().amountExpected);
  const QString number = QString::number(amount, 'f', 2);
  return usdt() ? number + QStringLiteral(" USDT") : QStringLiteral("¥") + number;
}

// USDT encodes the address alone. Otherwise the first non-blank candidate wins: a payUrl of spaces
// with a qrCodeRaw of "abc" gives "abc".
QString PayViewModel::qrPayload() const {
  if (!args_) return QString();
  if (usdt()) return trimmed(session().address);
  for (const std::optional<QString>& candidate :
       {session().payUrl, session().qrCodeRaw, session().qrCodeUrl}) {
    const QString text = trimmed(candidate);
    if (!text.isEmpty()) return text;
  }
  return QString();
}

QString PayViewModel::qrAccessibleName() const {
  if (!args_) return QString();
  const QString what = usdt() ? QStringLiteral("USDT 收款地址二维码")
                              : session().displayName + QStringLiteral("二维码");
  return what + QStringLiteral("，应付金额 ") + amountText();
}

QString PayViewModel::qrMissingText() const {
  if (!args_ || !qrPayload().isEmpty()) return QString();
  return usdt() ? QStringLiteral("未获取到收款地址，请返回重新发起支付")
                : QStringLiteral("未获取到支付链接或二维码数据，请返回重新发起支付");
}

QString PayViewModel::qrCaption() const {
  if (!args_) return QString();
  if (usdt()) return QStringLiteral("TRC20 网络");
  if (qrPayload().isEmpty()) return QStringLiteral("请稍后重试或联系客服");
  return QStringLiteral("请使用") + session().displayName + QStringLiteral("扫码");
}

// Without a payUrl the QR payload serves as the link, but only if it is a web address, since a
// code may hold other data. The scheme of payUrl itself is not checked here; _openPayUrl() does
// that.
std::optional<QUrl> PayViewModel::payLink() const {
  if (!args_ || usdt()) return std::nullopt;
  QString text = trimmed(session().payUrl);
  if (text.isEmpty()) {
    const QString qr = qrPayload();
    if (qr.startsWith(QStringLiteral("http://")) || qr.startsWith(QStringLiteral("https://"))) {
      text = qr;
    }
  }
  if (text.isEmpty()) return std::nullopt;
  // StrictMode rejects a malformed link where the default mode would try to repair it.
  const QUrl url(text, QUrl::StrictMode);
  if (!url.isValid()) return std::nullopt;
  return url;
}

QString PayViewModel::infoHeading() const {
  return usdt() ? QStringLiteral("USDT 接收地址 (TRC20)") : QStringLiteral("支付信息");
}

QString PayViewModel::address() const {
  return args_ ? session().address.value_or(QString()) : QString();
}

QString PayViewModel::sessionId() const {
  return args_ ? session().id : QString();
}

QString PayViewModel::providerTradeNo() const {
  return args_ ? trimmed(session().providerTradeNo) : QString();
}

QString PayViewModel::copySummary() const {
  if (!args_) return QString();
  QString text = QStringLiteral("会话号：") + session().id;
  const QString tradeNo = providerTradeNo();
  if (!tradeNo.isEmpty()) text += QStringLiteral("\n渠道单号：") + tradeNo;
  return text.trimmed();
}

bool PayViewModel::copyEnabled() const {
  if (!args_) return false;
  // A QR-code order can be copied at any time, because copySummary() always contains at least the
  // session line.
  return usdt() ? !trimmed(session().address).isEmpty() : true;
}

QString PayViewModel::warningText() const {
  return usdt() ? QStringLiteral(
                      "请确保使用 TRC20 网络，否则资金可能无法找回。请在 3 小时内完成转账。")
                : QStringLiteral("请在二维码有效期内完成扫码支付，支付成功后通常会自动到账开通。");
}

QStringList PayViewModel::steps() const {
  if (!args_) return {};
  if (usdt()) {
    return {QStringLiteral("打开 USDT 钱包"), QStringLiteral("扫码或复制地址转账"),
            QStringLiteral("点击「我已完成支付」等待确认")};
  }
  return {QStringLiteral("打开") + session().displayName,
          QStringLiteral("扫描页面二维码完成支付，或使用上方「打开支付页面」"),
          QStringLiteral("点击「我已完成支付」等待确认")};
}

QString PayViewModel::footnote() const {
  return usdt() ? QStringLiteral("支付完成后通常在 1-5 分钟内自动到账")
                : QStringLiteral("扫码支付完成后通常会自动同步会员状态");
}

}  // namespace corvane
