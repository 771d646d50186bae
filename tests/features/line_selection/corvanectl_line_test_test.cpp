// corvanectl line-summary, and line-test on the signed-in session (the real binary, signed in
// through `login` against a backend double, nodes on local listening and closed ports).

#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <csignal>
#include <set>

#include "backend_fixture.h"
#include "client_api_fixture.h"
#include "corvanectl_run.h"
#include "closed_port.h"
#include "drop_server.h"

namespace corvane::test {
namespace {

using Json = nlohmann::ordered_json;

// Runs the corvanectl binary as a child process and checks its exit code and the JSON it prints.
// The summary cases pass their samples as arguments and need neither a backend nor a session. The
// line-test cases share a fixture that scripts the backend's replies and lists three nodes on
// local ports, and they sign in through the tool itself before a run can succeed. Across both,
// exit code 0 means a result was printed, 1 that nobody is signed in, and 2 that the arguments
// were refused.
TEST(CorvanectlLineSummary, PrintsTheRecordInFieldOrder) {
  struct Case {
    const char* name;
    QStringList args;
    int exitCode;
    const char* out;
  };
  // In the "stopped" case the samples 10, 30, 20 against 4 attempts give one loss, so 25 percent.
  // Jitter is the mean step between neighbours in the given order, (20 + 10) / 2 = 15, so sorting
  // the samples first would change it. The deviation divides by the sample count: sqrt((100 + 100
  // + 0) / 3) = 8.16. An empty sample list is valid and leaves the timings null, while a missing
  // one is an argument error.
  const Case cases[] = {
      {"no samples", {"line-summary", "100", ""}, 0,
       R"({"nodeId":"","attempts":100,"successCount":0,"lostCount":100,"lossPercent":100.0,)"
       R"("avgMs":null,"minMs":null,"maxMs":null,"jitterMs":null,"stdDevMs":null,"spreadMs":null,)"
       R"("grade":"notRecommended","congestion":"notRecommended","testing":false,)"
       R"("completed":true,"error":null})"},
      {"stopped", {"line-summary", "4", "10, 30,20", "--node-id", "n1", "--error", "已停止测试"}, 0,
       R"({"nodeId":"n1","attempts":4,"successCount":3,"lostCount":1,"lossPercent":25.0,)"
       R"("avgMs":20,"minMs":10,"maxMs":30,"jitterMs":15.0,"stdDevMs":8.16496580927726,)"
       R"("spreadMs":20,"grade":"notRecommended","congestion":"notRecommended",)"
       R"("testing":false,"completed":true,"error":"已停止测试"})"},
      {"bad sample", {"line-summary", "3", "1,x"}, 2, ""},
      {"bad attempts", {"line-summary", "-1", "1"}, 2, ""},
      {"missing samples", {"line-summary", "3"}, 2, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ToolRun r = runCorvanectl(c.args);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err.toStdString();
    if (c.exitCode == 0) {
      // Compared as text, not as parsed JSON, so field order and number formatting (20 against
      // 15.0) count too.
      EXPECT_EQ(r.out.trimmed(), QString::fromUtf8(c.out));
    } else {
      EXPECT_TRUE(r.out.isEmpty());
    }
  }
}

class CorvanectlLineTest : public BackendFixture {
 protected:
  // A fatal assertion in here keeps the test body from running, so the tests can rely on both
  // ports. The general node list is scripted empty, which leaves the subscription's links as the
  // source of the three nodes.
  void SetUp() override {
    ASSERT_TRUE(listening_.listen(QHostAddress::LocalHost));
    acceptAndDrop(listening_);
    ASSERT_NE(closed_.port(), 0);

    backend_ = &server();
    backend_->on("POST", ApiEndpoints::authLogin, ScriptedReply::json(cliSignInAnswer()));
    backend_->on("GET", kMePath,
                 ScriptedReply::json(successEnvelope({{"email", "a@example.com"},
                                                      {"hasActiveSubscription", true}})));
    const auto link = [](const char* id, quint16 port) {
      return "trojan://pw@127.0.0.1:" + std::to_string(port) + "#" + id;
    };
    backend_->on("GET", kSubscriptionPath,
                 ScriptedReply::json(successEnvelope(
                     {{"links",
                       {{{"nodeId", "hk"}, {"name", "香港 01"}, {"link", link("hk", listening_.serverPort())}},
                        {{"nodeId", "jp"}, {"name", "日本 01"}, {"link", link("jp", closed_.port())}},
                        {{"nodeId", "us"}, {"name", "美国 01"}, {"link", link("us", listening_.serverPort())}}}}})));
    backend_->on("GET", kNodesPath,
                 ScriptedReply::json(successEnvelope({{"items", Json::array()}, {"total", 0}})));
  }

  // Hands back the process while it is still running, so that a test can signal it midway; ctl()
  // is the variant that waits for the end.
  std::unique_ptr<QProcess> start(const QStringList& args, const QByteArray& input = {}) {
    return startCorvanectl(QStringList{"--bff", backend_->baseUrl()} + args, input);
  }

  ToolRun ctl(const QStringList& args, const QByteArray& input = {}) {
    return finishServing(*start(args, input));
  }

  // The password goes in on standard input, ended by a newline.
  void login() {
    const ToolRun r = ctl({"login", "a@example.com"}, "pw\n");
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
  }

  static std::vector<std::string> ids(const Json& results) {
    std::vector<std::string> out;
    for (const Json& r : results) out.push_back(r["nodeId"]);
    return out;
  }

  QTcpServer listening_;
  ClosedPort closed_;
  BackendDouble* backend_ = nullptr;
};

TEST_F(CorvanectlLineTest, RunsGradesAndFilters) {
  EXPECT_EQ(ctl({"line-test"}).exitCode, 1);  // nobody signed in
  login();

  const ToolRun all = ctl({"line-test", "--probes", "3"});
  ASSERT_EQ(all.exitCode, 0) << all.err.toStdString();
  const Json results = Json::parse(all.out.toStdString());
  // Listening ports first, by average (real time: 1 ms, or more on a busy machine), ties by
  // name ("美国 01" before "香港 01"); the closed port, without an average, last.
  ASSERT_EQ(results.size(), 3u);
  const std::vector<std::string> order = ids(results);
  EXPECT_EQ(order[2], "jp");
  EXPECT_EQ((std::set<std::string>{order[0], order[1]}), (std::set<std::string>{"hk", "us"}));
  // Valid for the first two entries alone: the closed port's average is null and would not convert
  // to a number.
  const auto avg = [&](int i) { return results[i]["avgMs"].get<qint64>(); };
  EXPECT_LE(avg(0), avg(1));
  if (avg(0) == avg(1)) {
    EXPECT_EQ(order[0], "us");
  }
  EXPECT_TRUE(results[2]["avgMs"].is_null());
  for (const Json& r : results) {
    EXPECT_EQ(r["attempts"], 3);
    EXPECT_EQ(r["completed"], true);
  }
  EXPECT_EQ(results[2]["successCount"], 0);
  EXPECT_EQ(all.err.count('\n'), 2) << "one line per finished node";

  const ToolRun japan = ctl({"line-test", "--probes", "2", "--region", "日本"});
  ASSERT_EQ(japan.exitCode, 0) << japan.err.toStdString();
  EXPECT_EQ(ids(Json::parse(japan.out.toStdString())), (std::vector<std::string>{"jp"}));

  // The nodes that answer both probes land in this level as well, so the filter drops none of the
  // three.
  const ToolRun graded = ctl({"line-test", "--probes", "2", "--congestion", "notRecommended"});
  ASSERT_EQ(graded.exitCode, 0) << graded.err.toStdString();
  EXPECT_EQ(ids(Json::parse(graded.out.toStdString())).size(), 3u);  // two probes: under 60

  // An unknown grade and a probe count of 101 are both argument errors, hence 2 and not the 1 of a
  // missing session.
  EXPECT_EQ(ctl({"line-test", "--grade", "best"}).exitCode, 2);
  EXPECT_EQ(ctl({"line-test", "--probes", "101"}).exitCode, 2);
}

#ifndef Q_OS_WIN
// Left out on Windows because the interrupt is sent with the POSIX kill call.
TEST_F(CorvanectlLineTest, InterruptStopsTheRunAndPrintsWhatWasMeasured) {
  login();
  // Reads made during the login must not count towards the two awaited below.
  backend_->clearRequests();
  auto process = start({"line-test"});
  // The run starts once the second node-list read (the verified one) is answered.
  ASSERT_TRUE(spinUntil([&] { return backend_->requestCount(kNodesPath) >= 2; }, 30000));
  // The condition never holds, so this is a plain 300 ms wait that gives the probes time to start
  // before the signal.
  spinUntil([] { return false; }, 300);
  ::kill(static_cast<pid_t>(process->processId()), SIGINT);
  const ToolRun r = finishServing(*process);
  // An interrupt counts as a normal end: the tool exits with 0 and still prints parseable JSON for
  // all three nodes.
  ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
  const Json results = Json::parse(r.out.toStdString());
  ASSERT_EQ(results.size(), 3u);
  for (const Json& result : results) {
    EXPECT_LT(result["attempts"].get<int>(), 100);
    EXPECT_EQ(result["error"], "已停止测试");
    EXPECT_EQ(result["testing"], false);
  }
}
#endif

}  // namespace
}  // namespace corvane::test
