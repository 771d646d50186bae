/*
 * Keeps one session in memory, backed by AuthStorage, and renews its tokens. Requests and both
 * timers refresh through _doRefresh, where later callers join a refresh already running; the
 * start-up restore calls AuthApi itself. A sign-in or sign-out can run during a co_await, so
 * coroutines that change the session note epoch_ before waiting and, on resuming, check first that
 * the object still exists and then that the number is unchanged. The proactive timer watches for a
 * token near expiry, and the retry timer repeats refreshes of an expired one.
 */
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
  // The task is a parameter, not a capture, so it lives in the coroutine's frame; a capture would
  // die with the temporary lambda once the coroutine suspends.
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
  // Restarting a running timer would begin its interval anew, and as persistSession calls this
  // after a save, frequent saves could put the tick off for ever.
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

// Ends the session in memory only; callers clear the store first. Raising epoch_ makes coroutines
// still waiting see that their session is over. A refresh under way keeps its flight through its
// own shared_ptr, but later callers no longer join it.
void AuthManager::dropSession() {
  stopTimers();
  inFlight_.reset();
  lastRefreshAttemptMs_.reset();
  ++epoch_;
  adopt(std::nullopt);
}

bool AuthManager::needsRefresh(const AuthSession& session) const {
  // Strictly greater: a token that expires exactly kRefreshMarginMs from now is still fresh, one a
  // millisecond sooner is due.
  return clock_.nowUtc().addMSecs(kRefreshMarginMs) > session.accessTokenExpiresAt();
}

QCoro::Task<AuthBootstrapResult> AuthManager::bootstrapAuth() {
  QPointer<AuthManager> self(this);
  // A sign-in or sign-out while this waits wins: nothing read or refreshed here is adopted then.
  const quint64 epoch = epoch_;
  auto current = [&] { return self && epoch == epoch_; };
  std::optional<AuthSession> stored = co_await storage_.read();
  if (!current()) co_return AuthBootstrapResult::needLogin;
  if (!stored) co_return AuthBootstrapResult::needLogin;
  if (!stored->isAccessTokenExpired(clock_.nowUtc())) {
    adopt(stored);
    startProactiveTimer();
    retryTimer_->stop();
    co_return AuthBootstrapResult::restored;
  }

  AuthSessionResult result = co_await api_.refreshForBootstrap(stored->refreshToken());
  if (!current()) co_return AuthBootstrapResult::needLogin;
  const QDateTime now = clock_.nowUtc();
  if (result.success) {
    const AuthSession refreshed = result.data->copyWith(AuthSession::Refreshed{now});
    co_await storage_.save(refreshed);
    if (!current()) co_return AuthBootstrapResult::needLogin;
    adopt(refreshed);
    startProactiveTimer();
    retryTimer_->stop();
  } else if (AuthApi::isRefreshUnauthorizedFailure(result)) {
    // The epoch test has to come between the clear and dropSession, which raises epoch_ itself and
    // would otherwise end a session signed in during the clear.
    co_await storage_.clear();
    if (!current()) co_return AuthBootstrapResult::needLogin;
    dropSession();
    co_return AuthBootstrapResult::needLogin;
  } else {
    const AuthSession marked =
        stored->copyWith(AuthSession::RefreshFailed{now, result.message.value_or(QString())});
    adopt(marked);
    co_await storage_.save(marked);
    if (!current()) co_return AuthBootstrapResult::needLogin;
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
  // Adopted, replaced or ended meanwhile: what was read belongs to a session that is over.
  if (session_ || epoch != epoch_) co_return std::optional<AuthSession>(session_);
  if (stored) {
    adopt(stored);
    startProactiveTimer();
  }
  co_return stored;
}

// Does one backend refresh and returns the outcome without storing or adopting anything; callers
// do that under their own epoch. A caller that arrives during a refresh waits for its signal and
// gets the same session when it succeeds.
QCoro::Task<AuthSessionResult> AuthManager::_doRefresh(QString refreshToken) {
  if (std::shared_ptr<AuthRefreshFlight> flight = inFlight_; flight && !flight->done) {
    co_await qCoro(flight.get(), &AuthRefreshFlight::finished);
    if (flight->session) co_return AuthSessionResult::ok(*flight->session);
    co_return AuthSessionResult::fail(QStringLiteral("登录已过期"));
  }
  auto flight = std::make_shared<AuthRefreshFlight>();
  // Published before the first co_await, so a caller arriving during the request finds the flight
  // instead of sending the refresh token a second time.
  inFlight_ = flight;
  QPointer<AuthManager> self(this);
  AuthSessionResult result;
  try {
    result = co_await api_.refresh(refreshToken);
  } catch (const std::exception&) {
    // An escaping exception would skip finished() below and leave the joined callers waiting for
    // ever, so it becomes a transient failure.
    result = AuthSessionResult::fail(kRefreshFailed, AuthApiFailureKind::transient);
  }
  flight->done = true;
  if (result.success) flight->session = result.data;
  // After a sign-in or sign-out inFlight_ may be empty or hold a newer flight; clearing that one
  // would let a parallel refresh start.
  if (self && inFlight_ == flight) inFlight_.reset();
  Q_EMIT flight->finished();
  co_return result;
}

// Returns the session at hand, renewed first when it is near expiry or force is set. Success does
// not prove a new token: within the throttle time the old session is returned as it is.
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
  // Measured on the monotonic clock, so a change of the system time neither blocks nor releases a
  // refresh. Failed and forced attempts set the mark too.
  if (!force && lastRefreshAttemptMs_ && nowMs - *lastRefreshAttemptMs_ < kRefreshThrottleMs) {
    co_return AuthSessionResult::ok(*session);
  }
  lastRefreshAttemptMs_ = nowMs;

  AuthSessionResult result = co_await _doRefresh(session->refreshToken());
  // A sign-out or another sign-in meanwhile wins over this refresh: the session it was for is
  // over, and nothing of it is stored or adopted.
  auto ended = [] {
    return AuthSessionResult::fail(kNotSignedIn, AuthApiFailureKind::unauthorized);
  };
  // Comes before the outcome is looked at: a rejection of the old token must not clear the store
  // that a new sign-in has filled.
  if (!self || epoch != epoch_) co_return ended();
  const QDateTime now = clock_.nowUtc();
  if (result.success) {
    const AuthSession refreshed = result.data->copyWith(AuthSession::Refreshed{now});
    const bool adopted = co_await persistSession(refreshed, epoch);
    if (!self || !adopted) co_return ended();
    retryTimer_->stop();
    co_return AuthSessionResult::ok(refreshed);
  }
  if (AuthApi::isRefreshUnauthorizedFailure(result)) {
    // Stopped before the wait, so no tick starts another refresh with the rejected token while the
    // store is being cleared.
    stopTimers();
    co_await storage_.clear();
    // A sign-in that came meanwhile keeps its session.
    if (!self || epoch != epoch_) co_return result;
    dropSession();
    co_return result;
  }
  if (result.failureKind == AuthApiFailureKind::transient) {
    const AuthSession marked =
        session->copyWith(AuthSession::RefreshFailed{now, result.message.value_or(kRefreshFailed)});
    const bool adopted = co_await persistSession(marked, epoch);
    if (!self || !adopted) co_return result;
    if (marked.isAccessTokenExpired(now) && !marked.isRefreshTokenExpired(now)) startRetryTimer();
    co_return result;
  }
  retryTimer_->stop();
  co_return result;
}

