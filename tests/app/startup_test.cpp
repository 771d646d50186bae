/*
 * Runs the client's start-up on a composition root with a manual clock, private settings and
 * autostart directories and, in most tests, a fake tunnel host. It then checks the results:
 * window, registration, messages from later launches, session end, repair of leftover proxy
 * settings and session restore. The start-up runs as a detached coroutine, so results are awaited
 * by turning the event loop. Tests without the fixture cover the stop signals and the last-chance
 * handler, which receives errors that no caller is waiting for.
 */
#include <QCoreApplication>
#include <QLocalSocket>
#include <QProcess>
#include <QQuickWindow>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryFile>

#include <unistd.h>
#include <csignal>

#include <cstdio>

#include <gtest/gtest.h>

#include "app/app_context.h"
#include "app/error_reporting.h"
#include "app/main_window.h"
#include "app/session_end.h"
#include "app/single_instance.h"
#include "app/startup.h"
#include "fake_tunnel_host.h"
#include "manual_clock.h"
#include "platform/linux/host_state_file.h"
#include "platform/linux/linux_tunnel_host.h"
#include "platform/linux/system_proxy.h"
#include "platform/linux/xdg_autostart.h"
#include "platform/session_end.h"
#include "temp_env.h"

using namespace corvane;
using corvane::test::spinUntil;

namespace {

class StartupTest : public ::testing::Test {
 protected:
  // The raw pointers are taken before ownership moves into the context, so clock_ and host_ are
  // valid only while context_ lives. host_ stays null when fakeHost_ is false, and tests on the
  // real host must not use it.
  void SetUp() override {
    AppContext::Options o;
    auto clock = std::make_unique<corvane::test::ManualClock>();
    clock_ = clock.get();
    o.clock = std::move(clock);
    o.settings = std::make_unique<QSettings>(env_.path("prefs.ini"), QSettings::IniFormat);
    o.autostart = std::make_unique<XdgAutostart>(env_.path("autostart"));
    o.executablePath = "/opt/corvane/corvane";
    if (fakeHost_) {
      auto host = std::make_unique<corvane::test::FakeTunnelHost>();
      host_ = host.get();
      o.tunnelHost = std::move(host);
    }
    o.strategiesDir = env_.path("docs");
    context_ = std::make_unique<AppContext>(std::move(o));
    startup_ = std::make_unique<Startup>(*context_, lastChance_);
  }

  // The signal is connected before run() is called, since a coroutine may get far, even to its
  // end, before control comes back here.
  void runStartup(const QStringList& args) {
    bool started = false;
    QObject::connect(startup_.get(), &Startup::started, [&] { started = true; });
    spawnDetached(startup_->run(args));
    ASSERT_TRUE(spinUntil([&] { return started; }));
  }

