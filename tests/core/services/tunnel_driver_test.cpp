/*
 * Runs the real TunnelDriver against a scripted host in the same process, joined by
 * LocalTunnelChannel, with time moved by hand. A test starts a connect, lets the event loop run,
 * then has the host report a state or advances the clock, and reads the outcome from the task, the
 * host's recorded calls and the statuses the listener heard. Preferences and rule strategies are
 * real and live in a temporary directory, so the configuration sent to the host can be checked as
 * well. Reports and continuations are queued, so settle() has to run before their effect is
 * checked.
 */
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "backend_double.h"
#include "core/rule_strategy/joined_strategy_rules.h"
#include "core/rule_strategy/rule_strategy_service.h"
#include "core/services/tunnel_driver.h"
#include "core/storage/app_preferences.h"
#include "fake_tunnel_host.h"
#include "manual_clock.h"
#include "temp_env.h"

using namespace corvane;
using corvane::test::FakeTunnelHost;

namespace {

// The fragment is percent-encoded UTF-8 with a plus sign for the space; the first test expects it
// decoded as the remark.
const QString kLink = QStringLiteral("trojan://pw@t.example:443#%E8%8A%82%E7%82%B9+A");

class TunnelDriverTest : public ::testing::Test {
 protected:
  // The body runs once all members are initialised, so the driver may use the channel, preferences
  // and strategies declared further down.
  TunnelDriverTest() { recreateDriver(); }

  // Replaces the driver, destroying the old one before the new one takes over the same channel.
  // The new driver has not initialised the host yet, so its first connect sends initialize again.
  // The digest is copied into the options here, so a test must set expectedDigest_ before calling
  // this.
  void recreateDriver(QString executable = QString()) {
    driver_.reset();
    TunnelDriver::Options o;
    o.executablePath = executable.isEmpty() ? dir_.filePath("bin/corvane") : executable;
    o.expectedCoreSha256 = expectedDigest_;
    driver_ = std::make_unique<TunnelDriver>(channel_, prefs_, strategies_, clock_, o);
    driver_->setStatusListener([this](const QVariantMap& s) { heard_.push_back(s); });
  }

  // Starts a connect; lets the loop run until it waits on the host.
  std::shared_ptr<test::RunningTask<bool>> connect(const QString& link = kLink) {
    auto task = test::startTask(driver_->connectV2Ray(link));
    settle();
    return task;
  }
  // Delivers queued channel calls and continuations.
  void settle() {
    // Several passes, because a continuation that runs in one pass may queue work for the next. No
    // virtual time passes here; only clock_.advance() can end a wait.
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  }
  // The connect's error as the caller sees it.
  static std::optional<PlatformError> errorOf(const test::RunningTask<bool>& t) {
    // No error yields nullopt for a running task as well as a successful one, so callers check
    // done first.
    if (!t.error) return std::nullopt;
    try {
      std::rethrow_exception(t.error);
    } catch (const PlatformError& e) {
      return e;
    } catch (...) {
      // A foreign exception becomes a marker value, so the test fails on a readable code
      // comparison instead of on an escaping exception.
      return PlatformError("not a PlatformError", "");
    }
  }

