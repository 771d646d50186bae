// corvane-demo-backend: the backend the client talks to, on this machine, for development and
// end-to-end runs. See README.md ("./dev run").
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHostAddress>
#include <QLockFile>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

#include "demo_backend.h"
#include "demo_state.h"

namespace {

using corvane::demo::Json;

// Kept apart from status 1, which main() returns when the arguments were fine but the start
// failed.
constexpr int kExitUsage = 2;

const char kUsage[] =
    "Usage: corvane-demo-backend --state-dir DIR [--listen 127.0.0.1:PORT] [--core PATH]\n"
    "\n"
    "Serves the client's backend on loopback from DIR/state.json (seeded on first start with a\n"
    "demo account, plans and nodes), and starts one proxy core in server mode per node.\n"
    "When ready it prints one JSON line on stdout: {\"url\",\"email\",\"password\"}; the demo\n"
    "account gets a new random password at every start until it is changed through the client\n"
    "(then the line holds \"password\":null). Logs go to stderr. SIGTERM or SIGINT stops the\n"
    "cores and ends with status 0.\n"
    "\n"
    "  --state-dir DIR   where the state file and the nodes' certificate live (created);\n"
    "                    one instance at a time (a second one on DIR exits with status 1)\n"
    "  --listen ADDR     loopback address and port (port 0: any free port; default\n"
    "                    127.0.0.1:0)\n"
    "  --core PATH       the proxy core (default: xray beside this program)\n";

// Carries a signal into the event loop: the handler writes to end 1 and the notifier in main()
// watches end 0.
int signalPipe[2] = {-1, -1};

// Runs in signal context, where Qt calls, allocation and stdio are not allowed. It only writes one
// byte, and write() is async-signal-safe.
void onSignal(int) {
  const char c = 1;
  [[maybe_unused]] const ssize_t n = ::write(signalPipe[1], &c, 1);
}

int usage(const QString& problem) {
  std::fprintf(stderr, "corvane-demo-backend: %s\n\n%s", qPrintable(problem), kUsage);
  return kExitUsage;
}

}  // namespace

