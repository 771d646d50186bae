#include "auth/auth_manager.h"

#include <QPointer>

#include <qcoro/qcorosignal.h>

#include "auth/auth_storage.h"
#include "core/time/clock.h"

namespace corvane {
namespace {

const QString kNotSignedIn = QStringLiteral("未登录");
const QString kRefreshFailed = QStringLiteral("刷新失败");

// Timer work nobody waits for. Failures come back as result values; anything else is a
// programming error, reported here instead of vanishing with the coroutine.
void runDetached(QCoro::Task<> task) {
  [](QCoro::Task<> t) -> QCoro::Task<> {
    try {
      co_await std::move(t);
    } catch (const std::exception& e) {
      qCritical("auth manager: timer work failed: %s", e.what());
    }
  }(std::move(task));
}

}  // namespace

AuthManager::AuthManager(AuthApi& api, AuthStorage& storage, Clock& clock, QObject* parent)
    : QObject(parent), api_(api), storage_(storage), clock_(clock) {
  proactiveTimer_ = clock_.createTimer(this).release();
  proactiveTimer_->setSingleShot(false);
  connect(proactiveTimer_, &ClockTimer::timeout, this, &AuthManager::onProactiveTick);
  retryTimer_ = clock_.createTimer(this).release();
  retryTimer_->setSingleShot(false);
  connect(retryTimer_, &ClockTimer::timeout, this, [this] { runDetached(onRetryTick()); });
}

AuthManager::~AuthManager() = default;

bool AuthManager::isProactiveTimerActive() const {
  return proactiveTimer_->isActive();
}

bool AuthManager::isRetryTimerActive() const {
  return retryTimer_->isActive();
}

void AuthManager::startProactiveTimer() {
  if (!proactiveTimer_->isActive()) proactiveTimer_->start(kProactiveRefreshIntervalMs);
}

void AuthManager::startRetryTimer() {
  if (!retryTimer_->isActive()) retryTimer_->start(kExpiredRetryIntervalMs);
}

void AuthManager::stopTimers() {
  proactiveTimer_->stop();
  retryTimer_->stop();
}

void AuthManager::adopt(std::optional<AuthSession> session) {
  if (session_ == session) return;
  session_ = std::move(session);
  Q_EMIT changed();
}

void AuthManager::dropSession() {
  stopTimers();
  inFlight_.reset();
  lastRefreshAttemptMs_.reset();
  ++epoch_;
  adopt(std::nullopt);
}

bool AuthManager::needsRefresh(const AuthSession& session) const {
  return clock_.nowUtc().addMSecs(kRefreshMarginMs) > session.accessTokenExpiresAt();
}

QCoro::Task<AuthBootstrapResult> AuthManager::bootstrapAuth() {
  QPointer<AuthManager> self(this);
  std::optional<AuthSession> stored = co_await storage_.read();
  if (!self) co_return AuthBootstrapResult::needLogin;
  if (!stored) co_return AuthBootstrapResult::needLogin;
  if (!stored->isAccessTokenExpired(clock_.nowUtc())) {
    adopt(stored);
    startProactiveTimer();
    retryTimer_->stop();
    co_return AuthBootstrapResult::restored;
  }

  const quint64 epoch = epoch_;
  AuthSessionResult result = co_await api_.refreshForBootstrap(stored->refreshToken());
  if (!self || epoch != epoch_) co_return AuthBootstrapResult::needLogin;
  const QDateTime now = clock_.nowUtc();
  if (result.success) {
    const AuthSession refreshed = result.data->copyWith(AuthSession::Refreshed{now});
    co_await storage_.save(refreshed);
    if (!self) co_return AuthBootstrapResult::needLogin;
    adopt(refreshed);
    startProactiveTimer();
    retryTimer_->stop();
  } else if (AuthApi::isRefreshUnauthorizedFailure(result)) {
    co_await storage_.clear();
    if (!self) co_return AuthBootstrapResult::needLogin;
    dropSession();
    co_return AuthBootstrapResult::needLogin;
  } else {
    const AuthSession marked =
        stored->copyWith(AuthSession::RefreshFailed{now, result.message.value_or(QString())});
    adopt(marked);
    co_await storage_.save(marked);
    if (!self) co_return AuthBootstrapResult::needLogin;
    startProactiveTimer();
    if (marked.isAccessTokenExpired(now) && !marked.isRefreshTokenExpired(now) &&
        result.failureKind == AuthApiFailureKind::transient) {
      startRetryTimer();
    }
  }
  // The user stays signed in while refreshes are retried.
  co_return AuthBootstrapResult::restored;
}

// Members are returned as copies: QCoro's co_return moves from any non-const lvalue it is given.
QCoro::Task<std::optional<AuthSession>> AuthManager::loadSession() {
  if (session_) co_return std::optional<AuthSession>(session_);
  QPointer<AuthManager> self(this);
  const quint64 epoch = epoch_;
  std::optional<AuthSession> stored = co_await storage_.read();
  if (!self) co_return stored;
  if (session_) co_return std::optional<AuthSession>(session_);  // adopted meanwhile
  if (stored && epoch == epoch_) {
    adopt(stored);
    startProactiveTimer();
  }
  co_return stored;
}

QCoro::Task<AuthSessionResult> AuthManager::_doRefresh(QString refreshToken) {
  if (std::shared_ptr<AuthRefreshFlight> flight = inFlight_; flight && !flight->done) {
    co_await qCoro(flight.get(), &AuthRefreshFlight::finished);
    if (flight->session) co_return AuthSessionResult::ok(*flight->session);
    co_return AuthSessionResult::fail(QStringLiteral("登录已过期"));
  }
  auto flight = std::make_shared<AuthRefreshFlight>();
  inFlight_ = flight;
  QPointer<AuthManager> self(this);
  AuthSessionResult result;
  try {
    result = co_await api_.refresh(refreshToken);
  } catch (const std::exception&) {
    result = AuthSessionResult::fail(kRefreshFailed, AuthApiFailureKind::transient);
  }
  flight->done = true;
  if (result.success) flight->session = result.data;
  if (self && inFlight_ == flight) inFlight_.reset();
  Q_EMIT flight->finished();
  co_return result;
}

QCoro::Task<AuthSessionResult> AuthManager::ensureFreshSession(bool force) {
  QPointer<AuthManager> self(this);
  const quint64 epoch = epoch_;
  std::optional<AuthSession> session = session_;
  if (!session) {
    session = co_await storage_.read();
    if (!self) co_return AuthSessionResult::fail(kNotSignedIn, AuthApiFailureKind::unauthorized);
  }
  if (!session) co_return AuthSessionResult::fail(kNotSignedIn, AuthApiFailureKind::unauthorized);

  if (!force && !needsRefresh(*session)) {
    if (epoch == epoch_) adopt(session);
    retryTimer_->stop();
    co_return AuthSessionResult::ok(*session);
  }
  const qint64 nowMs = clock_.monotonicMs();
  if (!force && lastRefreshAttemptMs_ && nowMs - *lastRefreshAttemptMs_ < kRefreshThrottleMs) {
    co_return AuthSessionResult::ok(*session);
  }
  lastRefreshAttemptMs_ = nowMs;

  AuthSessionResult result = co_await _doRefresh(session->refreshToken());
  // A sign-out or another sign-in meanwhile wins over this refresh.
  if (!self || epoch != epoch_) co_return result;
  const QDateTime now = clock_.nowUtc();
  if (result.success) {
    const AuthSession refreshed = result.data->copyWith(AuthSession::Refreshed{now});
    co_await persistSession(refreshed);
    if (!self) co_return result;
    retryTimer_->stop();
    co_return AuthSessionResult::ok(refreshed);
  }
  if (AuthApi::isRefreshUnauthorizedFailure(result)) {
    stopTimers();
    co_await storage_.clear();
    if (!self) co_return result;
    dropSession();
    co_return result;
  }
  if (result.failureKind == AuthApiFailureKind::transient) {
    const AuthSession marked =
        session->copyWith(AuthSession::RefreshFailed{now, result.message.value_or(kRefreshFailed)});
    co_await persistSession(marked);
    if (!self) co_return result;
    if (marked.isAccessTokenExpired(now) && !marked.isRefreshTokenExpired(now)) startRetryTimer();
    co_return result;
  }
  retryTimer_->stop();
  co_return result;
}

QCoro::Task<AuthSessionResult> AuthManager::refreshToken() {
  std::optional<AuthSession> session = session_;
  if (!session) {
    QPointer<AuthManager> self(this);
    session = co_await storage_.read();
    if (!self) session.reset();
  }
  if (!session) co_return AuthSessionResult::fail(kNotSignedIn);
  co_return co_await _doRefresh(session->refreshToken());
}

QCoro::Task<> AuthManager::persistSession(AuthSession session) {
  QPointer<AuthManager> self(this);
  co_await storage_.save(session);
  if (!self) co_return;
  adopt(session);
  startProactiveTimer();
  if (!session.isAccessTokenExpired(clock_.nowUtc())) retryTimer_->stop();
}

QCoro::Task<AuthSessionResult> AuthManager::login(QString email, QString password,
                                                  LoginDevicePayload device) {
  co_return co_await adoptSignIn(api_.login(email, password, device));
}

QCoro::Task<AuthSessionResult> AuthManager::registerAccount(QString email, QString password) {
  co_return co_await adoptSignIn(api_.registerAccount(email, password));
}

QCoro::Task<AuthSessionResult> AuthManager::adoptSignIn(QCoro::Task<AuthSessionResult> signIn) {
  QPointer<AuthManager> self(this);
  AuthSessionResult result = co_await std::move(signIn);
  if (!self || !result.success) co_return result;
  // A new session: whatever was in flight for the old one no longer counts.
  ++epoch_;
  inFlight_.reset();
  lastRefreshAttemptMs_.reset();
  const AuthSession refreshed = result.data->copyWith(AuthSession::Refreshed{clock_.nowUtc()});
  co_await storage_.save(refreshed);
  if (!self) co_return result;
  adopt(refreshed);
  startProactiveTimer();
  retryTimer_->stop();
  co_return result;
}

QCoro::Task<> AuthManager::logout() {
  QPointer<AuthManager> self(this);
  std::optional<QString> access;
  std::optional<QString> refresh;
  if (session_) {
    access = session_->accessToken();
    refresh = session_->refreshToken();
  }
  stopTimers();
  ++epoch_;
  co_await api_.logout(access, refresh);
  if (!self) co_return;
  co_await storage_.clear();
  if (!self) co_return;
  dropSession();
}

bool AuthManager::isRefreshInGraceWindow() const {
  if (!session_ || !session_->lastRefreshFailureAt()) return false;
  const QDateTime now = clock_.nowUtc();
  return session_->lastRefreshFailureAt()->msecsTo(now) <= kRefreshGraceWindowMs &&
         !session_->isRefreshTokenExpired(now);
}

void AuthManager::onProactiveTick() {
  if (!session_ || !needsRefresh(*session_)) return;
  runDetached(
      [](AuthManager* self) -> QCoro::Task<> { co_await self->ensureFreshSession(); }(this));
}

QCoro::Task<> AuthManager::onRetryTick() {
  QPointer<AuthManager> self(this);
  std::optional<AuthSession> session = session_;
  if (!session) {
    session = co_await storage_.read();
    if (!self) co_return;
    if (session) adopt(session);
  }
  const QDateTime now = clock_.nowUtc();
  if (!session || !session->isAccessTokenExpired(now) || session->isRefreshTokenExpired(now)) {
    retryTimer_->stop();
    co_return;
  }
  const AuthSessionResult result = co_await ensureFreshSession(/*force=*/true);
  if (!self) co_return;
  const bool keep = !result.success && result.failureKind == AuthApiFailureKind::transient &&
                    !AuthApi::isRefreshUnauthorizedFailure(result);
  if (!keep) retryTimer_->stop();
}

}  // namespace corvane