  // The order matters: each object is built from the ones above it and destroyed before them. The
  // directory and clock come first, the host precedes its channel, and the driver follows
  // everything it is built on.
  QTemporaryDir dir_;
  test::ManualClock clock_;
  AppPreferences prefs_{std::make_unique<QSettings>(dir_.filePath("p.ini"), QSettings::IniFormat),
                        clock_};
  RuleStrategyService strategies_{clock_, nullptr, dir_.filePath("docs")};
  FakeTunnelHost host_;
  LocalTunnelChannel channel_{host_};
  QString expectedDigest_;
  std::unique_ptr<TunnelDriver> driver_;
  std::vector<QVariantMap> heard_;
};

// A start counts as successful only when the host reports connected, in any letter case, within
// the wait. The progress report "switching" reaches the listener but does not finish the task.
TEST_F(TunnelDriverTest, SwitchingThenConnectedWithinTheWaitSucceeds) {
  auto task = connect();
  ASSERT_FALSE(task->done);
  EXPECT_EQ(host_.methods(), (QStringList{"initialize", "requestPermission", "startTunnel"}));
  clock_.advance(1000);
  host_.report("switching");
  settle();
  // 1000 + 3000 = 4000 ms have passed, still inside the 5000 ms wait, so the task must be pending.
  clock_.advance(3000);
  EXPECT_FALSE(task->done);
  host_.report("CONNECTED");
  settle();
  ASSERT_TRUE(task->done);
  ASSERT_FALSE(task->error);
  EXPECT_TRUE(*task->value);
  ASSERT_EQ(heard_.size(), 2u);
  // The listener gets the state as the host spelled it; only the driver's own comparison ignores
  // case.
  EXPECT_EQ(heard_[1].value("state"), "CONNECTED");

  // Index 2 is startTunnel, as the method list checked above shows.
  const QVariantMap start = host_.calls()[2].arguments;
  EXPECT_EQ(start.value("remark").toString(), QStringLiteral("节点 A"));
  EXPECT_EQ(start.value("killSwitch"), QVariant(false));
  const auto config = nlohmann::ordered_json::parse(start.value("config").toString().toStdString());
  EXPECT_EQ(config["inbounds"][0]["port"], 10809);
  EXPECT_EQ(config["routing"]["rules"].size(), 7u) << "smart mode is the default";
}

// Checks both sides of the limit: at 4999 ms the task is still pending, and one more millisecond
// ends it with STATUS_TIMEOUT.
TEST_F(TunnelDriverTest, SwitchingAloneTimesOutAfterFiveSeconds) {
  auto task = connect();
  host_.report("switching");
  settle();
  clock_.advance(4999);
  settle();
  EXPECT_FALSE(task->done);
  clock_.advance(1);
  settle();
  ASSERT_TRUE(task->done);
  const auto e = errorOf(*task);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->code(), "STATUS_TIMEOUT");
  EXPECT_EQ(e->message(), QStringLiteral("等待 Windows 隧道就绪超时"));
}

// A report of "error" or "Disconnected" while a start is waiting ends that start with an error.
// PROCESS_ERROR has a fixed text that replaces the host's "x"; the other codes here keep a
// non-empty host message and otherwise fall back to a default text. A report without a code
// becomes TUNNEL_STATUS_ERROR.
TEST_F(TunnelDriverTest, ErrorReportsDuringTheStartBecomeCallerErrors) {
  struct Case {
    QVariantMap report;
    const char* code;
    QString message;
  };
  const std::vector<Case> cases{
      {{{"state", "error"}, {"code", "PROCESS_ERROR"}, {"message", "x"}},
       "PROCESS_ERROR",
       QStringLiteral("无法启动 xray 进程，请检查节点链接或 xray 版本")},
      {{{"state", "error"}}, "TUNNEL_STATUS_ERROR", QStringLiteral("隧道状态异常")},
      {{{"state", "Disconnected"}, {"message", "host said no"}},
       "TUNNEL_STATUS_ERROR",
       QStringLiteral("host said no")},
      {{{"state", "error"}, {"code", "KILL_SWITCH_ERROR"}, {"message", ""}},
       "KILL_SWITCH_ERROR",
       QStringLiteral("断网保护需要管理员权限")},
      {{{"state", "error"}, {"code", "SOMETHING_NEW"}, {"message", "kept"}},
       "SOMETHING_NEW",
       QStringLiteral("kept")},
      {{{"state", "error"}, {"code", "SOMETHING_NEW"}},
       "SOMETHING_NEW",
       QStringLiteral("隧道状态异常")},
      {QVariantMap{}, nullptr, QString()},  // not decisive: ends in the time-out
  };
  for (const Case& c : cases) {
    // One driver serves all the cases, so a failed start must also leave it able to start again.
    auto task = connect();
    host_.report(c.report);
    settle();
    // The clock runs out in every case, but a decisive report has already ended its task by then.
    // Had it been ignored, the code below would read STATUS_TIMEOUT instead of the expected one.
    clock_.advance(TunnelDriver::kStatusTimeoutMs);
    settle();
    ASSERT_TRUE(task->done);
    const auto e = errorOf(*task);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->code(), c.code ? c.code : "STATUS_TIMEOUT");
    if (c.code) {
      EXPECT_EQ(e->message(), c.message);
    }
  }
}

