#pragma once

#include <QObject>
#include <QString>

#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "auth/auth_api.h"
#include "auth/auth_session.h"

namespace corvane {

class AuthStorage;
class Clock;
class ClockTimer;

// One refresh in flight; joiners wait for finished() and read `session`.
class AuthRefreshFlight : public QObject {
  Q_OBJECT
 public:
  bool done = false;
  std::optional<AuthSession> session;

 Q_SIGNALS:
  void finished();
};

// Owns the one current session, in memory and in the encrypted store: restores it at start,
// refreshes it before it expires (a 600 s proactive timer), retries refreshes that failed for
// transient reasons while the access token is expired (a 30 s timer), and ends it when the
// backend rejects it. Refreshes are single-flight. The process-wide instance is the root's.
class AuthManager : public QObject {
  Q_OBJECT
 public:
  static constexpr qint64 kProactiveRefreshIntervalMs = 600000;
  static constexpr qint64 kExpiredRetryIntervalMs = 30000;
  // A session is refreshed when its access token expires within this margin.
  static constexpr qint64 kRefreshMarginMs = 180000;
  // Non-forced refresh attempts are at least this far apart.
  static constexpr qint64 kRefreshThrottleMs = 45000;
  // How long after a transient refresh failure the session still counts as usable.
  static constexpr qint64 kRefreshGraceWindowMs = 72LL * 3600 * 1000;

  AuthManager(AuthApi& api, AuthStorage& storage, Clock& clock, QObject* parent = nullptr);
  ~AuthManager() override;

  // Restores the stored session at start: `restored` also while refreshes are still retried.
  QCoro::Task<AuthBootstrapResult> bootstrapAuth();
  // The session in memory; when there is none, the stored one, adopted.
  QCoro::Task<std::optional<AuthSession>> loadSession();
  // A usable session, refreshed when it expires within 180 s (or when forced).
  QCoro::Task<AuthSessionResult> ensureFreshSession(bool force = false);
  // A refresh for the interceptor after a 401; not persisted here.
  QCoro::Task<AuthSessionResult> refreshToken();
  // Stores and adopts `session`, a result of work done for the session of `epoch` (by default
  // the current one). Nothing is stored or adopted when that session has ended before or while
  // it is saved; the result says whether it was adopted.
  QCoro::Task<bool> persistSession(AuthSession session,
                                   std::optional<quint64> epoch = std::nullopt);
  QCoro::Task<AuthSessionResult> login(QString email, QString password, LoginDevicePayload device);
  QCoro::Task<AuthSessionResult> registerAccount(QString email, QString password);
  // Ends the session locally and at the backend.
  QCoro::Task<> logout();
  // A transient refresh failure at most 72 h ago, with a refresh token that has not expired.
  bool isRefreshInGraceWindow() const;

  const std::optional<AuthSession>& currentSession() const { return session_; }
  // Moves on at every sign-in and sign-out. Work that waits (a refresh, a save) takes it before
  // and hands it back, so that its result is dropped when the session it was for has ended.
  quint64 sessionEpoch() const { return epoch_; }
  bool isProactiveTimerActive() const;
  bool isRetryTimerActive() const;

 Q_SIGNALS:
  // The current session was adopted, replaced or dropped.
  void changed();

 private:
  QCoro::Task<AuthSessionResult> _doRefresh(QString refreshToken);
  // Stores and adopts the session of a successful sign-in; the result is returned unchanged.
  QCoro::Task<AuthSessionResult> adoptSignIn(QCoro::Task<AuthSessionResult> signIn);
  bool needsRefresh(const AuthSession& session) const;
  void adopt(std::optional<AuthSession> session);
  // Drops the session and everything that belongs to it (timers, in-flight refresh).
  void dropSession();
  void startProactiveTimer();
  void startRetryTimer();
  void stopTimers();
  void onProactiveTick();
  QCoro::Task<> onRetryTick();

  AuthApi& api_;
  AuthStorage& storage_;
  Clock& clock_;
  std::optional<AuthSession> session_;
  std::shared_ptr<AuthRefreshFlight> inFlight_;
  ClockTimer* proactiveTimer_ = nullptr;
  ClockTimer* retryTimer_ = nullptr;
  std::optional<qint64> lastRefreshAttemptMs_;  // monotonic
  // Moves on at every sign-in and sign-out, so that a refresh that finishes afterwards does not
  // bring back a session that has ended.
  quint64 epoch_ = 0;
};

}  // namespace corvane