// Refreshes at once, without the expiry check or the throttle. The caller must store the result
// through persistSession with an epoch taken before this call, or a sign-out meanwhile would be
// undone.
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

// True means both saved and adopted. Without an epoch the session counts as belonging to the
// current one, so only changes during the save are noticed.
QCoro::Task<bool> AuthManager::persistSession(AuthSession session, std::optional<quint64> epoch) {
  const quint64 owner = epoch.value_or(epoch_);
  // Ended before the save was asked for: the store is left alone. A sign-out that starts while
  // the save runs clears the store after it (writes are ordered), so only adopting is skipped.
  if (owner != epoch_) co_return false;
  QPointer<AuthManager> self(this);
  co_await storage_.save(session);
  if (!self || owner != epoch_) co_return false;
  adopt(session);
  startProactiveTimer();
  if (!session.isAccessTokenExpired(clock_.nowUtc())) retryTimer_->stop();
  co_return true;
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
  const quint64 epoch = ++epoch_;
  inFlight_.reset();
  lastRefreshAttemptMs_.reset();
  const AuthSession refreshed = result.data->copyWith(AuthSession::Refreshed{clock_.nowUtc()});
  co_await storage_.save(refreshed);
  if (!self) co_return result;
  // Signed out (or in again) while the session was saved: that sign-out stands. Its clear runs
  // after this save, so the store ends empty as well.
  if (epoch != epoch_)
    co_return AuthSessionResult::fail(kNotSignedIn, AuthApiFailureKind::unauthorized);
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
  // Raised before the backend call, so a refresh that finishes during it cannot store its tokens
  // again. dropSession raises it once more: 7 becomes 8 here and 9 there.
  const quint64 epoch = ++epoch_;
  co_await api_.logout(access, refresh);
  // A sign-in while the backend was told owns the session and the store now.
  if (!self || epoch != epoch_) co_return;
  co_await storage_.clear();
  if (!self || epoch != epoch_) co_return;
  dropSession();
}

bool AuthManager::isRefreshInGraceWindow() const {
  if (!session_ || !session_->lastRefreshFailureAt()) return false;
  const QDateTime now = clock_.nowUtc();
  // The limit is inclusive: a failure exactly kRefreshGraceWindowMs ago still counts, unless the
  // refresh token has expired.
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
    const quint64 epoch = epoch_;
    session = co_await storage_.read();
    if (!self) co_return;
    if (epoch != epoch_) session = session_;  // read across a sign-in or sign-out
    if (session) adopt(session);
  }
  const QDateTime now = clock_.nowUtc();
  // Nothing left to retry: signed out, already renewed elsewhere, or the refresh token has expired
  // and only a new sign-in can help.
  if (!session || !session->isAccessTokenExpired(now) || session->isRefreshTokenExpired(now)) {
    retryTimer_->stop();
    co_return;
  }
  // Forced, because the throttle could otherwise answer with the expired session as a success,
  // which would end the retries.
  const AuthSessionResult result = co_await ensureFreshSession(/*force=*/true);
  if (!self) co_return;
  const bool keep = !result.success && result.failureKind == AuthApiFailureKind::transient &&
                    !AuthApi::isRefreshUnauthorizedFailure(result);
  if (!keep) retryTimer_->stop();
}

}  // namespace corvane
