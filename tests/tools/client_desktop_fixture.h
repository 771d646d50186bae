// The client on a real X display, for the desktop cases: its own Xvfb with an XEmbed tray host
// (trayer), a KDE desktop whose proxy settings the client must leave as they were, and, for the
// accessibility cases, this test's own D-Bus session with the accessibility bus, through which
// atspi_driver.py finds controls by role and name, presses them and types with xdotool, as a
// person with a screen reader and a keyboard does. Each step has a name, and a failure says
// which step and what the window showed then.
#pragma once

#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <csignal>
#include <set>

#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include "auth/auth_storage.h"
#include "auth_fixture.h"
#include "core/api/api_endpoints.h"
#include "core/api/bounded_json.h"
#include "core/time/system_clock.h"
#include "demo_backend_process.h"
#include "dev_support/core_node_server.h"
#include "process_lines.h"
#include "task_wait.h"

namespace corvane::test {

// A program run to its end, with what it printed.
inline QString runTool(const QString& program, const QStringList& args,
                       const QProcessEnvironment& env) {
  QProcess p;
  p.setProcessEnvironment(env);
  p.start(program, args);
  if (!p.waitForFinished(10000)) {
    p.kill();
    p.waitForFinished();
    return {};
  }
  return QString::fromUtf8(p.readAllStandardOutput());
}

// The process ids whose parent is `parent`, zombies left out.
inline std::set<pid_t> childrenOf(pid_t parent) {
  std::set<pid_t> out;
  for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
    bool ok = false;
    const pid_t pid = entry.toInt(&ok);
    if (!ok) continue;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
    if (!stat.open(QIODevice::ReadOnly)) continue;
    const QByteArray text = stat.readAll();
    // "pid (comm) state ppid ...": the name may hold spaces and parentheses.
    const QList<QByteArray> rest = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (rest.size() < 2 || rest[0] == "Z") continue;
    if (rest[1].toInt() == parent) out.insert(pid);
  }
  return out;
}

inline QString commandOf(pid_t pid) {
  QFile f(QStringLiteral("/proc/%1/cmdline").arg(pid));
  if (!f.open(QIODevice::ReadOnly)) return {};
  return QString::fromLocal8Bit(f.readAll().replace('\0', ' ')).trimmed();
}

using Json = nlohmann::ordered_json;

// atspi_driver.py run for one client: requests and answers as JSON lines.
class AtspiDriver {
 public:
  ~AtspiDriver() { stop(); }

  bool start(pid_t clientPid, const QProcessEnvironment& env) {
    process_.setProcessEnvironment(env);
    process_.start(QStringLiteral("/usr/bin/python3"),
                   {QStringLiteral(CORVANE_ATSPI_DRIVER), QString::number(clientPid)});
    return process_.waitForStarted(10000);
  }

  // The answer to `request`, or none when the driver ended or stayed silent for `timeoutMs`.
  std::optional<Json> call(const Json& request, int timeoutMs) {
    process_.write(QByteArray::fromStdString(request.dump()) + '\n');
    const QByteArray line = nextLine(process_, timeoutMs);
    const std::optional<Json> answer = parseBoundedJson(line.trimmed());
    if (!answer || !answer->is_object()) return std::nullopt;
    return answer;
  }

  QString errors() { return QString::fromUtf8(process_.readAllStandardError()); }

  void stop() {
    if (process_.state() == QProcess::NotRunning) return;
    process_.closeWriteChannel();
    if (!process_.waitForFinished(5000)) {
      process_.kill();
      process_.waitForFinished(5000);
    }
  }

 private:
  QProcess process_;
};

