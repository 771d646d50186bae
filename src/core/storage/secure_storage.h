#pragma once

#include <QString>

#include <vector>

#include <qcoro/qcorotask.h>
#include <nlohmann/json.hpp>

class QSettings;

namespace corvane {

class SecureStore;

// An account the user signed in with before, offered on the sign-in screen.
struct SavedAccount {
  QString email;
  QString password;

  nlohmann::ordered_json toJson() const;
  bool operator==(const SavedAccount&) const = default;
};

// The saved accounts in the encrypted store ("saved_accounts", most recent first, at most 10).
// Also reads a single remembered account ("last_login_email"/"last_login_password") and moves
// a copy of the list left in the plain preference store ("saved_accounts_backup") into the
// encrypted store. Passwords are only ever written to the encrypted store. Store failures
// never reach the caller.
class SecureStorage {
 public:
  static constexpr std::size_t kMaxSavedAccounts = 10;
  static constexpr const char* kPlainBackupKey = "saved_accounts_backup";

  // `plain` is the preference store (only the backup key is read and removed there).
  SecureStorage(SecureStore& store, QSettings& plain) : store_(store), plain_(plain) {}

  QCoro::Task<std::vector<SavedAccount>> getSavedAccounts();
  QCoro::Task<> addOrUpdateSavedAccount(QString email, QString password);
  QCoro::Task<> removeSavedAccount(QString email);

  // Empty for text that is no JSON array; elements that are no object or hold a non-text
  // `email` or `password` are skipped.
  static std::vector<SavedAccount> _savedAccountsFromJsonString(const QString& text);
  static QString _savedAccountsToJsonString(const std::vector<SavedAccount>& accounts);

 private:
  QCoro::Task<std::vector<SavedAccount>> readAccounts(bool ignoreErrors);
  // The plain-store copy, moved into the encrypted store; empty when there is none.
  QCoro::Task<std::vector<SavedAccount>> migratePlainBackup(bool ignoreErrors);
  QCoro::Task<> _writeSavedAccounts(std::vector<SavedAccount> accounts);

  SecureStore& store_;
  QSettings& plain_;
};

}  // namespace corvane