  // Members are destroyed in reverse order: startup_ goes before the context and handler it refers
  // to, and env_ goes last, after everything that uses its paths.
  corvane::test::TempEnv env_;
  bool fakeHost_ = true;  // false: the platform's own host, as the composition root builds it
  LastChanceHandler lastChance_;
  corvane::test::ManualClock* clock_ = nullptr;
  corvane::test::FakeTunnelHost* host_ = nullptr;
  std::unique_ptr<AppContext> context_;
  std::unique_ptr<Startup> startup_;
};

TEST_F(StartupTest, NormalStartShowsTheSizedWindowAndRegistersAutoStart) {
  // Has to be set before the start-up runs, which brings the autostart entry in line with this
  // preference.
  context_->preferences().setLaunchAtStartup(true);
  runStartup({"--auto-connect-on-launch"});

  QQuickWindow* w = startup_->mainWindow()->window();
  ASSERT_NE(w, nullptr);
  EXPECT_TRUE(w->isVisible());
  EXPECT_EQ(w->title(), "Corvane");
  EXPECT_EQ(w->size(), QSize(520, 900));
  EXPECT_EQ(w->minimumSize(), QSize(400, 600));
  EXPECT_TRUE(spinUntil([&] { return w->findChild<QObject*>("splash") != nullptr; }))
      << "the splash screen is shown until the app root takes over";
  EXPECT_FALSE(w->property("busy").toBool()) << "start-up done: the splash rests";

  // This flag comes from the launch arguments, not from the preference. Reading it does not
  // consume it.
  EXPECT_TRUE(context_->launchAtStartup().shouldAutoConnectOnStartupLaunch());
  EXPECT_TRUE(context_->autostart().isEnabled());
  EXPECT_EQ(context_->launchAtStartup().registeredArgs(), QStringList{"--auto-connect-on-launch"});
}

// The composition root's tray view is the connection service's: its changes and its texts.
TEST_F(StartupTest, TheTrayReadsTheConnectionService) {
  // Connected before the attempt, so that changes made during it are counted.
  int changes = 0;
  QObject::connect(&context_->trayConnection(), &TrayConnection::changed, [&] { ++changes; });
  Node node;
  node.id = "hk-1";
  node.name = "香港 01";
  EXPECT_FALSE(corvane::test::waitFor(
      context_->vpnConnection().connectResolved(ConnectPlan{node, "not a link"})));
  EXPECT_GT(changes, 0);
  // After the failure the view must be at rest, neither up nor connecting, and still carry the
  // error text for the user.
  const TrayConnectionView view = context_->trayConnection().view();
  EXPECT_FALSE(view.countsAsUp);
  EXPECT_FALSE(view.connecting);
  EXPECT_EQ(view.lastConnectError, "节点链接格式无效");
  // That the tray's disconnect reaches the connection service shows in the abortFallback() mark
  // found there afterwards.
  corvane::test::waitFor(context_->trayConnection().disconnect());
  EXPECT_TRUE(context_->vpnConnection().abortFallback());
}

TEST_F(StartupTest, LaterLaunchBringsTheHiddenWindowBackAndStartsNothingElse) {
  runStartup({});
  QQuickWindow* w = startup_->mainWindow()->window();
  w->hide();
  ASSERT_FALSE(w->isVisible());

  // The test plays the later launch itself: it writes the encoded arguments to the socket, with no
  // second process involved.
  QLocalSocket s;
  s.connectToServer(SingleInstanceGuard::serverName("dezezidade"));
  ASSERT_TRUE(s.waitForConnected(2000));
  s.write(SingleInstanceGuard::encodeMessage({"--auto-connect-on-launch"}));
  s.waitForBytesWritten(2000);
  s.disconnectFromServer();

  EXPECT_TRUE(spinUntil([&] { return w->isVisible(); }));
  // The start-up had no arguments, so a set flag could only have come from the forwarded message.
  EXPECT_FALSE(context_->launchAtStartup().shouldAutoConnectOnStartupLaunch())
      << "a forwarded switch has no effect on the running client";
}

TEST_F(StartupTest, ForwardedUninstallCleanupStopsTheTunnelFirst) {
  runStartup({});
  QLocalSocket s;
  s.connectToServer(SingleInstanceGuard::serverName("dezezidade"));
  ASSERT_TRUE(s.waitForConnected(2000));
  s.write(SingleInstanceGuard::encodeMessage({"--uninstall-cleanup"}));
  s.waitForBytesWritten(2000);
  s.disconnectFromServer();
  // The message is handled in this process's event loop after the socket is closed, hence the
  // polling.
  EXPECT_TRUE(spinUntil([&] { return host_->count("stopTunnel") == 1; }));
}

TEST_F(StartupTest, SessionEndStopsTheTunnelBeforeTheProcessMayEnd) {
  runStartup({});
  SessionEndChannel& channel = SessionEndChannel::instance();
  // The start-up installs the handler on this process-wide channel; without one, the sends below
  // would start no exit sequence.
  ASSERT_TRUE(channel.hasMessageHandler());
  bool done = false;
  QObject::connect(&channel, &SessionEndChannel::exitSequenceDone, [&] { done = true; });
  // The query and the end of one session: the exit sequence runs once.
  channel.send();
  channel.send();
  EXPECT_TRUE(spinUntil([&] { return done; }));
  // Counted only once the sequence has reported its end, so a stop made twice within it would
  // show.
  EXPECT_EQ(host_->count("stopTunnel"), 1);
  // From its start on, a connect (the tray's, a tap, the start-up auto-connect) is refused.
  Node node;
  node.id = "hk-1";
  node.name = "香港 01";
  EXPECT_FALSE(corvane::test::waitFor(
      context_->vpnConnection().submitUserConnectIntent(node, std::vector<Node>{node})));
  // The refusal must come before the host is asked for anything, not as a failed start.
  EXPECT_EQ(host_->count("startTunnel"), 0);
}

// Ctrl+C, the terminal closing and Ctrl+\ end the client through the exit sequence, as SIGTERM
// does (by default they would end it with the desktop proxy still set).
TEST(SessionEndSignals, EveryStopSignalStartsTheExitSequence) {
  // Must exist before the first raise(): the default action of each of these four signals would
  // end the test process.
  SessionEndWatcher watcher;
  int endings = 0;
  QObject::connect(&watcher, &SessionEndWatcher::sessionEnding, [&] { ++endings; });
  const std::pair<const char*, int> stops[] = {
      {"SIGTERM", SIGTERM}, {"SIGINT", SIGINT}, {"SIGHUP", SIGHUP}, {"SIGQUIT", SIGQUIT}};
  for (const auto& [name, signal] : stops) {
    SCOPED_TRACE(name);
    // Taken anew for each signal, so every one of them has to bring its own emission; an earlier
    // one can't stand in for it.
    const int before = endings;
    ASSERT_EQ(::raise(signal), 0);
    EXPECT_TRUE(spinUntil([&] { return endings == before + 1; }));
  }
}

TEST(SessionEndMessages, OnlyAnEndingSessionCounts) {
  // The query counts whatever its parameter is. For the end message the parameter decides: 1 means
  // the session is ending, 0 that it goes on. The last check passes 1 with another message, so the
  // parameter alone must not be enough.
  EXPECT_EQ(sessionEndStep(kWmQueryEndSession, 0), SessionEndStep::Ending);
  EXPECT_EQ(sessionEndStep(kWmEndSession, 1), SessionEndStep::Ended);
  EXPECT_EQ(sessionEndStep(kWmEndSession, 0), SessionEndStep::None) << "the ending was cancelled";
  EXPECT_EQ(sessionEndStep(0x0010 /* WM_CLOSE */, 1), SessionEndStep::None);
}

TEST_F(StartupTest, PreferenceOffRemovesTheRegistration) {
  // A second backend on the same directory with the same name, so it reads and writes the same
  // entry file as the context's own.
  XdgAutostart manual(env_.path("autostart"));
  manual.setup("Corvane", "/opt/corvane/corvane", {"--auto-connect-on-launch"});
  manual.enable();
  // The preference was never written and is off by default, so the start-up has to remove the
  // entry made above.
  runStartup({});
  EXPECT_FALSE(manual.isEnabled());
}

// The client's own tunnel host, built by the composition root as in production; its state lives
// in the private data directory and the desktop settings are a private gsettings keyfile.
class StartupRepairTest : public StartupTest {
 protected:
  // Set in the constructor because the base SetUp() reads it when it builds the context.
  StartupRepairTest() { fakeHost_ = false; }
  void SetUp() override {
    // Comes before the base SetUp() so that the context is built with it. The gsettings processes
    // started by these tests inherit it as well.
    qputenv("GSETTINGS_BACKEND", "keyfile");
    StartupTest::SetUp();
  }
  void TearDown() override { qunsetenv("GSETTINGS_BACKEND"); }