// Requests of the driver (see atspi_driver.py for what each does).
inline Json control(const char* op, const QString& role, const QString& name,
                    double timeoutS = 30) {
  return {{"op", op},
          {"role", role.toStdString()},
          {"name", name.toStdString()},
          {"timeout", timeoutS}};
}
inline Json waitFor(const QString& role, const QString& name, double timeoutS = 30) {
  return control("wait", role, name, timeoutS);
}
inline Json gone(const QString& role, const QString& name, double timeoutS = 30) {
  return control("gone", role, name, timeoutS);
}
inline Json press(const QString& role, const QString& name) {
  return control("press", role, name);
}
// Until the control shows checked.
inline Json checked(const QString& role, const QString& name) {
  return control("checked", role, name);
}
// Until a control of `role` whose whole name matches the regular expression `pattern` shows.
inline Json match(const QString& role, const QString& pattern, double timeoutS = 30) {
  return {{"op", "match"},
          {"role", role.toStdString()},
          {"pattern", pattern.toStdString()},
          {"timeout", timeoutS}};
}
inline Json pressMatch(const QString& role, const QString& pattern, double timeoutS = 30) {
  Json r = match(role, pattern, timeoutS);
  r["op"] = "press_match";
  return r;
}
// The names of the showing controls of `role`.
inline Json namesOf(const QString& role) {
  return {{"op", "names"}, {"role", role.toStdString()}};
}
inline Json keys(std::initializer_list<const char*> names) {
  Json list = Json::array();
  for (const char* k : names) list.push_back(k);
  return {{"op", "key"}, {"keys", list}};
}
inline Json closeWindow() {
  return {{"op", "close"}, {"title", "Corvane"}};
}
inline Json focus(const QString& role, const QString& name) {
  return control("focus", role, name);
}
inline Json type(const QString& text) {
  return {{"op", "type"}, {"text", text.toStdString()}};
}
inline Json drag(const QString& role, const QString& name, double to) {
  Json r = control("drag", role, name);
  r["to"] = to;
  return r;
}

// One JSON request to the demo backend over real HTTP; the answer's body, or none.
inline std::optional<Json> postJson(const QString& base, QLatin1String path, const Json& body) {
  QNetworkAccessManager network;
  QNetworkRequest request(QUrl(base + path));
  request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
  QNetworkReply* reply = network.post(request, QByteArray::fromStdString(body.dump()));
  spinUntil([&] { return reply->isFinished(); }, 20000);
  const std::optional<Json> answer = parseBoundedJson(reply->readAll());
  reply->deleteLater();
  return answer;
}

// The reset code the demo backend's mailbox page shows for `email`, or nothing.
inline QString mailboxCode(const QString& base, const QString& email) {
  QNetworkAccessManager network;
  QNetworkReply* reply = network.get(QNetworkRequest(QUrl(base + QStringLiteral("/mailbox"))));
  spinUntil([&] { return reply->isFinished(); }, 20000);
  const QString page = QString::fromUtf8(reply->readAll());
  reply->deleteLater();
  const QRegularExpression row(QStringLiteral("<td>%1</td><td><b>(\\d{6})</b>")
                                   .arg(QRegularExpression::escape(email.toHtmlEscaped())));
  return row.match(page).captured(1);
}

class ClientDesktopTest : public AuthFixture {
 protected:
  void SetUp() override {
    xvfb_ = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    trayer_ = QStandardPaths::findExecutable(QStringLiteral("trayer"));
    xwininfo_ = QStandardPaths::findExecutable(QStringLiteral("xwininfo"));
    xdotool_ = QStandardPaths::findExecutable(QStringLiteral("xdotool"));
    if (xvfb_.isEmpty() || trayer_.isEmpty() || xwininfo_.isEmpty() || xdotool_.isEmpty()) {
      GTEST_SKIP() << "needs Xvfb, trayer, xwininfo and xdotool (./dev setup installs them)";
    }
    // Whatever the client leaves behind when it ends becomes a child of this process.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    // Two Xvfb servers starting at the same moment (these cases run in parallel) can both be
    // handed one display number, and the loser's clients then cannot open it: start again.
    QString trayError;
    bool started = false;
    for (int attempt = 0; attempt < 3 && !started; ++attempt) {
      if (attempt > 0) stopDisplayAndTray();
      ASSERT_TRUE(startDisplay()) << "Xvfb did not start";
      started = startTrayHost();
      if (!started) trayError = QString::fromLocal8Bit(tray_.readAllStandardError());
    }
    ASSERT_TRUE(started) << "trayer did not start: " << trayError.toStdString();
    writeDesktopProxy();
  }

  void TearDown() override {
    driver_.stop();
    for (QProcess* p : {&client_, &accessibilityBus_, &tray_, &display_}) {
      if (p->state() == QProcess::NotRunning) continue;
      p->terminate();
      if (!p->waitForFinished(5000)) {
        p->kill();
        p->waitForFinished(5000);
      }
    }
    // What was handed over to this process (the accessibility bus's daemons) ends with it.
    spinUntil(
        [&] {
          while (::waitpid(-1, nullptr, WNOHANG) > 0) {
          }
          const std::set<pid_t> left = childrenOf(::getpid());
          for (pid_t pid : left) ::kill(pid, SIGTERM);
          return left.empty();
        },
        10000);
  }

