/*
 * Persists one sign-in session as text under a single key of the secure store. save and clear each
 * take a ticket, wait until it is served, touch the store and then pass the turn on by every way
 * out, since a turn not passed on would leave later writers waiting for ever. read takes no
 * ticket, so it can run beside a pending write.
 */
#include "auth/auth_storage.h"

#include <QDebug>

#include <qcoro/qcorosignal.h>

#include "core/storage/secure_store.h"
#include "core/time/clock.h"

namespace corvane {

QCoro::Task<std::optional<AuthSession>> AuthStorage::read() {
  const QString key = QString::fromLatin1(SecureStoreKeys::authSession);
  for (int attempt = 0; attempt < 4; ++attempt) {
    // Attempt 0 runs at once; attempts 1, 2 and 3 wait 80, 200 and 400 ms, so a store that keeps
    // failing costs 680 ms of waiting.
    if (attempt > 0) co_await clock_.sleep(kReadRetryDelaysMs[attempt - 1]);
    std::optional<QString> text;
    try {
      text = co_await store_.read(key);
    } catch (const SecureStoreError&) {
      // Only the store's own errors are tried again; malformed text is no error.
      continue;
    }
    co_return AuthSession::fromStorageString(text, clock_.nowUtc());
  }
  co_return std::nullopt;
}

QCoro::Task<> AuthStorage::awaitTurn() {
  // The ticket is drawn before the first wait, so the order of the calls fixes the order of the
  // writes.
  const quint64 ticket = nextTicket_++;
  while (serving_ != ticket) co_await qCoro(turn_.get(), &AuthStorageTurn::advanced);
}

void AuthStorage::endTurn() {
  ++serving_;
  Q_EMIT turn_->advanced();
}

QCoro::Task<> AuthStorage::save(AuthSession session) {
  co_await awaitTurn();
  try {
    co_await store_.write(QString::fromLatin1(SecureStoreKeys::authSession),
                          session.toStorageString());
  } catch (const SecureStoreError& e) {
    qWarning("auth storage: the session was not saved: %s", e.what());
  } catch (...) {
    endTurn();
    throw;
  }
  endTurn();
}

QCoro::Task<> AuthStorage::clear() {
  co_await awaitTurn();
  try {
    co_await store_.remove(QString::fromLatin1(SecureStoreKeys::authSession));
  } catch (const SecureStoreError& e) {
    qWarning("auth storage: the session was not cleared: %s", e.what());
  } catch (...) {
    endTurn();
    throw;
  }
  endTurn();
}

}  // namespace corvane
