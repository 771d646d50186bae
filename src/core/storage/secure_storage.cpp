/*
 * Loads and changes a list of sign-in accounts kept as one JSON text under a single key of the
 * encrypted store. A load tries the plain backup, then the stored list, then the single remembered
 * account, and returns the first that yields anything. It runs strictly at first and, if the store
 * throws, once more with errors tolerated. Adding and removing load the whole list, edit it in
 * memory and write it back, so one change has to finish before the next begins.
 */
#include "core/storage/secure_storage.h"

#include <QSettings>

#include <algorithm>

#include "core/api/bounded_json.h"
#include "core/storage/secure_store.h"

namespace corvane {
namespace {

using Json = nlohmann::ordered_json;

QString normalisedEmail(const QString& email) {
  return email.trimmed().toLower();
}

void dropMatching(std::vector<SavedAccount>& accounts, const QString& email) {
  const QString wanted = normalisedEmail(email);
  std::erase_if(accounts, [&](const SavedAccount& a) { return a.email.toLower() == wanted; });
}

QString key(const char* name) {
  return QString::fromLatin1(name);
}

}  // namespace

Json SavedAccount::toJson() const {
  return Json{{"email", email.toStdString()}, {"password", password.toStdString()}};
}

std::vector<SavedAccount> SecureStorage::_savedAccountsFromJsonString(const QString& text) {
  std::vector<SavedAccount> accounts;
  const std::optional<Json> parsed = parseBoundedJson(text.toUtf8());
  // Unreadable text gives the same empty result as an empty list, which sends readAccounts on to
  // its next source.
  if (!parsed || !parsed->is_array()) return accounts;
  for (const Json& element : *parsed) {
    if (!element.is_object()) continue;
    SavedAccount account;
    // A missing or null field stays empty and the account is kept: {"email":"x"} loads with an
    // empty password, while {"email":"x","password":5} is dropped.
    bool usable = true;
    for (auto [name, target] :
         {std::pair{"email", &account.email}, std::pair{"password", &account.password}}) {
      const auto it = element.find(name);
      if (it == element.end() || it->is_null()) continue;
      if (!it->is_string()) {
        usable = false;
        break;
      }
      *target = QString::fromStdString(it->get<std::string>());
    }
    if (usable) accounts.push_back(std::move(account));
  }
  return accounts;
}

QString SecureStorage::_savedAccountsToJsonString(const std::vector<SavedAccount>& accounts) {
  Json list = Json::array();
  for (const SavedAccount& a : accounts) list.push_back(a.toJson());
  // With `replace`, invalid UTF-8 becomes U+FFFD; the default handler would throw an exception
  // that the SecureStoreError handlers here don't catch.
  return QString::fromStdString(list.dump(-1, ' ', false, Json::error_handler_t::replace));
}

// A backup with at least one usable account overwrites the stored list; the two are not merged.
QCoro::Task<std::vector<SavedAccount>> SecureStorage::migratePlainBackup(bool ignoreErrors) {
  const QString backup = plain_.value(key(kPlainBackupKey)).toString();
  std::vector<SavedAccount> accounts = _savedAccountsFromJsonString(backup);
  if (accounts.empty()) co_return accounts;
  try {
    co_await store_.write(key(SecureStoreKeys::savedAccounts),
                          _savedAccountsToJsonString(accounts));
  } catch (const SecureStoreError&) {
    // The plain copy stays where it is until the encrypted store takes it.
    if (!ignoreErrors) throw;
    co_return accounts;
  }
  // Removed only after the write has returned, so a failure in between can't lose the list; sync()
  // then flushes the removal at once.
  plain_.remove(key(kPlainBackupKey));
  plain_.sync();
  co_return accounts;
}

QCoro::Task<std::vector<SavedAccount>> SecureStorage::readAccounts(bool ignoreErrors) {
  std::vector<SavedAccount> migrated = co_await migratePlainBackup(ignoreErrors);
  if (!migrated.empty()) co_return migrated;

  // The tolerant pass follows a store failure, so it leaves the encrypted list unread.
  if (!ignoreErrors) {
    const std::optional<QString> stored = co_await store_.read(key(SecureStoreKeys::savedAccounts));
    std::vector<SavedAccount> accounts = _savedAccountsFromJsonString(stored.value_or(QString()));
    if (!accounts.empty()) co_return accounts;
  }

  std::optional<QString> email;
  std::optional<QString> password;
  try {
    email = co_await store_.read(key(SecureStoreKeys::lastLoginEmail));
    password = co_await store_.read(key(SecureStoreKeys::lastLoginPassword));
  } catch (const SecureStoreError&) {
    if (!ignoreErrors) throw;
    co_return std::vector<SavedAccount>{};
  }
  if (!email || email->isEmpty()) co_return std::vector<SavedAccount>{};
  std::vector<SavedAccount> single{{*email, password.value_or(QString())}};
  // Saves the single account as a list for later loads. If this write throws, the tolerant pass
  // looks the account up again and returns it without writing.
  if (!ignoreErrors) {
    co_await store_.write(key(SecureStoreKeys::savedAccounts), _savedAccountsToJsonString(single));
  }
  co_return single;
}

QCoro::Task<std::vector<SavedAccount>> SecureStorage::getSavedAccounts() {
  // C++ forbids co_await inside a catch block, so the handler is empty and the second pass comes
  // after it.
  try {
    co_return co_await readAccounts(/*ignoreErrors=*/false);
  } catch (const SecureStoreError&) {
  }
  // Second pass: the plain copy, then the single remembered account, then nothing.
  co_return co_await readAccounts(/*ignoreErrors=*/true);
}

QCoro::Task<> SecureStorage::_writeSavedAccounts(std::vector<SavedAccount> accounts) {
  try {
    co_await store_.write(key(SecureStoreKeys::savedAccounts),
                          _savedAccountsToJsonString(accounts));
  } catch (const SecureStoreError&) {
    // The previous list stays in place.
  }
}

QCoro::Task<> SecureStorage::addOrUpdateSavedAccount(QString email, QString password) {
  std::vector<SavedAccount> accounts = co_await getSavedAccounts();
  dropMatching(accounts, email);
  accounts.insert(accounts.begin(), SavedAccount{email.trimmed(), password});
  // The matching entry was dropped before the insert, so only a new address can grow the list:
  // with ten saved it reaches eleven and the oldest, at the end, is cut.
  if (accounts.size() > kMaxSavedAccounts) accounts.resize(kMaxSavedAccounts);
  co_await _writeSavedAccounts(std::move(accounts));
}

QCoro::Task<> SecureStorage::removeSavedAccount(QString email) {
  std::vector<SavedAccount> accounts = co_await getSavedAccounts();
  dropMatching(accounts, email);
  co_await _writeSavedAccounts(std::move(accounts));
}

}  // namespace corvane
