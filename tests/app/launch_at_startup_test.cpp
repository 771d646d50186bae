/*
 * Checks login auto-start in two layers: XdgAutostart, which keeps a desktop entry in the
 * directory it is given, and LaunchAtStartupService, which drives such a backend from the stored
 * preference. The backend tests work on real files in a temporary directory. The service tests
 * swap in a backend that keeps its state in plain fields and throws on demand. In both layers
 * setup() describes the entry first, and enable() or disable() then acts on that description.
 */
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "core/services/launch_at_startup_service.h"
#include "core/storage/app_preferences.h"
#include "manual_clock.h"
#include "platform/linux/xdg_autostart.h"

using namespace corvane;

namespace {

// A file that is absent or can't be opened gives a null string, so a missing entry shows up as a
// failed text comparison.
QString readFile(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return QString();
  return QString::fromUtf8(f.readAll());
}

TEST(XdgAutostartTest, EntryTextIsExact) {
  QTemporaryDir dir;
  XdgAutostart backend(dir.path());
  backend.setup("Corvane", "/opt/corvane/corvane", {"--auto-connect-on-launch"});
  // Describing the entry must not switch it on; that takes enable().
  EXPECT_FALSE(backend.isEnabled());
  backend.enable();
  EXPECT_TRUE(backend.isEnabled());
  EXPECT_EQ(backend.entryPath(), dir.filePath("Corvane.desktop"));
  // The whole file is compared, so the order of the keys and the final line break are fixed too.
  EXPECT_EQ(readFile(dir.filePath("Corvane.desktop")),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=Corvane\n"
            "Exec=/opt/corvane/corvane --auto-connect-on-launch\n"
            "Terminal=false\n"
            "X-GNOME-Autostart-enabled=true\n");
  backend.disable();
  EXPECT_FALSE(QFile::exists(dir.filePath("Corvane.desktop")));
  EXPECT_FALSE(backend.isEnabled());
  backend.disable();  // removing an absent entry is not an error
}

TEST(XdgAutostartTest, ExecArgumentsAreQuotedOnlyWhenNeeded) {
  struct Case {
    QString in, out;
  };
  // A percent sign starts a field code in an Exec line, so 100% is written 100%%, which needs no
  // quotes. The empty argument does need them: without the pair of quotes it would vanish from the
  // command line.
  for (const Case& c : {Case{"/usr/bin/corvane", "/usr/bin/corvane"},
                        Case{"/home/a b/corvane", R"("/home/a b/corvane")"},
                        Case{"/x/100%/c", "/x/100%%/c"},
                        Case{R"(/x/"q"$`\)", R"("/x/\"q\"\$\`\\")"},
                        Case{"", R"("")"}}) {
    EXPECT_EQ(XdgAutostart::quoteExecArgument(c.in), c.out) << c.in.toStdString();
  }
}

TEST(XdgAutostartTest, ExecLineEscapesTheQuotingAgainAsAStringValue) {
  // Read back, a desktop entry's value loses one level of backslashes before the Exec quoting
  // is undone; a line break would end the value and start a key of its own.
  struct Case {
    const char* name;
    QString program;
    QStringList args;
    QString exec;
  };
  // In the first case the space forces quotes, the Exec quoting turns the one backslash into two,
  // and the string value's escaping turns those into four. The line break is escaped by the second
  // step alone, so it ends up as one backslash and an n.
  const Case cases[] = {
      {"backslash in a quoted path", R"(/opt/a b\c/corvane)", {}, R"("/opt/a b\\\\c/corvane")"},
      {"dollar and quote", "/c", {R"($x")"}, R"(/c "\\$x\\"")"},
      {"line break", "/c", {"two\nlines"}, R"(/c "two\nlines")"},
      {"plain",
       "/opt/corvane/corvane",
       {"--auto-connect-on-launch"},
       "/opt/corvane/corvane --auto-connect-on-launch"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir dir;
    XdgAutostart backend(dir.path());
    backend.setup("Corvane", c.program, c.args);
    const QStringList lines = backend.entryText().split('\n', Qt::SkipEmptyParts);
    // The header and five keys make six lines, with Exec at index 3. A raw line break in an
    // argument would make seven.
    ASSERT_EQ(lines.size(), 6) << backend.entryText().toStdString();
    EXPECT_EQ(lines.at(3), "Exec=" + c.exec);
  }
}

TEST(XdgAutostartTest, HiddenEntryCountsAsDisabled) {
  QTemporaryDir dir;
  XdgAutostart backend(dir.path());
  backend.setup("Corvane", "/c", {});
  QFile f(dir.filePath("Corvane.desktop"));
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  // The file exists and is well formed, so isEnabled() has to read the Hidden key and can't go by
  // the file's presence.
  f.write("[Desktop Entry]\nType=Application\nName=Corvane\nExec=/c\nHidden=true\n");
  f.close();
  EXPECT_FALSE(backend.isEnabled());
}

// Counts what reaches the platform and can be told to fail.
class RecordingBackend : public AutostartBackend {
 public:
  // Throws before anything is stored, so setups counts successful calls only and the fields keep
  // the last accepted description.
  void setup(const QString& name, const QString& program, const QStringList& args) override {
    if (failSetup) throw std::runtime_error("setup refused");
    ++setups;
    this->name = name;
    this->program = program;
    this->args = args;
  }
  bool isEnabled() override {
    if (failQuery) throw std::runtime_error("query refused");
    return enabled;
  }
  // Shares failToggle with disable(); a refused call leaves enabled as it was.
  void enable() override {
    if (failToggle) throw std::runtime_error("enable refused");
    enabled = true;
  }
  void disable() override {
    if (failToggle) throw std::runtime_error("disable refused");
    enabled = false;
  }
  int setups = 0;
  QString name, program;
  QStringList args;
  bool enabled = false, failSetup = false, failQuery = false, failToggle = false;
};

class LaunchAtStartupTest : public ::testing::Test {
 protected:
  // Declaration order matters: prefs_ is built from dir_ and clock_, and service_ takes prefs_ and
  // backend_, so each must be constructed before its users and destroyed after them.
  QTemporaryDir dir_;
  corvane::test::ManualClock clock_;
  AppPreferences prefs_{
      std::make_unique<QSettings>(dir_.filePath("p.ini"), QSettings::IniFormat), clock_};
  RecordingBackend backend_;
  LaunchAtStartupService service_{prefs_, backend_, "/opt/corvane/corvane"};
};

TEST_F(LaunchAtStartupTest, SyncFollowsThePreferenceAndReRegistersARemovedEntry) {
  prefs_.setLaunchAtStartup(true);
  service_.syncLaunchAtStartupWithPreference();
  EXPECT_TRUE(backend_.enabled);
  EXPECT_EQ(backend_.name, "Corvane");
  EXPECT_EQ(backend_.program, "/opt/corvane/corvane");
  EXPECT_EQ(backend_.args, QStringList{"--auto-connect-on-launch"});

  backend_.enabled = false;  // the user removed it behind our back
  service_.syncLaunchAtStartupWithPreference();
  EXPECT_TRUE(backend_.enabled);
  EXPECT_EQ(backend_.setups, 1) << "same arguments: no new description";

  prefs_.setLaunchAtStartup(false);
  service_.syncLaunchAtStartupWithPreference();
  EXPECT_FALSE(backend_.enabled);
  // Switching off also changes the arguments, from the switch to an empty list, and that
  // difference is what brings the second setup().
  EXPECT_EQ(backend_.args, QStringList{});
  EXPECT_EQ(backend_.setups, 2);
}

TEST_F(LaunchAtStartupTest, ErrorsAreSwallowedAtStartUpAndReachTheProfileScreen) {
  // setup() still works here, so the error comes from the toggle itself. The sync at start-up
  // hides it, while the direct call hands it to its caller.
  backend_.failToggle = true;
  prefs_.setLaunchAtStartup(true);
  EXPECT_NO_THROW(service_.syncLaunchAtStartupWithPreference());
  EXPECT_THROW(service_.setLaunchAtStartupEnabled(true), std::runtime_error);

  // A query that throws reads as "not enabled".
  backend_.failQuery = true;
  EXPECT_FALSE(service_.isLaunchAtStartupEnabled());
}

TEST_F(LaunchAtStartupTest, FailedSetupLeavesTheStateAndIsRetried) {
  backend_.failSetup = true;
  // Called directly so that no toggle is mixed in. Had the refused arguments been remembered, the
  // second call would find them unchanged and skip the setup.
  service_._ensureSetup({"--auto-connect-on-launch"});
  EXPECT_FALSE(service_.isSetUp());
  EXPECT_TRUE(service_.registeredArgs().isEmpty());
  backend_.failSetup = false;
  service_._ensureSetup({"--auto-connect-on-launch"});
  EXPECT_TRUE(service_.isSetUp());
  EXPECT_EQ(backend_.setups, 1);
}

TEST_F(LaunchAtStartupTest, SetEnabledDoesNotWriteThePreference) {
  service_.setLaunchAtStartupEnabled(true);
  EXPECT_TRUE(backend_.enabled);
  // Only the backend was switched; storing the choice is left to the caller.
  EXPECT_FALSE(prefs_.getLaunchAtStartup());
  EXPECT_EQ(backend_.args, QStringList{"--auto-connect-on-launch"});
  // The query re-describes the entry from the (still false) preference.
  EXPECT_TRUE(service_.isLaunchAtStartupEnabled());
  EXPECT_EQ(backend_.args, QStringList{});
}

TEST_F(LaunchAtStartupTest, AutoConnectFlagIsConsumedOnce) {
  struct Case {
    QStringList args;
    bool flag;
  };
  for (const Case& c : {Case{{"--auto-connect-on-launch"}, true},
                        Case{{"x", "--auto-connect-on-launch", "y"}, true},
                        Case{{"--AUTO-CONNECT-ON-LAUNCH"}, false},
                        Case{{"--auto-connect-on-launch=1"}, false}, Case{{}, false}}) {
    // Each call replaces the flag, so one service can run through all the cases. The switch must
    // match a whole argument, in lower case, at any position.
    service_.initializeLaunchAtStartupContext(c.args);
    EXPECT_EQ(service_.shouldAutoConnectOnStartupLaunch(), c.flag) << c.args.join(' ').toStdString();
    // Reading the flag with shouldAutoConnectOnStartupLaunch() leaves it in place; consuming
    // returns it once and clears it for both methods.
    EXPECT_EQ(service_.consumeAutoConnectOnStartupLaunch(), c.flag);
    EXPECT_FALSE(service_.consumeAutoConnectOnStartupLaunch());
    EXPECT_FALSE(service_.shouldAutoConnectOnStartupLaunch());
  }
}

}  // namespace