// Reports carry the number of the start they belong to, and one that belongs to an earlier start
// must not settle the current one. Both outcomes are tried, since a stale "connected" would be a
// false success and a stale "error" a false failure.
TEST_F(TunnelDriverTest, LateReportOfATimedOutStartDoesNotDecideTheNextStart) {
  // The host numbers its starts. A start that timed out may still report afterwards, and that
  // report can arrive while the host is taking the next start.
  int generation = 0;
  for (const char* late : {"connected", "error"}) {
    SCOPED_TRACE(late);
    // Each pass uses two numbers: the first pass times out as 1 and connects as 2, the second
    // times out as 3 and connects as 4.
    ++generation;
    auto timedOut = connect();
    // This report tells the driver the number of the start that is about to time out, without
    // deciding it.
    host_.report({{"state", "switching"}, {"tunnelGeneration", generation}});
    settle();
    clock_.advance(TunnelDriver::kStatusTimeoutMs);
    settle();
    ASSERT_TRUE(timedOut->done);
    const auto timeout = errorOf(*timedOut);
    ASSERT_TRUE(timeout);
    ASSERT_EQ(timeout->code(), "STATUS_TIMEOUT");

    const int earlier = generation;
    // The earlier start's late report, sent just as the host takes the next start.
    auto lateReport = [late, earlier](FakeTunnelHost& h) {
      h.report({{"state", late}, {"code", "PROCESS_ERROR"}, {"tunnelGeneration", earlier}});
    };
    // The host accepts the start and runs lateReport while handling the call, so the stale report
    // is there before any report of the new start.
    host_.script("startTunnel", FakeTunnelHost::Script{true, std::nullopt, lateReport});
    auto next = connect();
    EXPECT_FALSE(next->done) << "decided by the earlier start's report";
    ++generation;
    // Only the report with the current number completes the task.
    host_.report({{"state", "connected"}, {"tunnelGeneration", generation}});
    settle();
    ASSERT_TRUE(next->done);
    EXPECT_FALSE(next->error);
    EXPECT_TRUE(next->value && *next->value);
    // Back to the default script; otherwise the next pass's first start would send this pass's
    // stale report.
    host_.script("startTunnel", FakeTunnelHost::Script{});
  }
}

// An error from any of the three host calls ends the connect at once, with no clock movement, and
// keeps its code. The text depends on the code: XRAY_NOT_FOUND and PROXY_ERROR replace the host's
// message, KILL_SWITCH_ERROR uses its own text only when the host sent none, and IO_ERROR and BUSY
// pass the message through.
TEST_F(TunnelDriverTest, HostErrorsOnCallsAreTranslated) {
  struct Case {
    const char* method;
    const char* code;
    const char* hostMessage;
    QString expected;
  };
  const std::vector<Case> cases{
      {"startTunnel", "XRAY_NOT_FOUND", "nope",
       QStringLiteral("xray.exe 未找到，请将 Xray 核心放置到应用同目录")},
      {"startTunnel", "PROXY_ERROR", "gsettings failed", QStringLiteral("无法设置系统代理")},
      {"startTunnel", "KILL_SWITCH_ERROR", "", QStringLiteral("断网保护需要管理员权限")},
      {"startTunnel", "KILL_SWITCH_ERROR", "需要 root", QStringLiteral("需要 root")},
      {"startTunnel", "INVALID_ARGS", "", QStringLiteral("配置无效")},
      {"requestPermission", "IO_ERROR", "disk", QStringLiteral("disk")},
      {"initialize", "BUSY", "tunnel busy", QStringLiteral("tunnel busy")},
  };
  for (const Case& c : cases) {
    recreateDriver();  // so that initialize is called again
    FakeTunnelHost::Script s;
    s.error = PlatformError(c.code, c.hostMessage);
    host_.script(c.method, s);
    auto task = connect();
    ASSERT_TRUE(task->done) << c.code;
    const auto e = errorOf(*task);
    ASSERT_TRUE(e) << c.code;
    EXPECT_EQ(e->code(), c.code);
    EXPECT_EQ(e->message(), c.expected) << c.code;
    // Restores the default reply, so that the next case fails only at its own call.
    host_.script(c.method, FakeTunnelHost::Script{});
  }
}

