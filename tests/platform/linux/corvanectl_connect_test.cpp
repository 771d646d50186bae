// corvanectl connect end to end: signed in against a backend double, nodes served by real
// cores on loopback, the outside checks served locally over HTTPS with a test certificate that
// only --check-ca makes trusted; the real host and core on their fixed ports.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTcpServer>
#include <QUuid>

#include <gtest/gtest.h>

#include <csignal>

#include "backend_fixture.h"
#include "client_api_fixture.h"
#include "corvanectl_run.h"
#include "host_test_support.h"

namespace corvane::test {
namespace {

using Json = nlohmann::ordered_json;

// The processes whose parent is `pid` and that run `program`.
QList<qint64> childrenOf(qint64 pid, const QString& program) {
  QList<qint64> out;
  const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
  for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    QFile file(tasks.filePath(task + QStringLiteral("/children")));
    if (!file.open(QIODevice::ReadOnly)) continue;
    for (const QByteArray& child : file.readAll().simplified().split(' ')) {
      const QString exe = QFileInfo(QStringLiteral("/proc/%1/exe").arg(QString::fromLatin1(child)))
                              .symLinkTarget();
      if (!child.isEmpty() && exe == QFileInfo(program).canonicalFilePath()) out << child.toLongLong();
    }
  }
  return out;
}

class CorvanectlConnectTest : public BackendFixture {
 protected:
  void SetUp() override {
    core_ = builtCorePath();
    if (core_.isEmpty()) GTEST_SKIP() << "no core beside the test programs";
    ASSERT_FALSE(tcpConnects(QHostAddress(QHostAddress::LocalHost), 10809, 500))
        << "127.0.0.1:10809 is already in use";
    backend_ = &server();
    web_ = &server();
    web_->on("GET", "/page", ScriptedReply::text(200, body_));
    checks_ = &tlsServer();
    serveConnectionChecks(*checks_);
    caFile_ = env_.path("check-ca.pem");
    QFile ca(caFile_);
    ASSERT_TRUE(ca.open(QIODevice::WriteOnly));
    ca.write(TestCertificate::selfSigned().certificate.toPem());
  }

  // The backend lists one member's nodes, each served by a real core.
  void offer(const std::vector<std::pair<QString, const CoreNodeServer*>>& nodes) {
    Json links = Json::array();
    Json list = Json::array();
    for (const auto& [id, server] : nodes) {
      const std::string name = ("香港 " + id.toUpper()).toStdString();
      links.push_back({{"nodeId", id.toStdString()},
                       {"name", name},
                       {"region", "香港"},
                       {"link", server->shareLink(id).toStdString()}});
      list.push_back({{"id", id.toStdString()}, {"name", name}, {"region", "香港"}});
    }
    const Json user = {{"email", "a@example.com"}, {"hasActiveSubscription", true}};
    backend_->on("POST", ApiEndpoints::authLogin, ScriptedReply::json(cliSignInAnswer()));
    backend_->on("GET", kMePath, ScriptedReply::json(successEnvelope(user)));
    backend_->on("GET", kSubscriptionPath, ScriptedReply::json(successEnvelope({{"links", links}})));
    backend_->on("GET", kNodesPath,
                 ScriptedReply::json(successEnvelope({{"items", Json::array()}, {"total", 0}})));
    backend_->on("GET", kBootstrapPath,
                 ScriptedReply::json(successEnvelope(
                     {{"user", user}, {"nodes", list}, {"subscription", {{"links", links}}}})));
  }

  QStringList bff() const { return {"--bff", backend_->baseUrl()}; }

  // Nodes "a" and "b" on their cores, offered to the member, who signs in.
  void offerAndSignIn(CoreNodeServer& a, CoreNodeServer& b) {
    ASSERT_TRUE(a.start()) << a.output().toStdString();
    ASSERT_TRUE(b.start()) << b.output().toStdString();
    offer({{"a", &a}, {"b", &b}});
    const ToolRun login = runCorvanectlServing(bff() + QStringList{"login", "a@example.com"}, "pw\n");
    ASSERT_EQ(login.exitCode, 0) << login.err.toStdString();
  }

  // Reads what the tool printed so far into out_ and err_.
  void collect(QProcess& tool) {
    out_ += QString::fromUtf8(tool.readAllStandardOutput());
    err_ += QString::fromUtf8(tool.readAllStandardError());
  }
  bool printed(QProcess& tool, const QString& text, int ms) {
    return spinUntil([&] {
      collect(tool);
      return out_.contains(text) || err_.contains(text) || tool.state() == QProcess::NotRunning;
    }, ms) && (out_.contains(text) || err_.contains(text));
  }

