// The outside checks over real HTTPS: local servers with a test certificate that only these
// checks trust, reached directly or through a small local HTTP proxy (CONNECT).

#include <QNetworkAccessManager>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include "backend_fixture.h"
#include "core/services/connection_checks.h"

using namespace corvane;
using namespace corvane::test;

namespace {

// An HTTP proxy for one test: CONNECT tunnels, and plain requests passed on as they are.
class TinyProxy : public QTcpServer {
 public:
  TinyProxy() {
    // Port 0 lets the system pick a free port; checks() reads it back with serverPort(), so
    // listening has to come first.
    listen(QHostAddress::LocalHost, 0);
    connect(this, &QTcpServer::newConnection, this, [this] {
      while (QTcpSocket* client = nextPendingConnection()) serve(client);
    });
  }
  // Counts a CONNECT only once its upstream connection stands, so a refused target leaves it
  // unchanged.
  int tunnels = 0;

 private:
  void serve(QTcpSocket* client) {
    // On the heap because the request head may arrive over several readyRead calls and has to
    // outlive each of them; it is freed together with the socket.
    auto* buffer = new QByteArray;
    connect(client, &QObject::destroyed, [buffer] { delete buffer; });
    connect(client, &QTcpSocket::readyRead, client, [this, client, buffer] {
      // This handler stays connected after the head is parsed. From then on the bytes belong to
      // the pipe handlers set up below, and reading here would take them away from those.
      if (client->property("piped").toBool()) return;
      buffer->append(client->readAll());
      const qsizetype end = buffer->indexOf("\r\n\r\n");
      if (end < 0) return;
      const QList<QByteArray> line = buffer->left(buffer->indexOf("\r\n")).split(' ');
      if (line.size() < 2) return client->close();
      QByteArray target = line[1];
      const bool tunnel = line[0] == "CONNECT";
      if (!tunnel) target = QUrl(QString::fromLatin1(target)).authority().toLatin1();
      const QList<QByteArray> hostPort = target.split(':');
      auto* upstream = new QTcpSocket(client);
      client->setProperty("piped", true);
      // The CONNECT head is meant for the proxy and is cut off, leaving only what came after the
      // blank line. A plain request goes on whole, head included.
      const QByteArray rest = tunnel ? buffer->mid(end + 4) : *buffer;
      connect(upstream, &QTcpSocket::connected, client, [this, client, upstream, tunnel, rest] {
        if (tunnel) {
          ++tunnels;
          // Written before the pipes exist, so the client sees the proxy's answer ahead of any
          // upstream byte.
          client->write("HTTP/1.1 200 Connection established\r\n\r\n");
        }
        if (!rest.isEmpty()) upstream->write(rest);
        connect(client, &QTcpSocket::readyRead, upstream, [client, upstream] { upstream->write(client->readAll()); });
        connect(upstream, &QTcpSocket::readyRead, client, [client, upstream] { client->write(upstream->readAll()); });
        connect(upstream, &QTcpSocket::disconnected, client, &QTcpSocket::disconnectFromHost);
        connect(client, &QTcpSocket::disconnected, upstream, &QTcpSocket::disconnectFromHost);
      });
      connect(upstream, &QTcpSocket::errorOccurred, client, [client] {
        client->write("HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n");
        client->disconnectFromHost();
      });
      upstream->connectToHost(QString::fromLatin1(hostPort.value(0)), hostPort.value(1).toUShort());
    });
  }
};

class ConnectionChecksTest : public BackendFixture {
 protected:
  ConnectionChecksTest() : tls_(tlsServer()) {}

  HttpConnectionChecks checks(bool trusted = true) {
    // Every host name points at the one local server, so only the path tells the checks' requests
    // apart. The proxy port is fixed here: closing the proxy later does not change what an
    // existing object uses.
    return HttpConnectionChecks(network_, clock_,
                                ConnectionCheckHosts::allAt(QStringLiteral("127.0.0.1:%1").arg(tls_.port())),
                                trusted ? QList<QSslCertificate>{TestCertificate::selfSigned().certificate}
                                        : QList<QSslCertificate>{},
                                proxy_.serverPort());
  }

