#pragma once

#include <QString>

#include <map>
#include <optional>
#include <stdexcept>

#include <qcoro/qcorotask.h>

namespace corvane {

// The encrypted store could not be reached or refused the operation (no Secret Service, a
// locked keyring, access denied). There is no plain-file fallback: callers decide what a
// failure means for them.
class SecureStoreError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Keys of the encrypted store.
struct SecureStoreKeys {
  static constexpr const char* authSession = "auth_session";
  static constexpr const char* savedAccounts = "saved_accounts";
  static constexpr const char* lastLoginEmail = "last_login_email";
  static constexpr const char* lastLoginPassword = "last_login_password";
};

// The platform's per-user encrypted key-value store. Every operation is asynchronous and
// throws SecureStoreError when the store fails; a missing key is not an error.
class SecureStore {
 public:
  virtual ~SecureStore() = default;

  // The stored text, or none when the key holds nothing.
  virtual QCoro::Task<std::optional<QString>> read(QString key) = 0;
  virtual QCoro::Task<> write(QString key, QString value) = 0;
  // Removing a key that holds nothing succeeds.
  virtual QCoro::Task<> remove(QString key) = 0;
};

}  // namespace corvane

namespace corvane {

// A store for builds and tests that were given none: every operation fails, so nothing
// secret is ever kept anywhere else.
class UnavailableSecureStore final : public SecureStore {
 public:
  QCoro::Task<std::optional<QString>> read(QString) override {
    fail();
    co_return std::nullopt;
  }
  QCoro::Task<> write(QString, QString) override {
    fail();
    co_return;
  }
  QCoro::Task<> remove(QString) override {
    fail();
    co_return;
  }

 private:
  [[noreturn]] static void fail() { throw SecureStoreError("no encrypted store is configured"); }
};

// A store held in this process's memory only, gone when it ends: for tools that sign in for
// one run (snapshots) and must not touch the user's keyring.
class MemorySecureStore final : public SecureStore {
 public:
  QCoro::Task<std::optional<QString>> read(QString key) override {
    const auto it = values_.find(key);
    co_return it == values_.end() ? std::nullopt : std::optional<QString>(it->second);
  }
  QCoro::Task<> write(QString key, QString value) override {
    values_[key] = value;
    co_return;
  }
  QCoro::Task<> remove(QString key) override {
    values_.erase(key);
    co_return;
  }

 private:
  std::map<QString, QString> values_;
};

}  // namespace corvane
