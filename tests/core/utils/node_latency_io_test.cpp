/*
 * Checks how a host and port are read out of share links, and how the time of a TCP connect is
 * measured. The first half is a set of tables for parseHostPortFromShareLink, where no endpoint is
 * std::nullopt. The second half starts measureTcpLatencyMs through RunningProbe, either against a
 * local server or with a SilentSocket that the test controls. Time comes from a ManualClock and
 * moves only when a test advances it, while real connections need spinUntil to run the event loop.
 */
#include <QCoreApplication>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "../v2ray_url/link_test_support.h"
#include "core/utils/node_latency_io.h"
#include "manual_clock.h"
#include "temp_env.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using Endpoint = std::optional<std::pair<QString, int>>;
using test::ManualClock;
using test::spinUntil;

// ---------------------------------------------------------------------------------------------
// Endpoints of links

QString paddedVmess(const QByteArray& json) {
  // toBase64 pads with "=" by default. The padding matters: the "Unpadded" case below has the same
  // JSON as "PortAsText" and yields no endpoint.
  return QStringLiteral("vmess://") + QString::fromLatin1(json.toBase64());
}

// A link and the endpoint expected from it; std::nullopt means that the link gives none.
struct EndpointCase {
  const char* name;
  QString link;
  Endpoint endpoint;
};

// Must be in the namespace of EndpointCase, where GoogleTest finds it by argument-dependent
// lookup.
void PrintTo(const EndpointCase& c, std::ostream* os) {
  *os << c.name;
}

class EndpointOfLink : public ::testing::TestWithParam<EndpointCase> {};

TEST_P(EndpointOfLink, HostAndPort) {
  EXPECT_EQ(parseHostPortFromShareLink(GetParam().link), GetParam().endpoint);
}

const QString kUuid = QStringLiteral("b831381d-6324-4d53-ad4f-8cda48b30811");

