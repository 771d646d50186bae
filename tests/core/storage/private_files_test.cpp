// Owner-only files and folders: the preference file (which caches share links with their
// credentials), the client's data and cache folders, and the diagnostic log file.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "core/diagnostics/app_diagnostic_log.h"
#include "core/storage/app_preferences.h"
#include "core/storage/client_cache_storage.h"
#include "core/storage/private_files.h"
#include "manual_clock.h"
#include "temp_env.h"

using namespace corvane;

namespace {

// -1 when the path does not exist; lstat, so a link is seen as the link.
int modeOf(const QString& path) {
  struct stat st {};
  if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return -1;
  // Drops the file type and special bits, leaving a value that compares directly with 0600 or
  // 0700.
  return static_cast<int>(st.st_mode & 0777);
}

// The mode is set by chmod after writing because a new file's mode is cut by the umask: under 022
// a file could not start out as 0664. A failed ASSERT leaves only this helper, not the calling
// test.
void writeFile(const QString& path, const QByteArray& data, int mode) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write(data);
  file.close();
  ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
}

// Only the last folder of the path gets the mode; parents made on the way keep what the umask
// gives them.
void makeDir(const QString& path, int mode) {
  ASSERT_TRUE(QDir().mkpath(path));
  ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
}

class PrivateFilesTest : public ::testing::Test {
 protected:
  // The umask belongs to the whole process, so the old one is kept and put back by the destructor.
  // Fixing it at 022 means that a 0600 result cannot come from a strict umask in the calling
  // shell.
  PrivateFilesTest() { previousMask_ = ::umask(022); }  // files would be 0644 by default
  ~PrivateFilesTest() override { ::umask(previousMask_); }

  // AppPreferences takes ownership of the settings object; tests that need it later borrow it
  // through store().
  std::unique_ptr<AppPreferences> openPreferences(const QString& file) {
    return std::make_unique<AppPreferences>(std::make_unique<QSettings>(file, QSettings::IniFormat),
                                            clock_);
  }

  test::TempEnv env_;
  test::ManualClock clock_;
  mode_t previousMask_ = 0;
};

}  // namespace

TEST_F(PrivateFilesTest, ThePreferenceFileIsCreatedPrivateAndStaysSo) {
  // Neither the folder nor the file exists yet, so both modes checked below come from opening the
  // preferences.
  const QString dir = env_.path("config/Corvane");
  const QString file = dir + "/Corvane.conf";
  auto prefs = openPreferences(file);
  EXPECT_EQ(modeOf(dir), 0700);
  EXPECT_EQ(modeOf(file), 0600);

  // Written whole on every change (a new file renamed over it): still the owner's only.
  prefs->setProxyMode(QStringLiteral("global"));
  // Uses the preferences' own store, so the share link goes through the same settings object into
  // the same file.
  ClientCacheStorage cache(prefs->store(), clock_);
  cache.setSubscription(
      QStringLiteral("p1"),
      nlohmann::ordered_json{{"links", {{{"link", "trojan://pw@h.example:443"}}}}});
  EXPECT_EQ(modeOf(file), 0600);
  // Reading through a fresh handle shows that the change is in the file whose mode was just
  // checked.
  EXPECT_EQ(QSettings(file, QSettings::IniFormat).value("proxy_mode").toString(), "global");
}

TEST_F(PrivateFilesTest, AnExistingPreferenceFileIsTightenedAndKeepsItsContent) {
  const QString dir = env_.path("config/Corvane");
  const QString file = dir + "/Corvane.conf";
  makeDir(dir, 0755);
  {
    // The inner scope ends the handle, which writes its values out, before the chmod below; a
    // later write could replace the file and its mode.
    QSettings earlier(file, QSettings::IniFormat);
    earlier.setValue("client_cache_subscription", R"({"links":[]})");
    earlier.setValue("client_cache_subscription_panel_user_id", "p1");
  }
  ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), 0644), 0);

  // Opening is the only step between the loose modes and the checks, so the tightening has to
  // happen there.
  auto prefs = openPreferences(file);
  EXPECT_EQ(modeOf(dir), 0700);
  EXPECT_EQ(modeOf(file), 0600);
  ClientCacheStorage cache(prefs->store(), clock_);
  const auto entry = cache.getSubscription();
  EXPECT_EQ(entry.panelUserId, QStringLiteral("p1"));
  ASSERT_TRUE(entry.data);
  EXPECT_EQ(entry.data->dump(), R"({"links":[]})");
}