  // The desktop proxy stays out of the way: no desktop, gsettings in a key file.
  ScopedEnv gsettingsBackend_{"GSETTINGS_BACKEND", "keyfile"};
  ScopedEnv desktop_{"XDG_CURRENT_DESKTOP", QByteArray()};
  QString core_;
  BackendDouble* backend_ = nullptr;
  BackendDouble* web_ = nullptr;
  BackendDouble* checks_ = nullptr;
  QString caFile_;
  const QByteArray body_ = "behind the node " + QUuid::createUuid().toByteArray();
  QString out_;
  QString err_;
};

TEST_F(CorvanectlConnectTest, ConnectsRecoversACoreDeathAndDisconnectsOnSigterm) {
  CoreNodeServer a(core_, NodeProtocol::VmessWs, QHostAddress(QHostAddress::LocalHost), {});
  CoreNodeServer b(core_, NodeProtocol::VmessWs, QHostAddress(QHostAddress::LocalHost), {});
  ASSERT_NO_FATAL_FAILURE(offerAndSignIn(a, b));

  auto tool = startCorvanectl(
      bff() + QStringList{"connect", "a", "--proxy-mode", "global", "--check-host",
                          QStringLiteral("127.0.0.1:%1").arg(checks_->port()), "--check-ca", caFile_});
  const QString connectedA = R"({"state":"connected","node":"香港 A","notice":null,"error":null})";
  ASSERT_TRUE(printed(*tool, connectedA, 30000)) << out_.toStdString() << err_.toStdString();
  EXPECT_TRUE(out_.startsWith(R"({"state":"disconnected","node":null,"notice":"正在连接 香港 A…")"))
      << out_.toStdString();
  EXPECT_TRUE(err_.contains("[Reconnect] targetNode=香港 A tag=")) << err_.toStdString();
  EXPECT_EQ(fetchThroughProxy(QUrl(web_->baseUrl() + "/page"), QNetworkProxy::HttpProxy, 10809), body_);
  // The post-connect check asks the exit through the tunnel, at the local check server.
  ASSERT_TRUE(spinUntil([&] { return checks_->requestCount("/json") > 0; }, 15000));

  // The core dies: the status report brings the same node back.
  const QList<qint64> cores = childrenOf(tool->processId(), core_);
  ASSERT_EQ(cores.size(), 1);
  out_.clear();
  ASSERT_EQ(::kill(static_cast<pid_t>(cores[0]), SIGKILL), 0);
  ASSERT_TRUE(printed(*tool, "event=auto_recover_current_node_success", 30000)) << err_.toStdString();
  ASSERT_TRUE(printed(*tool, connectedA, 10000)) << out_.toStdString();
  EXPECT_TRUE(err_.contains("[AutoRecover] event=auto_recover_start reason=statusError currentNodeId=a"))
      << err_.toStdString();
  EXPECT_EQ(fetchThroughProxy(QUrl(web_->baseUrl() + "/page"), QNetworkProxy::HttpProxy, 10809), body_);

  ASSERT_EQ(::kill(static_cast<pid_t>(tool->processId()), SIGTERM), 0);
  const ToolRun end = finishServing(*tool);
  EXPECT_EQ(end.exitCode, 0) << end.err.toStdString();
  collect(*tool);
  out_ += end.out;
  err_ += end.err;
  EXPECT_TRUE(out_.trimmed().endsWith(R"({"state":"disconnected","node":null,"notice":null,"error":null})"))
      << out_.toStdString();
  EXPECT_FALSE(tcpConnects(QHostAddress(QHostAddress::LocalHost), 10809, 500));
  // Links carry credentials: they never reach the output.
  EXPECT_FALSE((out_ + err_).contains("vmess://")) << err_.toStdString();
  EXPECT_FALSE((out_ + err_).contains("trojan://"));
}

// Another program holds the local proxy port: no node can mend that, so the connect ends with
// exit 1 and says why instead of walking node after node.
TEST_F(CorvanectlConnectTest, APortHeldByAnotherProgramEndsTheConnectWithTheReason) {
  CoreNodeServer a(core_, NodeProtocol::VmessWs, QHostAddress(QHostAddress::LocalHost), {});
  CoreNodeServer b(core_, NodeProtocol::VmessWs, QHostAddress(QHostAddress::LocalHost), {});
  ASSERT_NO_FATAL_FAILURE(offerAndSignIn(a, b));

  QTcpServer squatter;
  ASSERT_TRUE(squatter.listen(QHostAddress(QHostAddress::LocalHost), 10809));
  const ToolRun run = runCorvanectlServing(bff() + QStringList{"connect", "a"});
  EXPECT_EQ(run.exitCode, 1) << run.out.toStdString() << run.err.toStdString();
  const QStringList lines = run.out.split(u'\n');
  EXPECT_TRUE(lines.last().contains(QStringLiteral("本地端口 127.0.0.1:10809 已被其他程序占用")))
      << run.out.toStdString();
  EXPECT_EQ(run.err.count(QStringLiteral("[Reconnect] targetNode=")), 1) << run.err.toStdString();
  squatter.close();
  EXPECT_FALSE(tcpConnects(QHostAddress(QHostAddress::LocalHost), 10809, 500));
}

}  // namespace
}  // namespace corvane::test
