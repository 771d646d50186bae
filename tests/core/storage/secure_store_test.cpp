// The encrypted store against the real Secret Service (a private gnome-keyring started by
// keyring_session.sh for this process).
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QUuid>

#include <gtest/gtest.h>

#include "core/storage/keychain_secure_store.h"
#include "task_wait.h"
#include "temp_env.h"

using namespace corvane;
using corvane::test::wait;

namespace {

// A new name per call gives each test its own entries in the keyring they share, so a key left by
// one test cannot be read by another.
QString uniqueService() {
  return QStringLiteral("corvane-test-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// Every file under `root` whose bytes contain `needle`.
QStringList filesContaining(const QString& root, const QByteArray& needle) {
  QStringList hits;
  // Hidden and system entries are left out unless asked for, and a value written to a dot file
  // would then go unnoticed.
  QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    QFile f(it.next());
    // A file that cannot be opened is passed over, so the result covers readable files only.
    if (f.open(QIODevice::ReadOnly) && f.readAll().contains(needle)) hits << f.fileName();
  }
  return hits;
}

// Its presence in the environment tells the test that it is running as the child process.
constexpr char kNoBusChild[] = "CORVANE_SECURE_STORE_NO_BUS_CHILD";

}  // namespace

TEST(SecureStoreTest, WritesReadsOverwritesAndRemoves) {
  KeychainSecureStore store(uniqueService());
  const QString key = QString::fromLatin1(SecureStoreKeys::authSession);
  // A key that was never written reads as nullopt and does not raise an error.
  EXPECT_EQ(wait(store.read(key)), std::nullopt);

  // Quotes, a non-ASCII character and 5000 more characters would reveal wrong escaping, a wrong
  // encoding or a length limit.
  const QString value =
      QStringLiteral("{\"accessToken\":\"甲-token\",\"n\":1}") + QString(5000, 'x');
  wait(store.write(key, value));
  EXPECT_EQ(wait(store.read(key)), value);

  // Much shorter than the first value, so any rest of the old text would show in the next read.
  wait(store.write(key, QStringLiteral("second")));
  EXPECT_EQ(wait(store.read(key)), QStringLiteral("second"));
  // Another service sees nothing of it.
  EXPECT_EQ(wait(KeychainSecureStore(uniqueService()).read(key)), std::nullopt);

  wait(store.remove(key));
  EXPECT_EQ(wait(store.read(key)), std::nullopt);
  wait(store.remove(key));  // nothing to remove is fine
}

TEST(SecureStoreTest, EmptyValueIsStoredAsEmptyText) {
  KeychainSecureStore store(uniqueService());
  wait(store.write(QStringLiteral("last_login_password"), QString()));
  const auto read = wait(store.read(QStringLiteral("last_login_password")));
  // An empty value must stay distinct from a missing key, which reads as nullopt.
  ASSERT_TRUE(read.has_value());
  EXPECT_TRUE(read->isEmpty());
}

// Without a reachable Secret Service every operation reports an error, and the value never
// lands in a plain file. Runs in a child process whose session bus address leads nowhere.
TEST(SecureStoreTest, NoSecretServiceReportsErrorsAndWritesNoFile) {
  // Parent and child run this same test body. The child must take this branch and return, or it
  // would start a child of its own.
  if (qEnvironmentVariableIsSet(kNoBusChild)) {
    KeychainSecureStore store(uniqueService());
    EXPECT_THROW(
        wait(store.write(QStringLiteral("auth_session"), QStringLiteral("no-bus-secret-value"))),
        SecureStoreError);
    EXPECT_THROW(wait(store.read(QStringLiteral("auth_session"))), SecureStoreError);
    EXPECT_THROW(wait(store.remove(QStringLiteral("auth_session"))), SecureStoreError);
    return;
  }
  // Set up before systemEnvironment() copies the variables, so the child inherits them as they are
  // with the temporary environment in place.
  corvane::test::TempEnv env;
  QProcess child;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QString::fromLatin1(kNoBusChild), QStringLiteral("1"));
  // Names a socket that is never created, so connecting to the session bus fails.
  environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                     QStringLiteral("unix:path=") + env.path("no-bus"));
  environment.remove(QStringLiteral("DISPLAY"));
  child.setProcessEnvironment(environment);
  child.setProcessChannelMode(QProcess::MergedChannels);
  child.start(QCoreApplication::applicationFilePath(),
              {QStringLiteral("--gtest_filter=SecureStoreTest.NoSecretService*")});
  ASSERT_TRUE(child.waitForFinished(60000));
  const QByteArray output = child.readAll();
  EXPECT_EQ(child.exitCode(), 0) << output.constData();
  // The exit code is not enough: a filter that matches no test also ends with 0. If this test is
  // renamed, the filter above has to follow.
  EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.constData();
  // The needle must stay the same text that the child tries to write; otherwise both searches pass
  // without checking anything.
  EXPECT_EQ(filesContaining(env.root(), "no-bus-secret-value"), QStringList());
  const QString privateRoot = qEnvironmentVariable("CORVANE_TEST_PRIVATE_ROOT");
  ASSERT_FALSE(privateRoot.isEmpty()) << "run through keyring_session.sh";
  EXPECT_EQ(filesContaining(privateRoot, "no-bus-secret-value"), QStringList());
}
