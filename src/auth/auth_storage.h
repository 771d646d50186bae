#pragma once

#include <QObject>

#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "auth/auth_session.h"

namespace corvane {

class Clock;
class SecureStore;

// Announces that the store's current write has ended.
class AuthStorageTurn : public QObject {
  Q_OBJECT
 Q_SIGNALS:
  void advanced();
};

// Keeps the one current session in the encrypted store under "auth_session". Reads retry a
// failing store; writes swallow store errors (the manager's in-memory session stays the truth).
// Writes reach the store one at a time, in the order they were asked for: a sign-out's clear is
// never overtaken by a save that was asked for before it.
class AuthStorage {
 public:
  // Waits before the second, third and fourth read attempt.
  static constexpr qint64 kReadRetryDelaysMs[] = {80, 200, 400};

  AuthStorage(SecureStore& store, Clock& clock)
      : store_(store), clock_(clock), turn_(std::make_unique<AuthStorageTurn>()) {}

  // The stored session, or none (nothing stored, unreadable text, or four store errors).
  QCoro::Task<std::optional<AuthSession>> read();
  QCoro::Task<> save(AuthSession session);
  QCoro::Task<> clear();

 private:
  QCoro::Task<> awaitTurn();
  void endTurn();

  SecureStore& store_;
  Clock& clock_;
  std::unique_ptr<AuthStorageTurn> turn_;
  quint64 nextTicket_ = 0;
  quint64 serving_ = 0;
};

}  // namespace corvane