  // gsettings prints a string value inside single quotes, which is why callers compare with
  // 'manual' including the quotes. If the tool can't run, the result is empty and matches no mode.
  static QString proxyMode() {
    QProcess p;
    p.start("gsettings", {"get", "org.gnome.system.proxy", "mode"});
    p.waitForFinished(10000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
  }
  // Must name the same directory the client's own host uses, or the start-up would not find the
  // record left there.
  static QString stateDir() {
    return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) + "/tunnel-host";
  }
  // What a client killed with its tunnel up leaves: its record of the user's proxy settings
  // and the desktop proxy still pointing at the tunnel.
  void leaveTunnelProxyBehind() {
    // The order counts: the user's mode is set, then recorded, and only then does apply()
    // overwrite it. A snapshot taken after apply() would record the tunnel's settings as the
    // user's. The mode auto differs both from GNOME's default, none, and from the tunnel's manual,
    // so a plain reset can't pass for a restore.
    QProcess::execute("gsettings", {"set", "org.gnome.system.proxy", "mode", "auto"});
    QObject context;
    GnomeProxy gnome(*clock_, &context);
    HostState state;
    state.proxy = nlohmann::ordered_json{{"desktop", "gnome"},
                                         {"previous", corvane::test::waitFor(gnome.snapshot())}};
    ASSERT_TRUE(HostStateFile(stateFile()).save(state));
    corvane::test::waitFor(gnome.apply(ProxyEndpoints{}));
    // Makes sure the leftover is really there; otherwise the repair test could pass with nothing
    // to repair.
    ASSERT_EQ(proxyMode(), "'manual'");
  }
  static QString stateFile() {
    return stateDir() + '/' + QLatin1String(LinuxTunnelHost::kStateFileName);
  }
};

TEST_F(StartupRepairTest, LeftoversOfAKilledClientAreRepairedAtStartUpNotAtTheFirstConnect) {
  leaveTunnelProxyBehind();
  runStartup({});
  // Polled, since the repair may still be under way when started is emitted. No connect is made in
  // this test.
  EXPECT_TRUE(spinUntil([] { return proxyMode() == "'auto'"; }))
      << "the desktop proxy still points at a tunnel that is gone";
  EXPECT_TRUE(spinUntil([] { return !QFile::exists(stateFile()); }));
}

TEST_F(StartupRepairTest, ChangesOfAHostThatIsStillRunningAreLeftAlone) {
  leaveTunnelProxyBehind();
  // corvanectl tunnel, say, owns them and is alive.
  HostOwnerLock liveOwner(stateDir() + '/' + QLatin1String(LinuxTunnelHost::kOwnerLockFileName));
  // Has to be held before the start-up looks, and stays held to the end of the test.
  ASSERT_EQ(liveOwner.tryAcquire(), HostOwnerLock::Outcome::Held);
  runStartup({});
  // Host calls take turns: once this one is answered, the start-up's has been too.
  corvane::test::waitFor(context_->tunnelChannel().initialize());
  EXPECT_EQ(proxyMode(), "'manual'");
  // The record must survive too: the living owner needs it to put the user's settings back.
  EXPECT_TRUE(QFile::exists(stateFile()));
}

// Things that fail where nobody is waiting end up in the last-chance handler with a label.
struct Recorded {
  QString error, source;
};

TEST(LastChanceHandlerTest, DetachedTasksAndEventHandlersAreCaughtAndLabelled) {
  LastChanceHandler handler;
  std::vector<Recorded> seen;
  handler.setRecorder([&](const QString& e, const QString&, const QString& s) {
    seen.push_back({e, s});
  });

  // The co_return after the throw is never reached, but it makes the lambda a coroutine. Without
  // it the exception would leave the call itself, before spawnDetached() had a task to watch. The
  // lambda captures nothing, so the coroutine does not depend on the temporary object.
  spawnDetached([]() -> QCoro::Task<> {
    throw std::runtime_error("boom in a task");
    co_return;
  }());

  class Throwing : public QObject {
   public:
    bool event(QEvent* e) override {
      if (e->type() == QEvent::User) throw std::logic_error("boom in a handler");
      return QObject::event(e);
    }
  } target;
  // Posted, not called, so that the exception leaves through Qt's event delivery, as it would from
  // a real handler.
  QCoreApplication::postEvent(&target, new QEvent(QEvent::User));
  spinUntil([&] { return seen.size() >= 2; }, 2000);

  // The wait above may have timed out, so the size is asserted before the elements are read;
  // exactly two also rules out double reports.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].error, "boom in a task");
  EXPECT_EQ(seen[0].source, kLabelDetachedTask);
  EXPECT_EQ(seen[1].error, "boom in a handler");
  EXPECT_EQ(seen[1].source, kLabelEventHandler);
}

TEST(LastChanceHandlerTest, GuardedStartupScopeRecordsWhatEscapes) {
  LastChanceHandler handler;
  std::vector<Recorded> seen;
  handler.setRecorder([&](const QString& e, const QString&, const QString& s) {
    seen.push_back({e, s});
  });
  // Hands over a ready-made exception pointer, so the label and the recording are tested without a
  // scope that throws.
  handler.handle(std::make_exception_ptr(std::runtime_error("x")), kLabelStartup);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].source, kLabelStartup);
}

