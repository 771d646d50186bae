#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QNetworkProxy>
#include <QProcess>
#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <memory>
#include <optional>
#include <vector>

#include "core/services/tunnel_host.h"
#include "dev_support/core_node_server.h"
#include "platform/linux/linux_tunnel_host.h"
#include "proxy_fetch.h"

namespace corvane::test {

class BackendDouble;

// Ports, certificates and proxy-core nodes on loopback, shared with the development tools.
using devtools::CoreNodeServer;
using devtools::freePort;
using devtools::makeCertificate;
using devtools::NodeProtocol;
using devtools::PemFiles;
using devtools::tcpConnects;

// Sets an environment variable (or unsets it for a null value) and puts it back afterwards.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const QByteArray& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  QByteArray name_;
  std::optional<QByteArray> saved_;
};

// The core the build placed beside its programs (a copy of the system's v2ray in development
// builds); empty when there is none.
QString builtCorePath();

// True while the process exists and has not ended (a zombie counts as ended).
bool processAlive(qint64 pid);

// Writes `body` to `path` and makes it executable; returns the path.
QString writeScript(const QString& path, const QByteArray& body);

// The outside check endpoints (connectivity tests, CDN trace, IP information) on `server`,
// answering as the real ones do while all is well; the exit's country is "ZZ".
void serveConnectionChecks(BackendDouble& server);

// A Linux host reached the way the client reaches it: through a LocalTunnelChannel, with the
// status reports recorded as they arrive as incoming calls.
class HostUnderTest {
 public:
  HostUnderTest(Clock& clock, const QString& corePath, const QString& stateDir,
                LinuxTunnelHostOptions options);
  ~HostUnderTest();

  LinuxTunnelHost& host() { return *host_; }
  TunnelChannel& channel() { return *channel_; }

  // Calls the host and waits (real time) for the answer; PlatformError propagates.
  QVariant call(const QString& method, const QVariantMap& arguments = {}, int timeoutMs = 20000);
  // The PlatformError a call raised, or nothing when it answered.
  std::optional<PlatformError> callError(const QString& method, const QVariantMap& arguments = {},
                                         int timeoutMs = 20000);
  QVariantMap startArguments(const QString& config, bool killSwitch = false) const;

  const std::vector<QVariantMap>& reports() const { return reports_; }
  QStringList states() const;
  // Waits for a report with this state at index `from` or later; returns it.
  std::optional<QVariantMap> waitForState(const QString& state, int timeoutMs = 15000,
                                          size_t from = 0);

 private:
  std::unique_ptr<LinuxTunnelHost> host_;
  std::unique_ptr<LocalTunnelChannel> channel_;
  std::vector<QVariantMap> reports_;
};

}  // namespace corvane::test
