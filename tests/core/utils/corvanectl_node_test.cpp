/*
 * Runs the corvanectl program and checks the exit code, stdout and stderr of its region, endpoint
 * and latency commands. Successful runs have a test each, while failures are rows of a table that
 * one parameterised test works through. Exit code 2 stands for arguments that can't be used, and 1
 * for a well-formed request that found no endpoint or no connection. The latency cases connect to
 * ports that this process opens, or has just closed, on the loopback interface.
 */
#include <QFileInfo>
#include <QRegularExpression>
#include <QTcpServer>

#include <gtest/gtest.h>

#include "corvanectl_run.h"

namespace corvane {
namespace {

using test::corvanectlPath;
using test::runCorvanectl;
using test::ToolRun;

class CorvanectlNode : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp skips the test body, so a missing program is reported by its path
    // and not as a wrong exit code.
    ASSERT_TRUE(QFileInfo(corvanectlPath()).isExecutable()) << corvanectlPath().toStdString();
  }
};

TEST_F(CorvanectlNode, RegionPrintsLabelAndCodesPerName) {
  ToolRun run = runCorvanectl({"region", "HK01", "US-LA", "自动选择"});
  EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
  // One line per name: the label, a tab, then the codes joined by commas in table order, so
  // "US-LA" gives LA first. A name without a code keeps the tab and an empty second field.
  EXPECT_EQ(run.out, QStringLiteral("香港\tHK\n老挝\tLA,US\n全球\t\n"));

  // "-" takes the names from stdin, one per line. Tokyo gets its label from a keyword and
  // therefore has no code.
  run = runCorvanectl({"region", "-"}, "Tokyo 02\n印度尼西亚 01\n");
  EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
  EXPECT_EQ(run.out, QStringLiteral("日本\t\n印度\tIN,ID\n"));
}

TEST_F(CorvanectlNode, EndpointPrintsHostAndPort) {
  ToolRun run = runCorvanectl({"endpoint", "trojan://s3cr3t@t.example:8443#A"});
  EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
  EXPECT_EQ(run.out, QStringLiteral("t.example\t8443\n"));

  // The link has no port, so the https default of 443 is printed.
  run = runCorvanectl({"endpoint", "-"}, "https://feed.example/sub?token=s3cr3t\n");
  EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
  EXPECT_EQ(run.out, QStringLiteral("feed.example\t443\n"));
}

TEST_F(CorvanectlNode, LatencyToAListeningPortPrintsMilliseconds) {
  // The system completes the handshake for a listening socket by itself, so the connect succeeds
  // without this test accepting it.
  QTcpServer server;
  ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
  const ToolRun run = runCorvanectl(
      {"latency", "127.0.0.1", QString::number(server.serverPort()), "--timeout-ms", "3000"});
  EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
  // Real time is measured here, so only the form of the number can be checked.
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d+\\n$")).match(run.out).hasMatch())
      << run.out.toStdString();
}

struct FailureCase {
  const char* name;
  QStringList args;
  int exitCode;
  QString errorPart;
};

void PrintTo(const FailureCase& c, std::ostream* os) {
  *os << c.name;
}

// A port nobody listens on: one just released by a server of this process.
QString closedPort() {
  // listen() without a port lets the system choose a free one, and the destructor releases it on
  // return.
  QTcpServer server;
  if (!server.listen(QHostAddress::LocalHost)) return QStringLiteral("1");
  return QString::number(server.serverPort());
}

class CorvanectlNodeFailures : public CorvanectlNode,
                               public ::testing::WithParamInterface<FailureCase> {};

// Nothing on stdout, a reason on stderr, and never a link's secret.
TEST_P(CorvanectlNodeFailures, ExitCodeAndReason) {
  const FailureCase& c = GetParam();
  QStringList args = c.args;
  // The placeholder is replaced when the test runs, because the table is built before any port has
  // been picked.
  args.replaceInStrings(QStringLiteral("CLOSED_PORT"), closedPort());
  const ToolRun run = runCorvanectl(args);
  EXPECT_EQ(run.exitCode, c.exitCode);
  EXPECT_EQ(run.out, QString());
  EXPECT_TRUE(run.err.contains(c.errorPart)) << run.err.toStdString();
  EXPECT_FALSE(run.err.contains(QStringLiteral("s3cr3t"))) << run.err.toStdString();
}

// The lambda turns each row's name into the test's suffix, so names must be unique and free of
// spaces and dashes. Port 65536 is the first value above the valid range.
INSTANTIATE_TEST_SUITE_P(
    Cases, CorvanectlNodeFailures,
    ::testing::Values(
        FailureCase{"RegionWithoutName", {"region"}, 2, "missing NAME"},
        FailureCase{"EndpointWithoutOne", {"endpoint", "s3cr3t words"}, 1, "no server host"},
        FailureCase{"EndpointBadVmess", {"endpoint", "vmess://s3cr3t"}, 1, "no server host"},
        FailureCase{"LatencyClosedPort",
                    {"latency", "127.0.0.1", "CLOSED_PORT", "--timeout-ms", "3000"},
                    1,
                    "no TCP connection to 127.0.0.1"},
        FailureCase{"LatencyBadPort", {"latency", "127.0.0.1", "65536"}, 2, "PORT must be"},
        FailureCase{"LatencyMissingPort", {"latency", "127.0.0.1"}, 2, "expected HOST PORT"},
        FailureCase{"LatencyBadTimeout",
                    {"latency", "127.0.0.1", "80", "--timeout-ms", "x"},
                    2,
                    "--timeout-ms needs"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace corvane
