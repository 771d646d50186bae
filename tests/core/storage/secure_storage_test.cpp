// Saved accounts in the real encrypted store (private keyring), with the plain-store migration.
#include <QFile>
#include <QSettings>
#include <QUuid>

#include <gtest/gtest.h>

#include "core/storage/keychain_secure_store.h"
#include "core/storage/secure_storage.h"
#include "flaky_secure_store.h"
#include "task_wait.h"
#include "temp_env.h"

using namespace corvane;
using corvane::test::wait;

namespace {

// SecureStorage talks to the keyring through store_, which can be told to fail, while the tests
// seed and inspect keychain_ directly and so bypass those failures. The random service name keeps
// the entries of each test apart. Declaration order matters: store_ is built on keychain_, plain_
// on a path from env_, and storage_ on both stores.
class SecureStorageTest : public ::testing::Test {
 protected:
  SecureStorageTest()
      : keychain_(QStringLiteral("corvane-test-") +
                  QUuid::createUuid().toString(QUuid::WithoutBraces)),
        store_(keychain_),
        plain_(env_.path("prefs.ini"), QSettings::IniFormat),
        storage_(store_, plain_) {}

  // Not a plain read: getSavedAccounts() may also move a plain backup or a single remembered
  // account into the encrypted list, so calling it can change what the stores hold.
  std::vector<SavedAccount> accounts() { return wait(storage_.getSavedAccounts()); }
  // Gives the raw stored text, or nullopt when the key is absent.
  std::optional<QString> encrypted(const char* key) {
    return wait(keychain_.read(QString::fromLatin1(key)));
  }
  QStringList emails() {
    QStringList out;
    for (const SavedAccount& a : accounts()) out << a.email;
    return out;
  }

  corvane::test::TempEnv env_;
  KeychainSecureStore keychain_;
  corvane::test::FlakySecureStore store_;
  QSettings plain_;
  SecureStorage storage_;
};

}  // namespace

TEST_F(SecureStorageTest, SameAddressInAnotherCaseLeavesOneTrimmedAccountFirst) {
  wait(storage_.addOrUpdateSavedAccount(QStringLiteral("Other@Example.com"), "pw0"));
  wait(storage_.addOrUpdateSavedAccount(QStringLiteral("USER@Example.COM "), "pw1"));
  wait(storage_.addOrUpdateSavedAccount(QStringLiteral("user@example.com"), "pw2"));
  EXPECT_EQ(accounts(),
            (std::vector<SavedAccount>{{"user@example.com", "pw2"}, {"Other@Example.com", "pw0"}}));
  // Pins the exact stored text, including the order of fields and accounts.
  EXPECT_EQ(encrypted("saved_accounts"),
            QStringLiteral(R"([{"email":"user@example.com","password":"pw2"},)"
                           R"({"email":"Other@Example.com","password":"pw0"}])"));

  // Removal matches in the same loose way, ignoring the leading space and the case.
  wait(storage_.removeSavedAccount(QStringLiteral(" OTHER@example.com")));
  EXPECT_EQ(emails(), QStringList{"user@example.com"});
}

TEST_F(SecureStorageTest, TheEleventhAccountPushesTheOldestOut) {
  // New accounts go to the front and the list holds ten. After u10 the order is u10 to u1; adding
  // u11 drops u1, leaving u11 to u2.
  for (int i = 1; i <= 11; ++i) {
    wait(storage_.addOrUpdateSavedAccount(QStringLiteral("u%1@example.com").arg(i), "pw"));
  }
  const QStringList list = emails();
  // Has to stop the test on a wrong size, because first() and last() may not be called on an empty
  // list.
  ASSERT_EQ(list.size(), 10);
  EXPECT_EQ(list.first(), QStringLiteral("u11@example.com"));
  EXPECT_EQ(list.last(), QStringLiteral("u2@example.com"));
}

