#pragma once

#include <optional>

#include <qcoro/qcorotask.h>

#include "auth/auth_session.h"

namespace corvane {

class Clock;
class SecureStore;

// Keeps the one current session in the encrypted store under "auth_session". Reads retry a
// failing store; writes swallow store errors (the manager's in-memory session stays the truth).
class AuthStorage {
 public:
  // Waits before the second, third and fourth read attempt.
  static constexpr qint64 kReadRetryDelaysMs[] = {80, 200, 400};

  AuthStorage(SecureStore& store, Clock& clock) : store_(store), clock_(clock) {}

  // The stored session, or none (nothing stored, unreadable text, or four store errors).
  QCoro::Task<std::optional<AuthSession>> read();
  QCoro::Task<> save(AuthSession session);
  QCoro::Task<> clear();

 private:
  SecureStore& store_;
  Clock& clock_;
};

}  // namespace corvane