  BackendDouble& tls_;
  TinyProxy proxy_;
};

TEST_F(ConnectionChecksTest, TheLocalNetworkCountsAnyAnswerBelow500) {
  struct Case {
    ScriptedReply connectTest;
    ScriptedReply portal;
    bool expected;
  };
  // One answer below 500 from either address is enough. A 404 still proves that something replied,
  // while the last row has 503 and 500 and so counts as no network.
  const std::vector<Case> cases{
      {ScriptedReply::text(200, "Microsoft Connect Test"), ScriptedReply::text(500, ""), true},
      {ScriptedReply::text(404, "no"), ScriptedReply::text(500, ""), true},
      {ScriptedReply::text(503, ""), ScriptedReply::text(204, ""), true},
      {ScriptedReply::text(503, ""), ScriptedReply::text(500, ""), false},
  };
  for (const Case& c : cases) {
    tls_.on("GET", "/connecttest.txt", c.connectTest);
    tls_.on("GET", "/generate_204", c.portal);
    auto sut = checks();
    EXPECT_EQ(corvane::test::waitFor(sut.isLocalNetworkAvailable()), c.expected);
  }
  EXPECT_EQ(proxy_.tunnels, 0) << "the network check goes direct";
}

TEST_F(ConnectionChecksTest, TheTestCertificateIsTrustedOnlyWhenGiven) {
  tls_.on("GET", "/connecttest.txt", ScriptedReply::text(200, "ok"));
  tls_.on("GET", "/generate_204", ScriptedReply::text(204, ""));
  // Both scripted replies would pass with a trusted certificate, so a false result can only come
  // from the TLS handshake.
  auto untrusted = checks(false);
  EXPECT_FALSE(corvane::test::waitFor(untrusted.isLocalNetworkAvailable()));
}

TEST_F(ConnectionChecksTest, TheProxyProbeWantsA200WithABody) {
  auto sut = checks();
  tls_.on("GET", "/cdn-cgi/trace", ScriptedReply::text(200, "fl=1\nloc=JP\n"));
  EXPECT_TRUE(corvane::test::waitFor(sut.quickProxyPathReachable()));
  EXPECT_GE(proxy_.tunnels, 1) << "through the local proxy";
  // A 200 whose body is only white space counts as empty.
  tls_.on("GET", "/cdn-cgi/trace", ScriptedReply::text(200, "  \n"));
  EXPECT_FALSE(corvane::test::waitFor(sut.quickProxyPathReachable()));
  tls_.on("GET", "/cdn-cgi/trace", ScriptedReply::text(404, "gone"));
  EXPECT_FALSE(corvane::test::waitFor(sut.quickProxyPathReachable()));
  proxy_.close();
  // This reply would satisfy the probe, so the failure below shows that it does not fall back to a
  // direct connection.
  tls_.on("GET", "/cdn-cgi/trace", ScriptedReply::text(200, "loc=JP"));
  EXPECT_FALSE(corvane::test::waitFor(sut.quickProxyPathReachable())) << "no proxy, no path";
}

TEST_F(ConnectionChecksTest, TheExitCheckFallsThroughToTheCdnTrace) {
  auto sut = checks();
  tls_.on("GET", "/json", ScriptedReply::json({{"ip", "1.2.3.4"}, {"country", "SG"}}));
  auto first = corvane::test::waitFor(sut.exitAnswerThroughProxy());
  // The next line dereferences the optional, hence ASSERT.
  ASSERT_TRUE(first);
  EXPECT_EQ((*first)["country"], "SG");

  // The first service fails and the second (plain HTTP) cannot answer on this host: the trace
  // alone gives the country.
  tls_.on("GET", "/json", ScriptedReply::text(500, "down"));
  tls_.on("GET", "/cdn-cgi/trace", ScriptedReply::text(200, "h=x\nloc=HK\nip=1.2.3.4\n"));
  auto trace = corvane::test::waitFor(sut.exitAnswerThroughProxy());
  ASSERT_TRUE(trace);
  // The whole object is compared: the trace's ip line must not be carried over.
  EXPECT_EQ(*trace, (nlohmann::ordered_json{{"country", "HK"}}));

  // Without a loc line the last source fails too, and the result is empty rather than an object
  // without a country.
  tls_.on("GET", "/cdn-cgi/trace", ScriptedReply::text(200, "nothing here"));
  EXPECT_FALSE(corvane::test::waitFor(sut.exitAnswerThroughProxy()));
}

TEST(ConnectionCheckHostsTest, PreferencesOverrideEachHost) {
  // The directory and the clock are declared before the preferences, so they are destroyed after
  // them.
  TempEnv env;
  ManualClock clock;
  AppPreferences prefs(std::make_unique<QSettings>(env.path("p.ini"), QSettings::IniFormat), clock);
  EXPECT_EQ(ConnectionCheckHosts::fromPreferences(prefs).ipInfo, "ipinfo.io");
  // Surrounding spaces are dropped and the port is kept. The hosts without a stored value keep
  // their defaults.
  prefs.store().setValue("connection_checks/cdn_trace_host", " trace.example:8443 ");
  const ConnectionCheckHosts hosts = ConnectionCheckHosts::fromPreferences(prefs);
  EXPECT_EQ(hosts.cdnTrace, "trace.example:8443");
  EXPECT_EQ(hosts.captivePortal, "cp.cloudflare.com");
  EXPECT_EQ(countryFromCdnTrace("fl=1\nloc=US\n"), "US");
  EXPECT_FALSE(countryFromCdnTrace("loc=\n"));
}

}  // namespace