TEST_F(SecureStorageTest, SingleRememberedAccountIsAdoptedIntoTheList) {
  // Seeds the remembered login with no saved_accounts key present; an existing list would be used
  // instead of this pair.
  wait(keychain_.write(QStringLiteral("last_login_email"), QStringLiteral("solo@example.com")));
  wait(keychain_.write(QStringLiteral("last_login_password"), QStringLiteral("pw-solo")));
  EXPECT_EQ(accounts(), (std::vector<SavedAccount>{{"solo@example.com", "pw-solo"}}));
  EXPECT_EQ(encrypted("saved_accounts"),
            QStringLiteral(R"([{"email":"solo@example.com","password":"pw-solo"}])"));

  // Only an e-mail: the password reads as empty. No e-mail: nothing.
  wait(keychain_.remove(QStringLiteral("saved_accounts")));
  wait(keychain_.remove(QStringLiteral("last_login_password")));
  EXPECT_EQ(accounts(), (std::vector<SavedAccount>{{"solo@example.com", ""}}));
  wait(keychain_.remove(QStringLiteral("saved_accounts")));
  // The key is present but its text is empty, which must count as no account rather than as one
  // with a blank address.
  wait(keychain_.write(QStringLiteral("last_login_email"), QString()));
  EXPECT_TRUE(accounts().empty());
}

TEST_F(SecureStorageTest, PlainBackupMovesIntoTheEncryptedStore) {
  // Two of the four elements survive: 7 is not an object and c has a number as its password, so
  // both are dropped, while d merely lacks a password and gets an empty one.
  plain_.setValue("saved_accounts_backup",
                  QStringLiteral(R"([{"email":"b@example.com","password":"pw-b"},7,)"
                                 R"({"email":"c@example.com","password":12345},)"
                                 R"({"email":"d@example.com"}])"));
  plain_.sync();
  const std::vector<SavedAccount> expected{{"b@example.com", "pw-b"}, {"d@example.com", ""}};
  EXPECT_EQ(accounts(), expected);
  plain_.sync();
  EXPECT_FALSE(plain_.contains("saved_accounts_backup"));
  QFile file(env_.path("prefs.ini"));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  // Searches the bytes of the file, not just its keys, so a password left anywhere in it would
  // show.
  EXPECT_FALSE(file.readAll().contains("pw-b"));
  EXPECT_EQ(SecureStorage::_savedAccountsFromJsonString(*encrypted("saved_accounts")), expected);
}

TEST_F(SecureStorageTest, ParsingSkipsBadElementsAndReadsBadTextAsEmpty) {
  struct Case {
    const char* text;
    std::vector<SavedAccount> expected;
  };
  // A field of the wrong type drops its whole element, but an absent field reads as empty text,
  // which is why the element with only a password stays. Text that is not a complete JSON list
  // gives an empty result and no error.
  const Case cases[] = {
      {R"([{"email":"a@x","password":1},{"email":"b@x","password":"p"}])", {{"b@x", "p"}}},
      {R"([{"email":5,"password":"p"},"text",null,{"password":"q"}])", {{"", "q"}}},
      {R"({"email":"a@x"})", {}},
      {"[", {}},
      {"", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SecureStorage::_savedAccountsFromJsonString(QString::fromUtf8(c.text)), c.expected)
        << c.text;
  }
}

TEST_F(SecureStorageTest, StoreErrorsFallBackWithoutLosingTheList) {
  wait(storage_.addOrUpdateSavedAccount(QStringLiteral("kept@example.com"), "pw"));
  // A failing write leaves the previous list in place and does not reach the caller.
  store_.failWrites = 1;
  wait(storage_.addOrUpdateSavedAccount(QStringLiteral("lost@example.com"), "pw"));
  EXPECT_EQ(emails(), QStringList{"kept@example.com"});

  // A failing read of the list offers the single remembered account, without writing it.
  wait(keychain_.write(QStringLiteral("last_login_email"), QStringLiteral("solo@example.com")));
  store_.failReads = 1;
  store_.writes = 0;
  EXPECT_EQ(emails(), QStringList{"solo@example.com"});
  EXPECT_EQ(store_.writes, 0);
  EXPECT_EQ(emails(), QStringList{"kept@example.com"});

  // A plain backup whose move fails stays in the plain store for the next time.
  plain_.setValue("saved_accounts_backup", QStringLiteral(R"([{"email":"b@x","password":"p"}])"));
  store_.failWrites = 2;  // the first pass and the second
  EXPECT_EQ(emails(), QStringList{"b@x"});
  EXPECT_TRUE(plain_.contains("saved_accounts_backup"));
  // Both failures are used up by the previous call, so this one completes the move, and only then
  // may the backup key disappear.
  EXPECT_EQ(emails(), QStringList{"b@x"});
  EXPECT_FALSE(plain_.contains("saved_accounts_backup"));
}