TEST_F(TunnelDriverTest, FalseOutcomesAreNotErrors) {
  auto blank = connect("   ");
  ASSERT_TRUE(blank->done);
  EXPECT_FALSE(*blank->value);
  EXPECT_TRUE(host_.calls().empty()) << "a blank link sends nothing";

  // Only a boolean true grants permission. The string "true" and the number 1 would both convert
  // to true through QVariant::toBool(), so the driver has to look at the type as well.
  for (const QVariant& reply : {QVariant(false), QVariant(), QVariant("true"), QVariant(1)}) {
    host_.answer("requestPermission", reply);
    auto refused = connect();
    ASSERT_TRUE(refused->done);
    ASSERT_FALSE(refused->error);
    EXPECT_FALSE(*refused->value);
  }
  EXPECT_EQ(host_.count("startTunnel"), 0);

  host_.answer("requestPermission", true);
  // A false reply to startTunnel ends the connect straight away; the driver does not go on to wait
  // for a status.
  host_.answer("startTunnel", false);
  auto notStarted = connect();
  ASSERT_TRUE(notStarted->done);
  EXPECT_FALSE(*notStarted->value);
}

// The link is parsed before startTunnel is sent, so the host never gets a start for one of these.
// In the third link only the fragment is malformed: %zz is no valid percent escape, and that alone
// rejects the link.
TEST_F(TunnelDriverTest, BadLinksAreLinkFormatErrors) {
  for (const QString& link : {QStringLiteral("ss://abc"), QStringLiteral("vmess://!!!"),
                              QStringLiteral("trojan://pw@h:443#%zz")}) {
    auto task = connect(link);
    ASSERT_TRUE(task->done);
    const auto e = errorOf(*task);
    ASSERT_TRUE(e) << link.toStdString();
    EXPECT_EQ(e->code(), "PARSE_ERROR");
    EXPECT_EQ(e->message(), QStringLiteral("节点链接格式无效，请确认 shareLink 正确"));
  }
  EXPECT_EQ(host_.count("startTunnel"), 0);
}

// Initialisation is remembered only after it succeeds. The first connect fails in it, the second
// repeats it and succeeds, and the third skips it, which makes two calls for three connects.
TEST_F(TunnelDriverTest, FailedInitializeIsRetriedByTheNextConnect) {
  host_.fail("initialize", "IO_ERROR", "not yet");
  auto first = connect();
  ASSERT_TRUE(first->done && first->error);
  host_.script("initialize", FakeTunnelHost::Script{});
  // The host reports connected while it handles the start, so connect() returns a finished task
  // without moving the clock. Later tests use the same script.
  host_.script("startTunnel", FakeTunnelHost::Script{true, std::nullopt, [](FakeTunnelHost& h) {
                                                       h.report("connected");
                                                     }});
  auto second = connect();
  ASSERT_TRUE(second->done);
  EXPECT_TRUE(*second->value);
  auto third = connect();
  EXPECT_EQ(host_.count("initialize"), 2) << "initialised once it worked";
}

// With no start waiting, a report has no caller to fail and just goes to the listener. The three
// maps heard are connected, degraded and error, in that order.
TEST_F(TunnelDriverTest, ReportsWithoutAStartOnlyReachTheListenerAndOtherMethodsGetNull) {
  host_.script("startTunnel", FakeTunnelHost::Script{true, std::nullopt, [](FakeTunnelHost& h) {
                                                       h.report("connected");
                                                     }});
  ASSERT_TRUE(*connect()->value);
  host_.report("degraded");
  host_.report("error", "PROCESS_ERROR", "core died");
  settle();
  ASSERT_EQ(heard_.size(), 3u);
  EXPECT_EQ(heard_[2].value("code"), "PROCESS_ERROR");
  EXPECT_EQ(channel_.deliverIncoming("somethingElse", QVariantMap{}), QVariant());
  // A status call is acknowledged with true even when its argument is not a map, while an unknown
  // method gets a null reply.
  EXPECT_EQ(channel_.deliverIncoming("onStatusChanged", QVariant(42)), QVariant(true));
  EXPECT_TRUE(heard_.back().isEmpty()) << "a non-map report becomes an empty map";
}

