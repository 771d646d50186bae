/*
 * Supplies what the Linux host tests share: canned web replies, temporary environment variables,
 * process and script helpers, and a host wired to a local channel. HostUnderTest sends calls
 * through the channel and stores each status report that comes back, and its wait functions search
 * that list while the event loop runs.
 */
#include "host_test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "backend_double.h"
#include "temp_env.h"

namespace corvane::test {

void serveConnectionChecks(BackendDouble& server) {
  server.on("GET", QStringLiteral("/connecttest.txt"),
            ScriptedReply::text(200, "Microsoft Connect Test"));
  server.on("GET", QStringLiteral("/generate_204"), ScriptedReply::text(204, ""));
  server.on("GET", QStringLiteral("/cdn-cgi/trace"),
            ScriptedReply::text(200, "ip=127.0.0.1\nloc=ZZ\n"));
  server.on("GET", QStringLiteral("/json"), ScriptedReply::json({{"country", "ZZ"}}));
}

ScopedEnv::ScopedEnv(const char* name, const QByteArray& value) : name_(name) {
  // saved_ stays empty if the variable was not set, so the destructor can tell "unset it again"
  // from "restore an empty value".
  if (qEnvironmentVariableIsSet(name)) saved_ = qgetenv(name);
  // Null and empty differ here: QByteArray() unsets the variable, while "" sets it to an empty
  // string.
  if (value.isNull()) {
    qunsetenv(name);
  } else {
    qputenv(name, value);
  }
}

ScopedEnv::~ScopedEnv() {
  if (saved_) {
    qputenv(name_.constData(), *saved_);
  } else {
    qunsetenv(name_.constData());
  }
}

QString builtCorePath() {
  const QString path = QStringLiteral(CORVANE_BIN_DIR "/xray");
  const QFileInfo info(path);
  return info.isFile() && info.isExecutable() ? path : QString();
}

bool processAlive(qint64 pid) {
  if (pid <= 0) return false;
  QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
  if (!stat.open(QIODevice::ReadOnly)) return false;
  // "pid (name) S ...": the state follows the last ")".
  const QByteArray text = stat.readAll();
  // The name may itself contain spaces or brackets. In "42 (a) b) S 1" the last ")" is followed by
  // a space and then the state S, two characters on.
  const qsizetype close = text.lastIndexOf(')');
  if (close < 0 || close + 2 >= text.size()) return false;
  const char state = text.at(close + 2);
  // A zombie still has its /proc entry until its parent collects it, but it no longer runs.
  return state != 'Z' && state != 'X';
}

QString writeScript(const QString& path, const QByteArray& body) {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return {};
  file.write(body);
  // Closed before use, because Linux refuses to execute a file that is still open for writing.
  file.close();
  file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  return path;
}

// --- HostUnderTest -------------------------------------------------------------------------

HostUnderTest::HostUnderTest(Clock& clock, const QString& corePath, const QString& stateDir,
                             LinuxTunnelHostOptions options)
    : host_(std::make_unique<LinuxTunnelHost>(clock, corePath, stateDir, std::move(options))),
      channel_(std::make_unique<LocalTunnelChannel>(*host_)) {
  channel_->setIncomingHandler([this](const QString& method, const QVariant& arguments) {
    if (method == QLatin1String("onStatusChanged")) reports_.push_back(arguments.toMap());
    return QVariant(true);
  });
}

HostUnderTest::~HostUnderTest() {
  // The channel was built on a reference to the host, so it has to go first.
  channel_.reset();
  host_.reset();
}

QVariant HostUnderTest::call(const QString& method, const QVariantMap& arguments, int timeoutMs) {
  return test::waitFor(channel_->invokeMethod(method, arguments), timeoutMs);
}

std::optional<PlatformError> HostUnderTest::callError(const QString& method,
                                                      const QVariantMap& arguments, int timeoutMs) {
  try {
    call(method, arguments, timeoutMs);
  } catch (const PlatformError& e) {
    // Only PlatformError becomes a return value; other exceptions reach the test, and nullopt
    // means that the call succeeded.
    return e;
  }
  return std::nullopt;
}

QVariantMap HostUnderTest::startArguments(const QString& config, bool killSwitch) const {
  return {{QStringLiteral("config"), config},
          {QStringLiteral("remark"), QStringLiteral("test node")},
          {QStringLiteral("killSwitch"), killSwitch}};
}

QStringList HostUnderTest::states() const {
  QStringList out;
  for (const QVariantMap& r : reports_) out << r.value(QStringLiteral("state")).toString();
  return out;
}

std::optional<QVariantMap> HostUnderTest::waitForState(const QString& state, int timeoutMs,
                                                       size_t from) {
  std::optional<QVariantMap> found;
  spinUntil(
      [&] {
        // Reports that arrived before the wait count too, unless "from" skips them: passing the
        // list's size from before an action finds only later ones.
        for (size_t i = from; i < reports_.size(); ++i) {
          if (reports_[i].value(QStringLiteral("state")).toString() == state) {
            found = reports_[i];
            return true;
          }
        }
        return false;
      },
      timeoutMs);
  return found;
}

}  // namespace corvane::test
