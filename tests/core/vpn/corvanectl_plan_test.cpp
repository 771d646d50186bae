// corvanectl display-nodes (without files), plan and a refused connect on the signed-in
// session: the real binary, signed in through `login` against a backend double, with the
// private keyring of this test.

#include <gtest/gtest.h>

#include "client_api_fixture.h"
#include "corvanectl_run.h"

namespace corvane::test {
namespace {

using Json = nlohmann::ordered_json;

// Runs the command-line tool against scripted replies and checks its exit code, standard output
// and error text. What links the runs of a test is the session: login() stores it and the later
// runs use it. SetUp installs the sign-in and subscription replies; a test adds the node list and,
// through bootstrap(), the membership its command depends on. In the cases here exit code 1 means
// a refusal and 2 a command line that cannot be used.
const QString kLogin = ApiEndpoints::authLogin;
const QString& kNodes = kNodesPath;
const QString& kSubscription = kSubscriptionPath;
const QString& kBootstrap = kBootstrapPath;
// The password holds the word LEAK, so one search of the output shows whether a credential got
// into it.
const char* const kHk = "trojan://secret-LEAK@hk.example:443?security=tls#hk";
const char* const kJp = "trojan://secret-LEAK@jp.example:8443#Tokyo%2001";

Json envelope(Json data) { return successEnvelope(std::move(data)); }

class CorvanectlPlanTest : public BackendFixture {
 protected:
  void SetUp() override {
    backend_ = &server();
    backend_->on("POST", kLogin, ScriptedReply::json(cliSignInAnswer()));
    backend_->on("GET", kSubscription,
                 ScriptedReply::json(envelope(
                     {{"links",
                       {{{"nodeId", "hk-1"}, {"name", "香港 01"}, {"region", "HK"}, {"link", kHk}},
                        {{"nodeId", "jp-1"}, {"name", "Tokyo 01"}, {"region", "JP"}, {"link", kJp}}}}})));
  }

  // The backend address goes in front of the command's own arguments, so each run talks to the
  // double. The input is what the tool gets to read, such as the password line in login().
  ToolRun ctl(const QStringList& args, const QByteArray& input = {}) {
    return runCorvanectlServing(QStringList{"--bff", backend_->baseUrl()} + args, input);
  }

  // A failed ASSERT_EQ leaves just this helper; the calling test runs on.
  void login() {
    const ToolRun r = ctl({"login", "a@example.com"}, "pw\n");
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
  }

  // A second call replaces the reply, which lets a test change the membership between two runs of
  // one session. The links list here is empty, so a plan's host has to come from the subscription
  // reply of SetUp.
  void bootstrap(bool member) {
    backend_->on("GET", kBootstrap,
                 ScriptedReply::json(envelope(
                     {{"user", {{"email", "a@example.com"}, {"hasActiveSubscription", member}}},
                      {"nodes", {{{"id", "hk-1"}, {"name", "香港 01"}, {"region", "香港"}}}},
                      {"subscription", {{"links", Json::array()}}}})));
  }

  BackendDouble* backend_ = nullptr;
};

TEST_F(CorvanectlPlanTest, DisplayNodesOfTheSignedInUser) {
  // This run has to come before login(), while no session is stored.
  const ToolRun signedOut = ctl({"display-nodes"});
  EXPECT_EQ(signedOut.exitCode, 1);
  EXPECT_TRUE(signedOut.err.contains("请先登录")) << signedOut.err.toStdString();

  // The node list holds a feed, expanded as the servers screen does.
  backend_->on("GET", "/feed", ScriptedReply::text(200, "trojan://pw@sg.example:443#Singapore%2002\n"));
  backend_->on("GET", kNodes,
               ScriptedReply::json(envelope(
                   {{"items",
                     {{{"id", "feed"}, {"name", "Feed"},
                       {"shareLink", (backend_->baseUrl() + "/feed").toStdString()}}}},
                    {"total", 1}})));
  login();
  const ToolRun r = ctl({"display-nodes"});
  ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
  const Json out = Json::parse(r.out.toStdString());
  std::vector<std::string> names;
  for (const Json& n : out) names.push_back(n["name"]);
  // The feed entry gives way to its one line, named by the decoded fragment, and follows the two
  // subscription nodes.
  EXPECT_EQ(names, (std::vector<std::string>{"香港 01", "Tokyo 01", "Singapore 02"}));
  EXPECT_EQ(out[2]["region"], "新加坡");
  EXPECT_EQ(backend_->requestCount("/feed"), 1);
}

TEST_F(CorvanectlPlanTest, PlanOrTheGatesMessage) {
  backend_->on("GET", kNodes, ScriptedReply::json(envelope({{"items", Json::array()}, {"total", 0}})));
  login();

  bootstrap(true);
  const ToolRun plan = ctl({"plan", "hk-1"});
  ASSERT_EQ(plan.exitCode, 0) << plan.err.toStdString();
  // Both sides are ordered_json, so an extra key or another key order fails too.
  EXPECT_EQ(Json::parse(plan.out.toStdString()),
            Json::parse(R"({"nodeId":"hk-1","nodeName":"香港 01","region":"香港",)"
                        R"("host":"hk.example","port":443})"));
  EXPECT_FALSE((plan.out + plan.err).contains("LEAK"));

  bootstrap(false);
  const ToolRun refused = ctl({"plan", "hk-1"});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_TRUE(refused.out.isEmpty());
  EXPECT_TRUE(refused.err.endsWith("请先开通会员")) << refused.err.toStdString();

  const ToolRun unknown = ctl({"plan", "nope"});
  EXPECT_EQ(unknown.exitCode, 1);
  EXPECT_TRUE(unknown.err.contains("nope"));
  EXPECT_EQ(ctl({"plan"}).exitCode, 2);
}

// The gate refuses before any tunnel starts: the run ends with exit 1 and the reason on its
// last state line.
TEST_F(CorvanectlPlanTest, AConnectTheGateRefusesExitsOne) {
  backend_->on("GET", kNodes, ScriptedReply::json(envelope({{"items", Json::array()}, {"total", 0}})));
  login();
  bootstrap(false);
  const ToolRun r = ctl({"connect", "hk-1", "--proxy-mode", "global"});
  EXPECT_EQ(r.exitCode, 1) << r.err.toStdString();
  const QStringList lines = r.out.split(u'\n');
  EXPECT_EQ(Json::parse(lines.last().toStdString()),
            Json::parse(R"({"state":"disconnected","node":null,"notice":null,"error":"请先开通会员"})"))
      << r.out.toStdString();
  EXPECT_FALSE((r.out + r.err).contains("LEAK"));

  // The membership is still refused here, so code 2 instead of 1 shows that the arguments are
  // checked before the gate.
  EXPECT_EQ(ctl({"connect"}).exitCode, 2);
  EXPECT_EQ(ctl({"connect", "hk-1", "--check-host", "https://x.example/path"}).exitCode, 2);
  EXPECT_EQ(ctl({"connect", "hk-1", "--check-ca", env_.path("missing.pem")}).exitCode, 2);
}

}  // namespace
}  // namespace corvane::test