  // A display of our own: Xvfb picks a free number and tells it.
  bool startDisplay() {
    display_.start(xvfb_, {"-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"});
    if (!display_.waitForStarted(10000)) return false;
    const QByteArray number = nextLine(display_, 20000).trimmed();
    if (number.isEmpty()) return false;
    env_x_ = QProcessEnvironment::systemEnvironment();
    env_x_.insert(QStringLiteral("DISPLAY"), QStringLiteral(":") + QString::fromLatin1(number));
    env_x_.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    return true;
  }

  void stopDisplayAndTray() {
    for (QProcess* p : {&tray_, &display_}) {
      if (p->state() == QProcess::NotRunning) continue;
      p->kill();
      p->waitForFinished(5000);
    }
  }

  // The tray host has claimed the tray selection once its panel window exists.
  bool startTrayHost() {
    tray_.setProcessEnvironment(env_x_);
    tray_.start(trayer_,
                {"--edge", "top", "--align", "right", "--widthtype", "request", "--height", "32"});
    if (!tray_.waitForStarted(10000)) return false;
    return spinUntil(
               [&] {
                 return tray_.state() == QProcess::NotRunning ||
                        windowTree().contains(QLatin1String("(\"panel\" \"trayer\")"));
               },
               20000) &&
           tray_.state() == QProcess::Running;
  }

  // A KDE desktop with proxy settings of its own, which the client must leave as they are.
  void writeDesktopProxy() {
    const QString configDir = env_x_.value(QStringLiteral("XDG_CONFIG_HOME"));
    ASSERT_FALSE(configDir.isEmpty());
    QDir().mkpath(configDir);
    proxyPath_ = configDir + "/kioslaverc";
    QFile file(proxyPath_);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(kProxyBefore);
  }

  QString windowTree() { return runTool(xwininfo_, {"-root", "-tree"}, env_x_); }

  // The client's window below the tray host's panel window, or nothing.
  QString trayIconWindow() {
    const QStringList lines = windowTree().split('\n');
    const QRegularExpression window(QStringLiteral("^(\\s*)(0x[0-9a-f]+) (.*)$"));
    int panelIndent = -1;
    for (const QString& line : lines) {
      const QRegularExpressionMatch m = window.match(line);
      if (!m.hasMatch()) continue;
      const int indent = static_cast<int>(m.capturedLength(1));
      const QString rest = m.captured(3);
      if (panelIndent >= 0 && indent <= panelIndent) panelIndent = -1;
      if (panelIndent < 0 && rest.contains(QLatin1String("(\"panel\" \"trayer\")"))) {
        panelIndent = indent;
        continue;
      }
      if (panelIndent >= 0 && rest.contains(QLatin1String("(\"corvane\""))) return m.captured(2);
    }
    return {};
  }