TEST_F(PrivateFilesTest, TheClientsDataAndCacheFoldersAreTightenedAtStart) {
  // Both names are part of the standard data and cache locations. They must be set before the
  // paths are asked for and stay set through tightenClientDirectories(); the old ones are put back
  // so that other tests in this process see no change.
  const QString organisation = QCoreApplication::organizationName();
  const QString application = QCoreApplication::applicationName();
  QCoreApplication::setOrganizationName(QStringLiteral("Corvane"));
  QCoreApplication::setApplicationName(QStringLiteral("Corvane"));
  const QString data = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
  const QString cache = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
  // Stops the test before it creates files or changes modes if the location is not inside the
  // temporary root.
  ASSERT_TRUE(data.startsWith(env_.root())) << data.toStdString();

  makeDir(data + "/state", 0755);
  writeFile(data + "/state/host.json", "{}", 0644);
  writeFile(data + "/dezezidade_diagnostic.log", "line\n", 0664);
  writeFile(data + "/tool", "#!/bin/sh\n", 0755);
  makeDir(cache + "/qmlcache", 0775);
  writeFile(cache + "/qmlcache/a.qmlc", "x", 0644);
  // Not the client's: a link out of its folder, and the folder next to it.
  writeFile(env_.path("elsewhere/shared.txt"), "x", 0644);
  // chmod follows links, so a walk that treated this link like a plain file would turn shared.txt
  // from 0644 into 0600.
  ASSERT_TRUE(QFile::link(env_.path("elsewhere/shared.txt"), data + "/link"));
  makeDir(env_.path("data/Other"), 0755);

  tightenClientDirectories();
  QCoreApplication::setOrganizationName(organisation);
  QCoreApplication::setApplicationName(application);

  struct Expect {
    QString path;
    int mode;
  };
  // Group and other bits go and the owner's stay: 0775 and 0755 become 0700, while 0664 and 0644
  // become 0600. The last two rows must keep the modes they were given.
  const std::vector<Expect> expected = {
      {QFileInfo(data).absolutePath(), 0700},  // the organisation's folder
      {data, 0700},
      {data + "/state", 0700},
      {data + "/state/host.json", 0600},
      {data + "/dezezidade_diagnostic.log", 0600},
      {data + "/tool", 0700},  // the owner's bits stay
      {cache, 0700},
      {cache + "/qmlcache", 0700},
      {cache + "/qmlcache/a.qmlc", 0600},
      {env_.path("elsewhere/shared.txt"), 0644},
      {env_.path("data/Other"), 0755},
  };
  for (const Expect& e : expected) {
    EXPECT_EQ(modeOf(e.path), e.mode) << e.path.toStdString();
  }
}

TEST_F(PrivateFilesTest, TheDiagnosticLogFileAndItsFolderArePrivate) {
  const QString fresh = env_.path("support-fresh");
  const QString old = env_.path("support-old");
  // Also creates the old folder, which then gets 0755 explicitly. The fresh folder is left
  // uncreated, so the log has to make it.
  writeFile(old + "/" + AppDiagnosticLog::kLogFileName, "earlier\n", 0644);
  ASSERT_EQ(::chmod(QFile::encodeName(old).constData(), 0755), 0);

  struct Case {
    const char* name;
    QString dir;
    bool enabledBefore;  // file logging was on at start (else switched on later)
  };
  for (const Case& c :
       {Case{"a new log file", fresh, false}, Case{"a file of earlier runs", old, true}}) {
    SCOPED_TRACE(c.name);
    // The preference file lies beside the log folder, not in it. Opening preferences tightens the
    // folder that holds them, which would hide whether the log does so for its own.
    auto prefs = openPreferences(c.dir + "-prefs.ini");
    prefs->setDiagnosticFileLogEnabled(c.enabledBefore);
    AppDiagnosticLog log(*prefs, clock_, AppDiagnosticLog::Options{c.dir, QString()});
    log.initAfterPreferences();
    // The two cases reach the file by different routes: the old one is enabled before
    // initAfterPreferences(), the fresh one only by this later switch. Both must end with the same
    // modes.
    if (!c.enabledBefore) log.setFileLogEnabled(true);
    log.record(QStringLiteral("signed in"), QStringLiteral("test"));
    const QString file = c.dir + "/" + AppDiagnosticLog::kLogFileName;
    EXPECT_EQ(modeOf(c.dir), 0700);
    EXPECT_EQ(modeOf(file), 0600);
  }
}
