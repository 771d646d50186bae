/*
 * Drives the profile tab: coroutines read the session, account, brand and device count, and the
 * results reach QML through the one changed signal. Each coroutine takes an Alive before its first
 * wait and tests it before touching members again, since the model or its services may go away
 * meanwhile. Flags such as loadRunning_ and refreshing_ keep a second run from starting beside the
 * first, and a refresh signalled during a load is remembered and run after it. The membership tier
 * lives in the shared ProfileStateHolder, the sign-in flag here, and section() combines the two.
 */
#include "features/profile/profile_view_model.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>

#include "auth/auth_manager.h"
#include "auth/auth_repository.h"
#include "core/api/client_api.h"
#include "core/diagnostics/app_diagnostic_log.h"
#include "core/services/launch_at_startup_service.h"
#include "core/services/refresh_notifiers.h"
#include "core/services/vpn_connection_service.h"
#include "core/storage/app_preferences.h"
#include "core/time/clock.h"

namespace corvane {

namespace {

using State = ProfileStateHolder::State;

// No account counts as no membership, and _load passes none when getMe fails. This never gives
// loggedOut; _onLogout sets that.
State stateFor(const std::optional<UserMe>& account) {
  return account && account->hasActiveSubscription ? State::loggedInWithVip : State::loggedInNoVip;
}

// Copies the written export to where the user chose, whole or not at all.
void copyWhole(const QString& from, const QString& to) {
  QFile in(from);
  if (!in.open(QIODevice::ReadOnly)) {
    throw DiagnosticExportError(in.errorString().toStdString());
  }
  const QByteArray content = in.readAll();
  in.close();
  // QSaveFile does not create missing folders, so the target's folder is made first.
  QDir().mkpath(QFileInfo(to).absolutePath());
  QSaveFile out(to);
  // QSaveFile writes to a temporary file and replaces the target only in commit(). A failed or
  // short write throws before that, and an existing file at the target stays as it was.
  if (!out.open(QIODevice::WriteOnly) || out.write(content) != content.size() || !out.commit()) {
    throw DiagnosticExportError(out.errorString().toStdString());
  }
}

}  // namespace

ProfileViewModel::ProfileViewModel(QObject* parent) : ProfileScreenModel(parent) {}

ProfileViewModel::~ProfileViewModel() = default;

void ProfileViewModel::opened() {
  diagnosticFileLog_ = s().preferences->getDiagnosticFileLogEnabled();
  readLaunchState();
  connect(&s().notifiers->subscriptionStatusRefreshNotifier(), &RefreshNotifier::changed, this,
          &ProfileViewModel::_onProfileRefreshRequested);
  // Forwards the holder's signal, because section() reads the tier from there and another screen
  // may change it.
  connect(s().profileState, &ProfileStateHolder::changed, this, &ProfileViewModel::changed);
  // The section follows the session: a sign-out elsewhere (the tray, an expired session) shows
  // the signed-out page without a reload.
  connect(s().auth, &AuthManager::changed, this,
          [this] { spawn(readSession(), QStringLiteral("ProfileScreen")); });
  spawn(_load(false), QStringLiteral("ProfileScreen._load"));
}

QCoro::Task<> ProfileViewModel::readSession() {
  if (!attached()) co_return;
  Alive self(this);
  const std::optional<AuthSession> session = co_await s().auth->loadSession();
  // The session may change without the user signing in or out; only a real switch between the two
  // is announced.
  if (!self || signedIn_ == session.has_value()) co_return;
  signedIn_ = session.has_value();
  notify();
}

void ProfileViewModel::closing() {
  // The model may outlive the services, so their signals are cut here, while s() can still be
  // used.
  QObject::disconnect(&s().notifiers->subscriptionStatusRefreshNotifier(), nullptr, this, nullptr);
  QObject::disconnect(s().profileState, nullptr, this, nullptr);
  QObject::disconnect(s().auth, nullptr, this, nullptr);
  // Also raises noticeRun_, which makes a notice timer still under way do nothing.
  _hideProfileSnack();
}

// --- what the screen shows ------------------------------------------------------------------

QString ProfileViewModel::section() const {
  // The sign-in flag comes before the shared tier. With a session present, any tier other than
  // loggedInWithVip reads as "loggedInNoVip".
  if (!attached() || !signedIn_) return QStringLiteral("loggedOut");
  return s().profileState->state() == State::loggedInWithVip ? QStringLiteral("loggedInWithVip")
                                                             : QStringLiteral("loggedInNoVip");
}

QString ProfileViewModel::emailText() const {
  return account_ && !account_->email.isEmpty() ? account_->email : QStringLiteral("用户");
}

QString ProfileViewModel::vipLine() const {
  const QString display = account_ ? account_->subscriptionExpiresDisplay() : QString();
  if (display.isEmpty()) return QStringLiteral("VIP 会员");
  return QStringLiteral("VIP 会员 - ") + display + QStringLiteral(" 到期");
}

QString ProfileViewModel::deviceNote() const {
  const QString s = section();
  if (s == QLatin1String("loggedInWithVip")) {
    // Two devices with a limit of five give "2/5 已连接". deviceLimit() falls back to 1 while no
    // account is known.
    return QString::number(deviceCount_) + QLatin1Char('/') + QString::number(deviceLimit()) +
           QStringLiteral(" 已连接");
  }
  if (s == QLatin1String("loggedInNoVip")) {
    return QString::number(deviceCount_) + QStringLiteral(" 台活跃");
  }
  return QString();
}

void ProfileViewModel::readLaunchState() {
  // Asks the service, not the stored preference, so the switch shows what is really registered.
  launchAtStartup_ = s().launch->isLaunchAtStartupEnabled();
}

void ProfileViewModel::applyAccount(const std::optional<UserMe>& account) {
  // This can emit changed while account_ still holds the old value, so callers must notify once
  // more after applyAccount returns.
  s().profileState->set(stateFor(account));
  account_ = account;
}

// --- loading --------------------------------------------------------------------------------

QCoro::Task<qint64> ProfileViewModel::registerThisDeviceAndCount() {
  // Used when the device list came back empty or failed: reports this device, then asks for the
  // list again and returns its total. Any unsuccessful answer gives 0.
  Alive self(this);
  const QString id = s().preferences->getOrCreateDeviceId();
  const QString name = AuthRepository::getDeviceName();
  const QString type(ClientApi::kDeviceType);
  QCoro::Task<ApiResponse<QString>> report = s().api->reportDevice(id, id, name, type);
  const ApiResponse<QString> reported = co_await std::move(report);
  if (!self || !reported.success) co_return 0;
  const ApiResponse<ClientDeviceList> again = co_await s().api->getMyDevices(true);
  if (!self) co_return 0;
  co_return again.success&& again.data ? again.data->total : 0;
}

QCoro::Task<> ProfileViewModel::_load(bool verifyMe) {
  // A call during a running load is dropped, not queued; only _onProfileRefreshRequested leaves a
  // request behind through reloadPending_.
  if (!attached() || loadRunning_) co_return;
  Alive self(this);
  loadRunning_ = true;
  ++loadsStarted_;
  try {
    const std::optional<AuthSession> session = co_await s().auth->loadSession();
    if (!self) co_return;
    signedIn_ = session.has_value();
    if (!session) {
      loading_ = false;
    } else if (verifyMe) {
      // Started together: the tasks run as soon as they are made.
      QCoro::Task<ApiResponse<UserMe>> me = s().api->getMe(true);
      QCoro::Task<ApiResponse<BrandConfig>> brand = s().api->getBrand(true);
      QCoro::Task<ApiResponse<ClientDeviceList>> devices = s().api->getMyDevices(true);
      const ApiResponse<UserMe> meR = co_await std::move(me);
      const ApiResponse<BrandConfig> brandR = co_await std::move(brand);
      const ApiResponse<ClientDeviceList> devicesR = co_await std::move(devices);
      if (!self) co_return;
      // A failed answer and an empty list both give 0 and lead to registering this device, as a
      // signed-in user is expected to have at least this one.
      qint64 count = devicesR.success && devicesR.data ? devicesR.data->total : 0;
      if (count == 0) count = co_await registerThisDeviceAndCount();
      if (!self) co_return;
      applyAccount(meR.success ? meR.data : std::nullopt);
      brand_ = brandR.success ? brandR.data : std::nullopt;
      deviceCount_ = count;
      loading_ = false;
    } else {
      QCoro::Task<ApiResponse<UserMe>> me = s().api->getMe(false);
      QCoro::Task<ApiResponse<BrandConfig>> brand = s().api->getBrand(false);
      const ApiResponse<UserMe> meR = co_await std::move(me);
      const ApiResponse<BrandConfig> brandR = co_await std::move(brand);
      if (!self) co_return;
      applyAccount(meR.success ? meR.data : std::nullopt);
      brand_ = brandR.success ? brandR.data : std::nullopt;
      loading_ = false;
      // Shows account and brand at once; the device count follows with the notify at the end, so a
      // slow device request does not hold back the page.
      notify();
      const ApiResponse<ClientDeviceList> devicesR = co_await s().api->getMyDevices(false);
      if (!self) co_return;
      qint64 count = devicesR.success && devicesR.data ? devicesR.data->total : 0;
      if (count == 0) count = co_await registerThisDeviceAndCount();
      if (!self) co_return;
      deviceCount_ = count;
    }
  } catch (...) {
    if (!self) co_return;
    record(QStringLiteral("ProfileScreen._load"), kSource, describe(std::current_exception()));
    // Ends the progress ring after a failure too. Whatever was applied before the exception stays
    // on show.
    loading_ = false;
  }
  // Must be cleared before the follow-up load is spawned: that task starts at once and would
  // return at its own loadRunned_ check.
  loadRunning_ = false;
  notify();
  if (reloadPending_) {
    // One flag stands for any number of requests, so three signals during a load cause a single
    // further load.
    reloadPending_ = false;
    spawn(_load(true), QStringLiteral("ProfileScreen._load"));
  }
}

void ProfileViewModel::reload() {
  if (attached()) spawn(_load(true), QStringLiteral("ProfileScreen._load"));
}

void ProfileViewModel::_onProfileRefreshRequested() {
  if (!attached()) return;
  // Set by _refreshVipExpiryManually just before it raises this same signal. The fresh account is
  // already applied there, so the model skips its own signal once, while other listeners still
  // react.
  if (skipNextRefreshSignal_) {
    skipNextRefreshSignal_ = false;
    return;
  }
  // A separate task: the signal's other listeners run first.
  Alive self(this);
  s().clock->singleShot(0, this, [this, self] {
    if (!self) return;
    // Dropped before the reload so that it does not show the account from before the change.
    s().api->invalidateGetMeCache();
    if (loadRunning_) {
      reloadPending_ = true;
    } else {
      spawn(_load(true), QStringLiteral("ProfileScreen._load"));
    }
  });
}

// --- the manual expiry refresh ----------------------------------------------------------------

void ProfileViewModel::refreshVipExpiry() {
  if (attached()) spawn(_refreshVipExpiryManually(), QStringLiteral("ProfileScreen"));
}

QCoro::Task<> ProfileViewModel::_refreshVipExpiryManually() {
  if (!attached() || refreshing_) co_return;
  // A monotonic clock keeps the cooldown right when the system time is changed.
  const qint64 now = s().clock->monotonicMs();
  if (lastManualRefreshMs_ && now - *lastManualRefreshMs_ < kRefreshCooldownMs) {
    // Whole seconds, rounded down: 12,500 ms after the last refresh, 17,500 ms remain and the
    // notice says 17. At 29,600 ms the division gives 0, which the clamp raises to 1.
    const qint64 remaining = (kRefreshCooldownMs - (now - *lastManualRefreshMs_)) / 1000;
    const qint64 seconds = std::clamp<qint64>(remaining, 1, 30);
    _showProfileSnack(QStringLiteral("请 ") + QString::number(seconds) +
                      QStringLiteral(" 秒后再刷新会员时间"));
    co_return;
  }
  Alive self(this);
  refreshing_ = true;
  // Stamped before the request, so a failed attempt starts the cooldown as well.
  lastManualRefreshMs_ = now;
  notify();
  try {
    s().api->invalidateGetMeCache();
    const ApiResponse<UserMe> me = co_await s().api->getMe(true);
    if (!self) co_return;
    if (!me.success || !me.data) {
      // The server's own message is preferred; a missing or empty one gives the general text.
      _showProfileSnack(me.message.value_or(QString()).isEmpty() ? kSyncFailed : *me.message);
    } else {
      applyAccount(me.data);
      // Has to be set before raise(), as the handler may run inside that call.
      skipNextRefreshSignal_ = true;
      s().notifiers->subscriptionStatusRefreshNotifier().raise();
      _showProfileSnack(QStringLiteral("会员到期时间已更新"));
    }
  } catch (...) {
    if (!self) co_return;
    record(QStringLiteral("ProfileScreen._refreshVipExpiryManually"), kSource,
           describe(std::current_exception()));
    _showProfileSnack(kSyncFailed);
  }
  refreshing_ = false;
  notify();
}

void ProfileViewModel::_showProfileSnack(const QString& text) {
  if (!attached()) return;
  notice_ = text;
  // Each notice gets its own run number, and a timer hides only the notice it was started for.
  // With one notice at 0 ms and another at 1,500 ms, the timer firing at 2,000 ms finds a newer
  // number and does nothing; the second notice goes at 3,500 ms.
  const quint64 run = ++noticeRun_;
  Alive self(this);
  s().clock->singleShot(kNoticeMs, this, [this, self, run] {
    if (self && run == noticeRun_) _hideProfileSnack();
  });
  notify();
}

void ProfileViewModel::_hideProfileSnack() {
  ++noticeRun_;
  if (notice_.isEmpty()) return;
  notice_.clear();
  notify();
}

void ProfileViewModel::setBottomMessage(const QString& text) {
  bottomMessage_ = text;
  // The same scheme as the top notice with a separate counter, so neither message cuts the other
  // short. Needs the services for the clock, so callers check attached() or Alive first.
  const quint64 run = ++bottomRun_;
  Alive self(this);
  s().clock->singleShot(kBottomMessageMs, this, [this, self, run] {
    if (!self || run != bottomRun_) return;
    bottomMessage_.clear();
    notify();
  });
  notify();
}

// --- rows, switches, sign-out ---------------------------------------------------------------

void ProfileViewModel::openEntry(const QString& entry) {
  if (!attached()) return;
  // This local hides the accessor s() for the rest of the method. Entries that do not fit the
  // section, and unknown names, fall through without effect.
  const QString s = section();
  const bool in = s != QLatin1String("loggedOut");
  if (entry == QLatin1String("renew")) {
    if (s == QLatin1String("loggedInWithVip")) push(QStringLiteral("/subscribe?scene=renew"));
  } else if (entry == QLatin1String("subscribe")) {
    if (s == QLatin1String("loggedInNoVip")) push(QStringLiteral("/subscribe"));
  } else if (entry == QLatin1String("password")) {
    if (in) push(QStringLiteral("/profile/change-password"));
  } else if (entry == QLatin1String("devices")) {
    if (in) push(QStringLiteral("/profile/devices"));
  } else if (entry == QLatin1String("login")) {
    go(QStringLiteral("/login"));
  } else if (entry == QLatin1String("privacy") || entry == QLatin1String("terms") ||
             entry == QLatin1String("about")) {
    // The entry name doubles as the path: "terms" opens "/terms". These pages are open to
    // signed-out users too.
    push(QLatin1Char('/') + entry);
  } else if (entry == QLatin1String("contact")) {
    if (in) push(QStringLiteral("/contact"));
  }
}

void ProfileViewModel::requestLogout() {
  if (!attached() || !signedIn_ || loggingOut_) return;
  logoutDialogOpen_ = true;
  notify();
}

void ProfileViewModel::answerLogout(bool confirmed) {
  if (!logoutDialogOpen_) return;
  // Closed before the sign-out starts, so a second answer to the same dialog stops at the check
  // above.
  logoutDialogOpen_ = false;
  notify();
  if (confirmed && attached()) spawn(_onLogout(), QStringLiteral("ProfileScreen._onLogout"));
}

QCoro::Task<> ProfileViewModel::_onLogout() {
  if (!attached() || loggingOut_) co_return;
  Alive self(this);
  loggingOut_ = true;
  VpnConnectionService* vpn = s().vpn;
  AuthRepository* repository = s().repository;
  try {
    // The tunnel goes down before the session: its traffic must not outlive the account.
    co_await vpn->disconnect(true);
    if (!self) co_return;
    co_await repository->logout();
  } catch (...) {
    if (!self) co_return;
    // Released so that the user can try again; the rethrown exception is recorded by spawn under
    // the source given in answerLogout. The account data stays, since the sign-out did not finish.
    loggingOut_ = false;
    throw;
  }
  if (!self) co_return;
  loggingOut_ = false;
  // Reached only after both the disconnect and the logout returned without throwing. The holder
  // outlives this tab, so it has to be told as well as the local fields.
  s().profileState->set(State::loggedOut);
  signedIn_ = false;
  account_.reset();
  deviceCount_ = 0;
  notify();
  go(QStringLiteral("/login"));
}

void ProfileViewModel::setLaunchAtStartup(bool enabled) {
  if (!attached()) return;
  try {
    s().launch->setLaunchAtStartupEnabled(enabled);
  } catch (const std::exception& e) {
    // The preference is kept all the same: start-up aligns the registration with it.
    record(QStringLiteral("ProfileScreen.setLaunchAtStartup"), kSource,
           QString::fromUtf8(e.what()));
  }
  s().preferences->setLaunchAtStartup(enabled);
  // Read back after the attempt: if the registration failed, the switch returns to the real state
  // although the preference keeps the wish.
  readLaunchState();
  notify();
}

void ProfileViewModel::setDiagnosticFileLog(bool enabled) {
  if (!attached()) return;
  s().log->setFileLogEnabled(enabled);
  diagnosticFileLog_ = enabled;
  notify();
}

// --- the diagnostics export -------------------------------------------------------------------

void ProfileViewModel::exportDiagnostics() {
  if (attached() && !exporting_) {
    spawn(_exportDiagnostics(), QStringLiteral("ProfileScreen._exportDiagnostics"));
  }
}

QCoro::Task<> ProfileViewModel::_exportDiagnostics() {
  if (!attached() || exporting_) co_return;
  // An empty function means that the platform has no save dialog; checked before a temporary file
  // is written.
  if (!s().desktop.chooseSavePath) {
    setBottomMessage(QStringLiteral("当前平台不支持导出文件"));
    co_return;
  }
  Alive self(this);
  exporting_ = true;
  notify();
  // Declared outside the try so that the removal at the end is reached after success, cancelling
  // and failure alike.
  QString written;
  try {
    // The export is written (sanitised) to the temporary folder, then copied where the user
    // says; the temporary copy does not stay behind.
    written = s().log->writeExportFile();
    const QString suggested = QFileInfo(written).fileName();
    QCoro::Task<std::optional<QString>> asking = s().desktop.chooseSavePath(suggested);
    const std::optional<QString> target = co_await std::move(asking);
    if (!self) {
      // The cleanup at the end is skipped on this path, so the temporary file is removed here.
      QFile::remove(written);
      co_return;
    }
    // Cancelling the dialog copies nothing and shows no message.
    if (target && !target->isEmpty()) {
      copyWhole(written, *target);
      setBottomMessage(QStringLiteral("已生成：") + *target);
    }
  } catch (...) {
    if (!self) co_return;
    setBottomMessage(QStringLiteral("导出失败：") + describe(std::current_exception()));
  }
  // Still empty when writing the export itself threw, and then there is nothing to remove.
  if (!written.isEmpty()) QFile::remove(written);
  exporting_ = false;
  notify();
}

}  // namespace corvane