// Follows the stored settings into the start call: the kill switch travels as its own argument,
// while DNS, mode and rules end up inside the configuration text.
TEST_F(TunnelDriverTest, SettingsAndActiveStrategyShapeTheConfiguration) {
  prefs_.setProxyMode("global");
  prefs_.setDnsMode("custom");
  prefs_.setCustomDns("1.1.1.1");
  prefs_.setCustomRules({{"1", "www.Mine.example", "direct", true}});
  prefs_.setKillSwitchEnabled(true);
  ASSERT_TRUE(test::waitFor(strategies_.importFromText("s", QString("paste"),
                                                       "DOMAIN-SUFFIX,strategy.example,REJECT\n")));
  host_.script("startTunnel", FakeTunnelHost::Script{true, std::nullopt, [](FakeTunnelHost& h) {
                                                       h.report("connected");
                                                     }});
  ASSERT_TRUE(*connect()->value);
  const QVariantMap start = host_.calls().back().arguments;
  EXPECT_EQ(start.value("killSwitch"), QVariant(true));
  const auto config = nlohmann::ordered_json::parse(start.value("config").toString().toStdString());
  EXPECT_EQ(config["dns"]["servers"].dump(), R"(["tcp://1.1.1.1:53"])");
  // The order is part of the check, because Xray applies the first rule that matches: DNS capture,
  // then the strategy, then the user's own rules, then the catch-all. A strategy rule therefore
  // wins over a custom rule for the same domain.
  EXPECT_EQ(
      config["routing"]["rules"].dump(),
      R"([{"type":"field","inboundTag":["socks-in"],"network":"udp","port":53,"outboundTag":"dns-out"},)"
      R"({"type":"field","inboundTag":["socks-in"],"network":"tcp","port":53,"outboundTag":"dns-out"},)"
      R"({"type":"field","domain":["domain:strategy.example"],"outboundTag":"block"},)"
      R"({"type":"field","domain":["domain:Mine.example"],"outboundTag":"direct"},)"
      R"({"type":"field","network":"tcp,udp","outboundTag":"proxy"}])");
}

TEST_F(TunnelDriverTest, CoreBesideTheExecutableIsChecked) {
  QDir().mkpath(dir_.filePath("bin"));
  const QString exe = dir_.filePath("bin/corvane");
  host_.script("startTunnel", FakeTunnelHost::Script{true, std::nullopt, [](FakeTunnelHost& h) {
                                                       h.report("connected");
                                                     }});
  // No core at all: the check passes and the host gets to say it is missing.
  EXPECT_TRUE(*connect()->value);

  // Larger than one read of the check, with an end that is no whole read.
  const QByteArray content = "pretend core" + QByteArray(3 * 1024 * 1024 + 7, 'x');
  QFile core(dir_.filePath("bin/xray"));
  ASSERT_TRUE(core.open(QIODevice::WriteOnly));
  core.write(content);
  // Closing flushes the file; the check hashes what is on disk.
  core.close();
  const QString digest =
      QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex());
  struct Case {
    QString expected;
    bool passes;
  };
  // The upper-case digest must pass too, so the comparison ignores the case of the hex digits.
  for (const Case& c : {Case{digest, true}, Case{digest.toUpper(), true},
                        Case{QString(64, '0'), false}, Case{QString(), false}}) {
    // Set before the driver is rebuilt, because the options take their copy of the digest at that
    // moment.
    expectedDigest_ = c.expected;
    recreateDriver(exe);
    auto task = connect();
    ASSERT_TRUE(task->done);
    if (c.passes) {
      EXPECT_TRUE(task->value && *task->value);
    } else {
      const auto e = errorOf(*task);
      ASSERT_TRUE(e);
      EXPECT_EQ(e->code(), "INTEGRITY_ERROR");
      EXPECT_EQ(e->message(),
                QStringLiteral("xray.exe 完整性校验失败，请重新安装或从官方渠道获取"));
    }
  }
}