  // What the client runs with: the display, a KDE desktop, routes reported, and with the
  // accessibility bus up, the bridge to it always on.
  QProcessEnvironment clientEnv() const {
    QProcessEnvironment env = env_x_;
    env.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("KDE"));
    env.insert(QStringLiteral("CORVANE_REPORT_ROUTES"), QStringLiteral("1"));
    if (accessibilityBus_.state() == QProcess::Running) {
      env.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
    }
    return env;
  }

  // Starts the client and waits until it shows `location` with `screen`.
  void startClient(const QStringList& args, const QString& location, const QString& screen) {
    client_.setProcessEnvironment(clientEnv());
    client_.start(QStringLiteral(CORVANE_BIN_DIR "/corvane"), args);
    ASSERT_TRUE(client_.waitForStarted(10000));
    clientPid_ = static_cast<pid_t>(client_.processId());
    const QString wanted = QStringLiteral("corvane: route %1 %2").arg(location, screen);
    const bool shown = spinUntil(
        [&] {
          err_ += QString::fromUtf8(client_.readAllStandardError());
          return err_.contains(wanted) || client_.state() == QProcess::NotRunning;
        },
        90000);
    ASSERT_TRUE(shown && client_.state() == QProcess::Running) << err_.toStdString();
  }

  // The client ended by itself with code 0 within `timeoutMs`, and left nothing behind.
  void expectCleanExit(const std::set<pid_t>& childrenBefore, int timeoutMs = 30000) {
    ASSERT_TRUE(client_.waitForFinished(timeoutMs)) << "the client did not end";
    err_ += QString::fromUtf8(client_.readAllStandardError());
    EXPECT_EQ(client_.exitStatus(), QProcess::NormalExit) << err_.toStdString();
    EXPECT_EQ(client_.exitCode(), 0) << err_.toStdString();

    // Nothing the client started lives on (it would have been handed over to this process).
    std::set<pid_t> left = childrenOf(::getpid());
    for (pid_t pid : childrenBefore) left.erase(pid);
    left.erase(clientPid_);
    for (pid_t pid : left) {
      ADD_FAILURE() << "left behind: " << pid << " " << commandOf(pid).toStdString();
    }
    QFile file(proxyPath_);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), kProxyBefore);
  }

  // Signed in as the client stores it: the demo account's session in the client's own keychain
  // entry.
  void signInAsTheClient(DemoBackendProcess& backend) {
    ASSERT_TRUE(backend.password().has_value());
    signInAs(backend.url(), backend.email(), *backend.password());
  }
  // Signed in with that account as the client stores it.
  void signInAs(const QString& url, const QString& email, const QString& password) {
    useBackends({url});
    const AuthSessionResult signedIn =
        wait(api_->login(email, password,
                         {QStringLiteral("device-e2e"), QStringLiteral("测试机"),
                          QStringLiteral("linux"), QStringLiteral("device-e2e")}));
    ASSERT_TRUE(signedIn.success) << signedIn.message.value_or("").toStdString();
    KeychainSecureStore clientStore;
    SystemClock realClock;
    wait(AuthStorage(clientStore, realClock).save(*signedIn.data));
  }

  // The accessibility bus of this test's own D-Bus session, on this test's display.
  bool startAccessibilityBus() {
    accessibilityBus_.setProcessEnvironment(env_x_);
    accessibilityBus_.start(QString::fromLatin1(kBusLauncher), {"--launch-immediately"});
    if (!accessibilityBus_.waitForStarted(10000)) return false;
    return spinUntil(
               [&] {
                 return accessibilityBus_.state() == QProcess::NotRunning ||
                        runTool(QStringLiteral("dbus-send"),
                                {"--session", "--print-reply", "--dest=org.freedesktop.DBus",
                                 "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                                 "string:org.a11y.Bus"},
                                env_x_)
                            .contains(QLatin1String("boolean true"));
               },
               20000) &&
           accessibilityBus_.state() == QProcess::Running;
  }

  void startDriver() {
    driver_.stop();
    ASSERT_TRUE(driver_.start(clientPid_, env_x_)) << "the AT-SPI driver did not start";
  }

  // Ends the client (SIGTERM runs its exit sequence) and waits for its end.
  void stopClient() {
    client_.terminate();
    ASSERT_TRUE(client_.waitForFinished(30000)) << "the client did not end";
    err_ += QString::fromUtf8(client_.readAllStandardError());
  }

  // Signs out on the client's own stores, as `corvanectl logout` does it, while the client is
  // not running.
  testing::AssertionResult signOutWithCorvanectl(const QString& url) {
    QProcess p;
    p.setProcessEnvironment(clientEnv());
    p.start(QStringLiteral(CORVANE_BIN_DIR "/corvanectl"), {"--bff", url, "logout"});
    const bool ended = p.waitForFinished(60000);
    if (!ended) {
      p.kill();
      p.waitForFinished();
    }
    if (ended && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0) {
      return testing::AssertionSuccess();
    }
    return testing::AssertionFailure()
           << "step \"sign out with corvanectl logout\": "
           << (ended ? "exit code " + std::to_string(p.exitCode()) : std::string("did not end"))
           << "\n"
           << p.readAllStandardError().toStdString();
  }

  // Signs out on the client's own stores (corvanectl logout) and starts the client again,
  // signed out, with a driver for it.
  void restartSignedOut(const QString& url) {
    stopClient();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(signOutWithCorvanectl(url));
    startClient({"--bff", url}, QStringLiteral("/login"), QStringLiteral("LoginScreen"));
    if (HasFatalFailure()) return;
    startDriver();
  }

  // On the login screen: opens the saved accounts, picks `email` and signs in.
  void signInWithSavedAccount(const QString& email) {
    const QString button = QStringLiteral("push button");
    ASSERT_TRUE(ui("open the saved accounts", press(button, "展开已保存的账号")));
    ASSERT_TRUE(ui("pick the saved account", press(button, email)));
    ASSERT_TRUE(ui("press 立即开启安全连接", press(button, "立即开启安全连接")));
  }

  // One named step of a person's use of the window, through the driver.
  testing::AssertionResult ui(const std::string& step, const Json& request,
                              Json* answer = nullptr) {
    const int limitMs = static_cast<int>((request.value("timeout", 30.0) + 30) * 1000);
    const std::optional<Json> a = driver_.call(request, limitMs);
    if (a && a->value("ok", false)) {
      if (answer) *answer = *a;
      return testing::AssertionSuccess();
    }
    const std::string why = a ? a->value("error", std::string("failed"))
                              : "the driver did not answer: " + driver_.errors().toStdString();
    std::string shown = "(nothing: the driver is gone)";
    if (a) {
      if (const std::optional<Json> tree = driver_.call({{"op", "tree"}}, 60000)) {
        shown = tree->value("tree", std::string());
      }
    }
    err_ += QString::fromUtf8(client_.readAllStandardError());
    return testing::AssertionFailure()
           << "step \"" << step << "\": " << why << "\nthe window showed:\n"
           << shown << "\nthe client said:\n"
           << err_.right(4000).toStdString();
  }

  static constexpr char kBusLauncher[] = "/usr/libexec/at-spi-bus-launcher";
  static constexpr char kProxyBefore[] =
      "[Proxy Settings]\nProxyType=1\nhttpProxy=http://10.1.2.3 3128\nNoProxyFor=localhost\n\n"
      "[Other]\nkeep=me\n";

  QString xvfb_;
  QString trayer_;
  QString xwininfo_;
  QString xdotool_;
  QProcessEnvironment env_x_;
  QString proxyPath_;
  QProcess display_;
  QProcess tray_;
  QProcess client_;
  QProcess accessibilityBus_;
  AtspiDriver driver_;
  pid_t clientPid_ = 0;
  QString err_;
};