// A port may be text or a whole number from 1 to 65535; anything else gives no endpoint at all
// rather than a default port. In the URL-safe case "?>?" starts at byte 36, a multiple of three,
// so it encodes to "Pz4/", written "Pz4_" in that alphabet. This makes sure that the body really
// holds a character the standard alphabet lacks. The inserted white space is at index 20, past the
// eight characters of the scheme.
INSTANTIATE_TEST_SUITE_P(
    Vmess, EndpointOfLink,
    ::testing::Values(
        EndpointCase{"PortAsText", paddedVmess(R"({"add":"1.2.3.4","port":"8443"})"),
                     std::pair{QStringLiteral("1.2.3.4"), 8443}},
        EndpointCase{
            "PortAsNumberUrlSafe",
            QStringLiteral("vmess://") +
                QString::fromLatin1(QByteArray(R"({"add":"h.example","port":443,"ps":"?>?"})")
                                        .toBase64(QByteArray::Base64UrlEncoding)),
            std::pair{QStringLiteral("h.example"), 443}},
        EndpointCase{"WhiteSpaceInBody",
                     paddedVmess(R"({"add":"h.example","port":"443"})").insert(20, u"\r\n "),
                     std::pair{QStringLiteral("h.example"), 443}},
        EndpointCase{"PortZero", paddedVmess(R"({"add":"1.2.3.4","port":0})"), std::nullopt},
        EndpointCase{"PortTooLarge", paddedVmess(R"({"add":"1.2.3.4","port":"70000"})"),
                     std::nullopt},
        EndpointCase{"PortMissing", paddedVmess(R"({"add":"1.2.3.4","id":"x"})"), std::nullopt},
        EndpointCase{"PortNotANumber", paddedVmess(R"({"add":"1.2.3.4","port":"44x"})"),
                     std::nullopt},
        EndpointCase{"PortFraction", paddedVmess(R"({"add":"1.2.3.4","port":443.5})"),
                     std::nullopt},
        EndpointCase{"EmptyAddress", paddedVmess(R"({"add":"","port":443})"), std::nullopt},
        EndpointCase{"NotAnObject", paddedVmess(R"(["1.2.3.4",443])"), std::nullopt},
        // 31 bytes of JSON: the unpadded body is not a multiple of four.
        EndpointCase{"Unpadded", testing::vmessLink(R"({"add":"1.2.3.4","port":"8443"})"),
                     std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// A missing port becomes 443, blanks around the link are ignored, and an IPv6 host loses its
// brackets. The base64 authority decodes to "auto:", the id, "@", then host and port. Port 99999
// fails in the link parser and again in the URI reading, so nothing is returned.
INSTANTIATE_TEST_SUITE_P(
    VlessTrojan, EndpointOfLink,
    ::testing::Values(
        EndpointCase{"TrojanWithoutPort", "trojan://pw@t.example?security=tls#A",
                     std::pair{QStringLiteral("t.example"), 443}},
        EndpointCase{"TrojanPort", "  trojan://pw@t.example:8443#A  ",
                     std::pair{QStringLiteral("t.example"), 8443}},
        EndpointCase{"VlessIpv6", "vless://" + kUuid + "@[2001:db8::1]:2053?type=ws",
                     std::pair{QStringLiteral("2001:db8::1"), 2053}},
        EndpointCase{
            "VlessBase64Authority",
            "vless://" +
                QString::fromLatin1(
                    QByteArray("auto:" + kUuid.toLatin1() + "@b.example:8443").toBase64()) +
                "?tls=1#B",
            std::pair{QStringLiteral("b.example"), 8443}},
        // Links the parser refuses are read as plain URIs.
        EndpointCase{"VlessBadPortIsNoUriEither", "vless://id@h.example:99999", std::nullopt},
        EndpointCase{"UpperCaseSchemeAsUri", "TROJAN://pw@t.example:1234",
                     std::pair{QStringLiteral("t.example"), 1234}}),
    [](const auto& info) { return std::string(info.param.name); });

// The default port is 80 for http and 443 for the https and ss links here. Text without a host
// gives nothing.
INSTANTIATE_TEST_SUITE_P(
    OtherUris, EndpointOfLink,
    ::testing::Values(EndpointCase{"Shadowsocks", "ss://YWVzLTI1Ni1nY206cGFzcw@ss.example:8388#n",
                                   std::pair{QStringLiteral("ss.example"), 8388}},
                      EndpointCase{"ShadowsocksWithoutPort", "ss://ss.example",
                                   std::pair{QStringLiteral("ss.example"), 443}},
                      EndpointCase{"HttpsFeed", "https://feed.example/sub?token=x",
                                   std::pair{QStringLiteral("feed.example"), 443}},
                      EndpointCase{"HttpFeed", "http://feed.example/sub",
                                   std::pair{QStringLiteral("feed.example"), 80}},
                      EndpointCase{"Ipv6Literal", "http://[::1]:8080/x",
                                   std::pair{QStringLiteral("::1"), 8080}},
                      EndpointCase{"NoHost", "https://", std::nullopt},
                      EndpointCase{"PlainText", "not a link", std::nullopt},
                      EndpointCase{"Blank", " \n ", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// TCP connect time

// A socket whose connection attempt is never answered, like a server that drops packets,
// until the test says it connected.
class SilentSocket : public QTcpSocket {
 public:
  void connectToHost(const QString& host, quint16 port, OpenMode = ReadWrite,
                     NetworkLayerProtocol = AnyIPProtocol) override {
    // Only records the request and changes the state; nothing reaches the network or name lookup.
    requestedHost = host;
    requestedPort = port;
    setSocketState(ConnectingState);
  }
  void pretendConnected() {
    // setSocketState is protected and emits no signal, hence the subclass and the explicit
    // connected(). The state is set first, so that whoever handles the signal already sees a
    // connected socket.
    setSocketState(ConnectedState);
    Q_EMIT connected();
  }
  QString requestedHost;
  quint16 requestedPort = 0;
};

// A probe started now; `result` is set when it ends.
struct RunningProbe {
  // Two levels: the outer optional is empty while the probe runs, and the inner one is empty when
  // it ended without a connection. Test `result` for "has ended" and `*result` for the latency.
  std::optional<std::optional<int>> result;
  // Must stay declared after `result`. The coroutine starts while this member is being initialised
  // and may finish there; a `result` initialised later would wipe out what it stored.
  QCoro::Task<> task;

  // The coroutine keeps a reference to this object, so a probe must not be moved or copied while
  // it runs.
  RunningProbe(QString host, int port, std::chrono::milliseconds timeout, Clock& clock,
               TcpSocketFactory factory = {})
      : task(run(*this, std::move(host), port, timeout, clock, std::move(factory))) {}

  // Host and factory are taken by value, so they live in the coroutine's frame across suspensions;
  // `self` and `clock` are references and must outlive it.
  static QCoro::Task<> run(RunningProbe& self, QString host, int port,
                           std::chrono::milliseconds timeout, Clock& clock,
                           TcpSocketFactory factory) {
    self.result =
        co_await measureTcpLatencyMs(std::move(host), port, timeout, clock, std::move(factory));
  }
};

class TcpLatency : public ::testing::Test {
 protected:
  // Each test gets its own server on a port chosen by the system.
  void SetUp() override { ASSERT_TRUE(server_.listen(QHostAddress::LocalHost)); }

  // Probes made with this factory use a SilentSocket, kept in silent_.
  TcpSocketFactory silentSockets() {
    return [this] {
      auto socket = std::make_unique<SilentSocket>();
      // The returned pointer hands over ownership, and silent_ merely watches: as a QPointer it
      // turns null when the socket is deleted. It refers to the latest socket made.
      silent_ = socket.get();
      return socket;
    };
  }

  ManualClock clock_;
  QTcpServer server_;
  QPointer<SilentSocket> silent_;
};

// The stopwatch runs on the project clock: no virtual time passed, so the connect took 0 ms.
// The server sees a connection that carries nothing and is closed at once.
TEST_F(TcpLatency, ListeningPortGivesTheConnectTimeAndSendsNothing) {
  // The five-second limit is virtual and can't expire here, because this test never advances the
  // clock.
  RunningProbe probe(QStringLiteral("127.0.0.1"), server_.serverPort(), 5s, clock_);
  ASSERT_TRUE(spinUntil([&] { return probe.result.has_value(); }));
  EXPECT_EQ(*probe.result, 0);

  ASSERT_TRUE(spinUntil([&] { return server_.hasPendingConnections(); }));
  QTcpSocket* peer = server_.nextPendingConnection();
  // The peer becomes unconnected when the probe closes its side. Waiting for that first makes the
  // empty readAll() cover the connection's whole life.
  ASSERT_TRUE(spinUntil([&] { return peer->state() == QAbstractSocket::UnconnectedState; }));
  EXPECT_EQ(peer->readAll(), QByteArray());
  // No timer left means that the time-out was cancelled with the success.
  EXPECT_EQ(clock_.activeTimerCount(), 0);
}

TEST_F(TcpLatency, ManyProbesRunAtOnce) {
  std::vector<std::unique_ptr<RunningProbe>> probes;
  for (int i = 0; i < 16; ++i) {
    // Held by pointer because the vector moves its elements as it grows, and a running probe has
    // to stay at its address.
    probes.push_back(std::make_unique<RunningProbe>(QStringLiteral("localhost"),
                                                    server_.serverPort(), 5s, clock_));
  }
  ASSERT_TRUE(spinUntil([&] {
    // Asks whether each probe has ended, not whether it connected; the loop below checks the
    // outcome.
    return std::all_of(probes.begin(), probes.end(), [](const auto& p) { return p->result; });
  }));
  for (const auto& p : probes) EXPECT_EQ(*p->result, 0);
}

TEST_F(TcpLatency, ClosedPortGivesNothing) {
  // Read before close(), since a server that isn't listening reports port 0.
  const quint16 port = server_.serverPort();
  server_.close();
  RunningProbe probe(QStringLiteral("127.0.0.1"), port, 5s, clock_);
  ASSERT_TRUE(spinUntil([&] { return probe.result.has_value(); }));
  EXPECT_EQ(*probe.result, std::nullopt);
  EXPECT_EQ(clock_.activeTimerCount(), 0);
}

TEST_F(TcpLatency, UnusableHostOrPortGivesNothingAtOnce) {
  for (const auto& [host, port] : std::vector<std::pair<QString, int>>{
           {"", 443}, {" ", 443}, {"127.0.0.1", 0}, {"127.0.0.1", 65536}}) {
    RunningProbe probe(host, port, 5s, clock_);
    // No event loop runs in between, so the result must already be there when the constructor
    // returns. Port 65536 doesn't fit the 16 bits of a port and would wrap to 0 if merely
    // converted.
    ASSERT_TRUE(probe.result) << host.toStdString() << ' ' << port;
    EXPECT_EQ(*probe.result, std::nullopt);
  }
}

TEST_F(TcpLatency, UnansweredConnectTimesOutOnTheProjectClock) {
  // The address is from a range reserved for documentation, and the SilentSocket doesn't contact
  // it anyway.
  RunningProbe probe(QStringLiteral("192.0.2.1"), 443, 4s, clock_, silentSockets());
  // A copy of its own, to follow this socket to its deletion at the end of the test.
  const QPointer<SilentSocket> socket = silent_;
  ASSERT_TRUE(socket);
  EXPECT_EQ(socket->requestedHost, QStringLiteral("192.0.2.1"));
  EXPECT_EQ(socket->requestedPort, 443);

  // 3999 ms is one short of the 4 s limit, so the probe must still be running; the next
  // millisecond ends it.
  clock_.advance(3999);
  EXPECT_FALSE(probe.result);
  clock_.advance(1);
  ASSERT_TRUE(probe.result);
  EXPECT_EQ(*probe.result, std::nullopt);
  EXPECT_EQ(clock_.activeTimerCount(), 0);
  // The socket is let go once the probe has ended.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  // A deleteLater() takes effect only when its event is delivered, which the call above does by
  // hand as no event loop is running.
  EXPECT_TRUE(socket.isNull());
}

TEST_F(TcpLatency, ElapsedTimeIsTakenWhenTheConnectionOpens) {
  RunningProbe probe(QStringLiteral("node.example"), 8443, 5s, clock_, silentSockets());
  const QPointer<SilentSocket> socket = silent_;
  clock_.advance(42);
  ASSERT_TRUE(socket);
  // The signal resumes the coroutine within this call, so the result can be checked on the next
  // line without spinning.
  socket->pretendConnected();
  ASSERT_TRUE(probe.result);
  // 42 ms of virtual time passed between the start of the probe and the signal.
  EXPECT_EQ(*probe.result, 42);
  // The time-out is gone: nothing happens when it would have fallen due.
  EXPECT_EQ(clock_.activeTimerCount(), 0);
}

}  // namespace
}  // namespace corvane