// A host failure on stopTunnel is swallowed by the driver. The call count shows that the stop was
// really sent and not skipped.
TEST_F(TunnelDriverTest, DisconnectNeverFails) {
  host_.fail("stopTunnel", "IO_ERROR", "gone");
  EXPECT_NO_THROW(test::waitFor(driver_->disconnectV2Ray()));
  EXPECT_EQ(host_.count("stopTunnel"), 1);
}

}  // namespace

namespace {

// Uses EXPECT because ASSERT needs a function returning void. A file that cannot be opened is
// recorded as a failure and read as empty bytes, and the test runs on.
QByteArray dataFile(const QString& relative) {
  QFile f(QStringLiteral(CORVANE_TEST_DATA "/") + relative);
  EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << relative.toStdString();
  return f.readAll();
}

// A strategy directory written by an earlier version reaches the host as the very text that
// version sent, in both modes; reconnects reuse the joined rules, and a rule file changed on
// disk is read again by the next connect.
TEST_F(TunnelDriverTest, AStoredStrategyReachesTheHostByteForByteAndIsJoinedOnce) {
  const QString strategyDir = dir_.filePath("docs/rule_strategies");
  ASSERT_TRUE(QDir().mkpath(strategyDir));
  const QString id = QStringLiteral("1767225600000");
  // The rules file is named after the strategy's id, next to the index. The strategy service
  // already exists at this point, so the test relies on it reading the directory later than its
  // construction.
  for (const QString& name : {QStringLiteral("strategies_index.json"), id + ".json"}) {
    QFile f(strategyDir + '/' + name);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(dataFile("stored_strategy/" + name));
  }
  prefs_.setDnsMode("custom");
  prefs_.setCustomDns("8.8.8.8, udp://9.9.9.9:53");
  prefs_.setCustomRules(
      {{"1", "192.168.1.0/24", "direct", true}, {"2", "www.custom.example:443", "block", true}});
  host_.script("startTunnel", FakeTunnelHost::Script{true, std::nullopt, [](FakeTunnelHost& h) {
                                                       h.report("connected");
                                                     }});
  const QString link = QStringLiteral("trojan://pw@t.example:443#T");
  // Connects and returns the configuration as UTF-8 bytes. The start is the last call the host
  // received, so back() is the right one.
  const auto sentConfig = [&] {
    const auto task = connect(link);
    EXPECT_TRUE(task->done && task->value && *task->value);
    return host_.calls().back().arguments.value("config").toString().toUtf8();
  };

  // Holding the pointer keeps the joined rules alive. A rebuilt object could then not reuse the
  // same address, so equal pointers really mean the same object.
  std::shared_ptr<const JoinedStrategyRules> joined;
  for (const char* mode : {"global", "smart"}) {
    prefs_.setProxyMode(QString::fromLatin1(mode));
    const QByteArray expected = dataFile(QStringLiteral("stored_strategy/shaped-%1.txt").arg(mode));
    EXPECT_EQ(sentConfig(), expected) << mode;
    // Taken after the first connect of the mode and compared after the second, so a reconnect that
    // joined the rules again would show up as a different pointer.
    joined = test::waitFor(strategies_.activeStrategyRulesJoined());
    EXPECT_EQ(sentConfig(), expected) << mode << ", reconnecting";
    EXPECT_EQ(test::waitFor(strategies_.activeStrategyRulesJoined()), joined)
        << "the reconnect used the joined rules it had";
  }

  QFile file(strategyDir + '/' + id + ".json");
  // Replaces the stored rules behind the service's back, without going through any import.
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write(R"([{"type":"DOMAIN","pattern":"changed.example","action":"direct"}])");
  file.close();
  const auto config = nlohmann::ordered_json::parse(sentConfig().toStdString());
  // Index 6 fits smart mode, which the loop above ended in; another mode puts a different number
  // of rules in front of the strategy's.
  EXPECT_EQ(config["routing"]["rules"][6].dump(),
            R"({"type":"field","domain":["domain:changed.example"],"outboundTag":"direct"})");
}

}  // namespace