// Captures what this process writes to stderr while alive.
class StderrCapture {
 public:
  // Flushes first, so that text already buffered still goes to the old target. The copy in saved_
  // is the only way back once descriptor 2 points at the file.
  StderrCapture() {
    std::fflush(stderr);
    saved_ = dup(2);
    file_.open();
    dup2(file_.handle(), 2);
  }
  // Call it once: it puts the saved stderr back and closes the copy. The flush must come before
  // the switch, or buffered text would miss the file. The seek is needed because descriptor 2
  // shares its position with the file, which stands at the end of what was written.
  QString finish() {
    std::fflush(stderr);
    dup2(saved_, 2);
    close(saved_);
    file_.seek(0);
    return QString::fromUtf8(file_.readAll());
  }

 private:
  int saved_ = -1;
  QTemporaryFile file_;
};

TEST(LastChanceHandlerTest, ConsoleReportsAreBlankedLikeTheLog) {
  LastChanceHandler handler;
  handler.installFrameworkHook();
  StderrCapture capture;
  // The error text and the stack text each carry a value to blank, in two forms: an authorization
  // header and a key with an equals sign.
  handler.handle("request failed: Authorization: Bearer eyJSECRET.tok.en", "stack refresh_token=RT123",
                 kLabelStartup);
  // A link with a single slash after its scheme must be caught as well. Only the part before the @
  // is replaced; host and port stay readable for diagnosis.
  handler.handle("不支持的链接格式: vless:/LINKSECRET@h.example:443", QString(), kLabelStartup);
  // These two go through the installed framework hook instead of handle(), the other way text
  // reaches the console.
  qWarning("header Bearer QWARNSECRET");
  qWarning("dropped trojan://PWSECRET@t.example:443");
  const QString printed = capture.finish();
  EXPECT_TRUE(printed.contains("request failed")) << printed.toStdString();
  EXPECT_TRUE(printed.contains("vless:/[redacted]@h.example:443")) << printed.toStdString();
  for (const char* secret : {"eyJSECRET", "RT123", "QWARNSECRET", "LINKSECRET", "PWSECRET"}) {
    EXPECT_FALSE(printed.contains(secret)) << secret << " in " << printed.toStdString();
  }
}