// The client driven through its accessibility tree. Skips where the AT-SPI parts are missing
// (./dev setup installs them).
class ClientAccessibilityTest : public ClientDesktopTest {
 protected:
  void SetUp() override {
    ClientDesktopTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    const bool haveAtspi = QFile::exists(QString::fromLatin1(kBusLauncher)) &&
                           !QStandardPaths::findExecutable(QStringLiteral("dbus-send")).isEmpty() &&
                           QProcess::execute(QStringLiteral("/usr/bin/python3"),
                                             {"-c",
                                              "import gi; gi.require_version('Atspi', '2.0'); "
                                              "from gi.repository import Atspi"}) == 0;
    if (!haveAtspi) {
      GTEST_SKIP() << "needs at-spi2-core, dbus-send and python3-pyatspi (./dev setup)";
    }
    ASSERT_TRUE(startAccessibilityBus()) << "at-spi-bus-launcher did not start";
  }
};

// The client with the real proxy core beside it: its tunnel host starts the development core on
// the fixed local ports, so these cases run one at a time and need those ports free.
class RealCoreDesktopTest : public ClientAccessibilityTest {
 protected:
  static constexpr quint16 kProxyPort = 10809;

  static bool proxyPortOpen() {
    return devtools::tcpConnects(QHostAddress(QHostAddress::LocalHost), kProxyPort, 500);
  }

  void SetUp() override {
    ClientAccessibilityTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (!QFileInfo(QStringLiteral(CORVANE_BIN_DIR "/xray")).isExecutable()) {
      GTEST_SKIP() << "no core beside the test programs (configure with v2ray installed)";
    }
    ASSERT_FALSE(proxyPortOpen()) << "127.0.0.1:10809 is already in use";
  }

  // Signed in against a fresh demo backend, the client shows the home tab.
  void startSignedIn(DemoBackendProcess& backend, const QStringList& extra = {}) {
    ASSERT_TRUE(backend.start()) << backend.log().toStdString();
    signInAsTheClient(backend);
    if (HasFatalFailure()) return;
    startClient(QStringList{"--bff", backend.url()} + extra, QStringLiteral("/"),
                QStringLiteral("MainShell"));
    if (HasFatalFailure()) return;
    startDriver();
  }
};

}  // namespace corvane::test