// Checks the arguments, takes the directory lock, loads the state, installs the signal handling,
// starts the cores and then the backend, and prints the ready line last, so whoever reads it can
// connect at once. The lock is declared before the state, nodes and backend, so it is released
// after they are destroyed.
int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments().mid(1);
  QString stateDir;
  QString listen = QStringLiteral("127.0.0.1:0");
  QString corePath = QCoreApplication::applicationDirPath() + QStringLiteral("/xray");
  for (int i = 0; i < args.size(); ++i) {
    const QString& a = args.at(i);
    if (a == u"-h" || a == u"--help") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    // An option given last, without its value, fails this test and ends in the usage error below.
    // A repeated option overrides the earlier one.
    if ((a == u"--state-dir" || a == u"--listen" || a == u"--core") && i + 1 < args.size()) {
      const QString value = args.at(++i);
      (a == u"--state-dir" ? stateDir : a == u"--listen" ? listen : corePath) = value;
      continue;
    }
    return usage(QStringLiteral("unexpected argument \"%1\"").arg(a.left(64)));
  }
  if (stateDir.isEmpty()) return usage(QStringLiteral("--state-dir is required"));

  // Only loopback: the demo account's password is printed and the payment page pays anything.
  const qsizetype colon = listen.lastIndexOf(u':');
  // Splits at the last colon because an IPv6 address holds colons itself: "[::1]:8080" gives
  // "[::1]" and 8080, and the brackets come off next. Without a colon the whole text lands in
  // `host`, which the check below refuses.
  QString host = listen.left(colon);
  if (host.startsWith(u'[') && host.endsWith(u']')) host = host.mid(1, host.size() - 2);
  // Parses literal addresses only, without a name lookup, so "localhost" is refused.
  const QHostAddress address(host);
  bool portOk = false;
  const uint port = listen.mid(colon + 1).toUInt(&portOk);
  // The upper bound matters because the port is later cast to 16 bits: 70000 would silently become
  // 4464.
  if (colon < 0 || address.isNull() || !address.isLoopback() || !portOk || port > 65535) {
    return usage(QStringLiteral("--listen needs a loopback address and a port, such as "
                                "127.0.0.1:0"));
  }
  if (!QFileInfo(corePath).isExecutable()) {
    std::fprintf(stderr,
                 "corvane-demo-backend: no proxy core at %s (./dev build puts one beside the "
                 "programs; or pass --core)\n",
                 qPrintable(corePath));
    return 1;
  }
  if (!QDir().mkpath(stateDir)) {
    std::fprintf(stderr, "corvane-demo-backend: cannot create %s\n", qPrintable(stateDir));
    return 1;
  }
  // Applies to a directory that already existed too, so one shared with other users is closed to
  // them.
  QFile::setPermissions(stateDir,
                        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  // Two instances on one state would each write their own over the other's.
  QLockFile lock(QDir(stateDir).filePath(QStringLiteral("state.lock")));
  // The default of 30 seconds would let a second instance treat a long-running holder's lock as
  // stale.
  lock.setStaleLockTime(0);  // only a holder that is gone frees it
  // A timeout of 0 tries once and doesn't wait for the holder to finish.
  if (!lock.tryLock(0)) {
    qint64 pid = 0;
    QString host, app;
    lock.getLockInfo(&pid, &host, &app);
    std::fprintf(stderr,
                 "corvane-demo-backend: another demo backend (pid %lld) uses %s; stop it or pass "
                 "another --state-dir\n",
                 static_cast<long long>(pid), qPrintable(stateDir));
    return 1;
  }

  QString problem;
  std::optional<corvane::demo::DemoState> state =
      corvane::demo::DemoState::open(QDir(stateDir).filePath(QStringLiteral("state.json")),
                                     &problem);
  if (!state) {
    std::fprintf(stderr, "corvane-demo-backend: %s\n", qPrintable(problem));
    return 1;
  }

  // Has to come before sigaction(), as the handler writes to this pair.
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0) return 1;
  QSocketNotifier notifier(signalPipe[0], QSocketNotifier::Read);
  // Runs in the event loop, where quitting is allowed. A byte written while no loop runs waits in
  // the socket, so an early signal still ends the program.
  QObject::connect(&notifier, &QSocketNotifier::activated, &app, [] {
    char c;
    [[maybe_unused]] const ssize_t n = ::read(signalPipe[0], &c, 1);
    QCoreApplication::quit();
  });
  struct sigaction action = {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);

  corvane::demo::DemoNodes nodes(corePath);
  // Some cores may be up when a later one fails, hence the stop() before leaving.
  if (!nodes.start(state->doc()["nodes"], stateDir, &problem)) {
    std::fprintf(stderr, "corvane-demo-backend: %s\n", qPrintable(problem));
    nodes.stop();
    return 1;
  }
  // Holds references to the state and the nodes, so both must outlive it.
  corvane::demo::DemoBackend backend(*state, nodes);
  if (!backend.start(address, quint16(port))) {
    std::fprintf(stderr, "corvane-demo-backend: cannot listen on %s\n", qPrintable(listen));
    nodes.stop();
    return 1;
  }
  const QString password = backend.preparePassword();
  // A default Json is null, which tells the reader that the password changed through the client
  // was kept.
  const Json ready = {{"url", backend.baseUrl().toStdString()},
                      {"email", corvane::demo::DemoState::demoEmail().toStdString()},
                      {"password", password.isEmpty() ? Json() : Json(password.toStdString())}};
  std::fprintf(stdout, "%s\n", ready.dump().c_str());
  // Stdout is fully buffered when it is a pipe, so without the flush a waiting parent would not
  // see the line.
  std::fflush(stdout);
  std::fprintf(stderr, "demo-backend: serving %s (state in %s)\n", qPrintable(backend.baseUrl()),
               qPrintable(QDir(stateDir).absolutePath()));

  const int code = app.exec();
  // Reached after quit() ends the loop, so the cores are stopped in normal code and not in the
  // signal handler.
  nodes.stop();
  std::fprintf(stderr, "demo-backend: stopped\n");
  return code;
}