TEST(LastChanceHandlerTest, FrameworkWarningsAreRecordedThenPrinted) {
  LastChanceHandler handler;
  QStringList warnings;
  handler.setFrameworkRecorder(
      [&](QtMsgType type, const QMessageLogContext&, const QString& message) {
        if (type == QtWarningMsg) warnings << message;
        qWarning("re-entrant warning from the recorder");  // must not loop
      });
  handler.installFrameworkHook();
  qWarning("a framework warning");
  qDebug("debug output is not recorded");
  // An exact comparison: had the recorder's own warning been recorded too, the list would hold a
  // second entry.
  EXPECT_EQ(warnings, QStringList{"a framework warning"});
}

}  // namespace

// The splash restores the stored session. Without a usable encrypted store the four reads fail
// (waits of 80, 200 and 400 ms) and the user is sent to sign in.
TEST_F(StartupTest, SplashRestoresTheSessionAndAnUnusableStoreMeansSignIn) {
  runStartup({});
  // Start-up is reported as done before the session is decided, so there is no result yet.
  EXPECT_EQ(startup_->authBootstrapResult(), std::nullopt);
  // The guard starts once the splash is on screen.
  ASSERT_TRUE(spinUntil([&] { return startup_->mainWindow()->isFirstFrameShown(); }));
  // Time moves only here. The three waits lie between the four reads, 680 ms in all, and are
  // passed one by one.
  for (qint64 ms : {80, 200, 400}) clock_->advance(ms);
  ASSERT_TRUE(spinUntil([&] { return startup_->authBootstrapResult().has_value(); }));
  EXPECT_EQ(*startup_->authBootstrapResult(), AuthBootstrapResult::needLogin);
  // Nobody is signed in, so no proactive timer may be left running.
  EXPECT_FALSE(context_->authManager().isProactiveTimerActive());
}
