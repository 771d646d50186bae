// The Linux tunnel host's parts that need no network port: the core output it keeps, its state
// file and owner lock, the KDE proxy file, the desktop detection, the kill-switch rules and the
// bounded helper program runs.

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "backend_double.h"
#include "core/services/xray_config_shaper.h"
#include "host_test_support.h"
#include "manual_clock.h"
#include "platform/linux/core_output_tail.h"
#include "platform/linux/host_state_file.h"
#include "platform/linux/host_waits.h"
#include "platform/linux/kill_switch.h"
#include "platform/linux/system_proxy.h"
#include "temp_env.h"

using namespace corvane;
using namespace corvane::test;

namespace {

using Json = nlohmann::ordered_json;

// --- core output ---------------------------------------------------------------------------

TEST(CoreOutputTailTest, CredentialsNeverSurviveIntoTheKeptLines) {
  // Holds two secrets for the tail to learn, a vless id and a trojan password. The password
  // contains punctuation, so masking cannot rely on word characters alone.
  const Json config = Json::parse(R"({
    "outbounds": [
      {"protocol": "vless", "settings": {"vnext": [{"address": "n.example", "port": 443,
        "users": [{"id": "my-user-id-7", "encryption": "none"}]}]}},
      {"protocol": "trojan", "settings": {"servers": [{"address": "t.example", "port": 443,
        "password": "pa55:word!"}]}}]})");
  CoreOutputTail tail;
  tail.setSecretsFrom(config);
  struct Case {
    const char* line;
    const char* secret;
  };
  // The first two secrets come from the configuration. The others are not in it and have to be
  // recognised by their form: a bare UUID, a quoted JSON field, key=value pairs and the user part
  // of a share link.
  const Case cases[] = {
      {"failed to parse ID > invalid UUID: my-user-id-7", "my-user-id-7"},
      {"trojan auth failed for pa55:word! from 1.2.3.4", "pa55:word!"},
      {"b831381d-6324-4d53-ad4f-8cda48b30811 rejected", "b831381d-6324-4d53-ad4f-8cda48b30811"},
      {R"(bad user {"password": "other-pass"})", "other-pass"},
      {"user id=abc123 password=letmein ok", "letmein"},
      {"user id=abc123 password=letmein ok", "abc123"},
      {"dialing trojan://tr0jan@t.example:443", "tr0jan"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // Drops the lines of the previous case but has to keep the secrets, which were set only once,
    // before the loop.
    tail.clear();
    tail.append(QByteArray(c.line) + '\n');
    ASSERT_EQ(tail.lines().size(), 1);
    EXPECT_FALSE(tail.lines().first().contains(QLatin1String(c.secret)))
        << tail.lines().first().toStdString();
    // Asking for the mask as well keeps a tail that simply emptied the line from passing.
    EXPECT_TRUE(tail.lines().first().contains(QLatin1String("***")));
  }
  // The parts that explain the failure stay readable.
  tail.clear();
  tail.append("main: failed to create server > invalid UUID: my-user-id-7\n");
  EXPECT_EQ(tail.lines().first(),
            QStringLiteral("main: failed to create server > invalid UUID: ***"));
}

TEST(CoreOutputTailTest, PartialLinesWaitForTheirEndAndTheSummaryPicksFailures) {
  CoreOutputTail tail;
  // The chunk stops inside "Reading config", so only the two finished lines may show. The next
  // chunk starts with "fig: stdin:" and has to be joined to the waiting part.
  tail.append("V2Ray 4.34.0 (user)\nA unified platform\n[Info] Reading con");
  EXPECT_EQ(tail.lines(), QStringList({"V2Ray 4.34.0 (user)", "A unified platform"}));
  tail.append("fig: stdin:\nmain: failed to read config files\n[Info] shutting down");
  // The last line has no newline and would stay pending. Flushing it makes five: two from the
  // first chunk, the joined line, the failure and "[Info] shutting down".
  tail.flush();
  EXPECT_EQ(tail.lines().size(), 5);
  EXPECT_EQ(tail.lines().at(2), QStringLiteral("[Info] Reading config: stdin:"));
  // The failure is chosen although an [Info] line follows it, so the summary is not just the
  // newest line.
  EXPECT_EQ(tail.summary(), QStringLiteral("main: failed to read config files"));

  CoreOutputTail quiet;
  quiet.append("one\ntwo\nthree\nfour\n");
  // With no failure among the lines, the summary falls back to the last ones, here two of four,
  // joined by " | ".
  EXPECT_EQ(quiet.summary(2), QStringLiteral("three | four"));
}

TEST(CoreOutputTailTest, KeepsOnlyTheLastLinesOfAChattyCore) {
  CoreOutputTail tail;
  // Sends 1000 lines to go past kMaxLines, so the equality below holds only if older lines are
  // dropped.
  for (int i = 0; i < 1000; ++i) tail.append(QByteArray("line ") + QByteArray::number(i) + '\n');
  tail.append(QByteArray(100000, 'x'));  // a line without end
  EXPECT_EQ(tail.lines().size(), CoreOutputTail::kMaxLines);
  // One character beyond the limit is allowed. Without some bound, a core that never ends its line
  // could grow the tail indefinitely.
  EXPECT_LE(tail.lines().last().size(), CoreOutputTail::kMaxLineLength + 1);
}

// --- state file ----------------------------------------------------------------------------

TEST(HostStateFileTest, RecordsWhatWasChangedAndForgetsItWhenNothingIsLeft) {
  QTemporaryDir dir;
  // The "state" directory does not exist yet: loading has to cope with that, and saving has to
  // create it.
  HostStateFile file(dir.filePath(QStringLiteral("state/tunnel_host_state.json")));
  EXPECT_TRUE(file.load().empty());

  HostState state;
  state.proxy =
      Json{{"desktop", "gnome"}, {"previous", {{"org.gnome.system.proxy mode", "'none'"}}}};
  state.killSwitch = true;
  ASSERT_TRUE(file.save(state));
  const HostState loaded = file.load();
  // Stops before the dereference below if the proxy part was not read back.
  ASSERT_TRUE(loaded.proxy);
  EXPECT_EQ(*loaded.proxy, *state.proxy);
  EXPECT_TRUE(loaded.killSwitch);
  // Only the user may read which settings they had.
  EXPECT_EQ(QFile::permissions(dir.filePath(QStringLiteral("state"))).toInt() & 0x0077, 0);

  // Saving an empty state succeeds by removing the file, so a later load finds nothing to restore.
  ASSERT_TRUE(file.save(HostState{}));
  EXPECT_FALSE(QFile::exists(file.path()));
}

TEST(HostStateFileTest, UnreadableFileCountsAsNothingRecorded) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("tunnel_host_state.json"));
  // The cases are a cut-off object, an array where an object is expected, fields of the wrong
  // type, and valid JSON nested 100000 levels deep.
  for (const QByteArray& text : {QByteArray("{\"proxy\": "), QByteArray("[1]"),
                                 QByteArray("{\"proxy\": 3, \"killSwitch\": \"yes\"}"),
                                 // Deep nesting under "proxy" would overflow the stack when copied.
                                 "{\"proxy\": {\"a\": " + QByteArray(100000, '[') +
                                     QByteArray(100000, ']') + "}}"}) {
    // Only the start of the text is traced, because the nested case is over 200000 bytes long.
    SCOPED_TRACE(text.left(60).toStdString());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text);
    // Closing writes out the buffered bytes; load() opens the file separately and could otherwise
    // see a short or empty one.
    f.close();
    EXPECT_TRUE(HostStateFile(path).load().empty());
  }
}

TEST(HostOwnerLockTest, OneHolderAtATimeInThisProcessAndInOthers) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("state/tunnel_host_state.lock"));
  HostOwnerLock first(path);
  HostOwnerLock second(path);
  ASSERT_EQ(first.tryAcquire(), HostOwnerLock::Outcome::Held);
  // Asking again while holding the lock is harmless and still answers Held.
  EXPECT_EQ(first.tryAcquire(), HostOwnerLock::Outcome::Held);
  // A second object is refused even within the same process, so two hosts in one program cannot
  // both own the state.
  EXPECT_EQ(second.tryAcquire(), HostOwnerLock::Outcome::HeldElsewhere);
  EXPECT_EQ(second.holderPid(), QCoreApplication::applicationPid());
  // With -n, flock fails at once instead of waiting, and exit code 0 means it got the lock and ran
  // "true". The two sides collide only if HostOwnerLock takes a flock(2) lock as well; on Linux a
  // local fcntl record lock would go unnoticed.
  auto otherProcessGetsIt = [&] {
    return QProcess::execute(QStringLiteral("flock"),
                             {QStringLiteral("-n"), path, QStringLiteral("true")}) == 0;
  };
  EXPECT_FALSE(otherProcessGetsIt());

  first.release();
  EXPECT_TRUE(otherProcessGetsIt());
  // Works because execute() waits for the flock program to end, which gives up its lock again.
  EXPECT_EQ(second.tryAcquire(), HostOwnerLock::Outcome::Held);

  // No directory can be created under /proc, so the lock file cannot exist. That has to differ
  // from HeldElsewhere, since there is no other holder to name.
  HostOwnerLock nowhere(QStringLiteral("/proc/corvane-none/tunnel_host_state.lock"));
  EXPECT_EQ(nowhere.tryAcquire(), HostOwnerLock::Outcome::Unavailable);
}

// --- KDE proxy file ------------------------------------------------------------------------

TEST(KdeProxyTextTest, EditsOneKeyAndLeavesEverythingElseAsItWas) {
  const QString group = QStringLiteral("Proxy Settings");
  // A value of nullopt asks for the key to be removed.
  struct Case {
    const char* name;
    const char* before;
    const char* key;
    std::optional<const char*> value;
    const char* after;
  };
  // Edits follow the file's layout: a replaced entry loses the spaces around its "=", a new key
  // goes before the blank line that ends its group, and a group left without entries goes together
  // with its header and the blank line before it. A ProxyType under [Other] is never touched.
  const Case cases[] = {
      {"empty file gets the group", "", "ProxyType", "1", "[Proxy Settings]\nProxyType=1\n"},
      {"group added after others", "[Other]\nProxyType=7\n", "ProxyType", "1",
       "[Other]\nProxyType=7\n\n[Proxy Settings]\nProxyType=1\n"},
      {"value replaced in its own group only",
       "[Other]\nProxyType=7\n[Proxy Settings]\nProxyType = 0\nNoProxyFor=localhost\n", "ProxyType",
       "1", "[Other]\nProxyType=7\n[Proxy Settings]\nProxyType=1\nNoProxyFor=localhost\n"},
      {"new key goes after the group's last entry",
       "[Proxy Settings]\nProxyType=0\n\n[Next]\na=b\n", "httpProxy", "http://127.0.0.1 10809",
       "[Proxy Settings]\nProxyType=0\nhttpProxy=http://127.0.0.1 10809\n\n[Next]\na=b\n"},
      {"removed key", "[Proxy Settings]\nProxyType=1\nhttpProxy=x\n", "httpProxy", std::nullopt,
       "[Proxy Settings]\nProxyType=1\n"},
      {"group emptied by us goes away", "[Other]\na=b\n\n[Proxy Settings]\nProxyType=1\n",
       "ProxyType", std::nullopt, "[Other]\na=b\n"},
      {"removing an absent key changes nothing", "[Other]\na=b\n", "ProxyType", std::nullopt,
       "[Other]\na=b\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<QString> value;
    if (c.value) value = QString::fromUtf8(*c.value);
    EXPECT_EQ(KdeProxy::withValue(QString::fromUtf8(c.before), group, QLatin1String(c.key), value),
              QString::fromUtf8(c.after));
  }
  // The answer is 2 and not 7: the same key in [Other] is passed over, and the spaces around key
  // and value are trimmed.
  EXPECT_EQ(KdeProxy::readValue(QStringLiteral("[Other]\nProxyType=7\n[Proxy Settings]\n"
                                               " ProxyType = 2 \n"),
                                group, QStringLiteral("ProxyType")),
            QStringLiteral("2"));
  // A key that exists only in another group counts as absent.
  EXPECT_FALSE(KdeProxy::readValue(QStringLiteral("[Other]\nProxyType=7\n"), group,
                                   QStringLiteral("ProxyType")));
}

class KdeProxyTest : public ::testing::Test {
 protected:
  QString read() {
    QFile f(dir_.filePath(QStringLiteral("kioslaverc")));
    // A missing file and an empty one both read as an empty string, so callers cannot tell them
    // apart here.
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
  }
  void write(const QByteArray& text) {
    // The file closes at the end of this function, which puts the text on disk before KdeProxy
    // reads it. A failed assertion leaves only this helper, not the calling test.
    QFile f(dir_.filePath(QStringLiteral("kioslaverc")));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
  }
  ManualClock clock_;
  QObject context_;
  QTemporaryDir dir_;
  // Declared last because it is built from the clock, context and directory above and has to be
  // destroyed before them.
  KdeProxy proxy_{clock_, &context_, dir_.path(), QString()};
};

TEST_F(KdeProxyTest, PointsKioAtTheTunnelAndPutsTheFileBackExactly) {
  // Covers a file with proxy settings of its own, one without the proxy group, and an empty one.
  const std::vector<QByteArray> originals{
      "[$Version]\nupdate_info=kioslave.upd:esu\n\n[Proxy Settings]\nProxyType=2\n"
      "Proxy Config Script=http://wpad.corp.example/wpad.dat\nhttpProxy=http://corp 3128\n"
      "\n[Cache]\nsize=10\n",
      "[Cache]\nsize=10\n",
      "",
  };
  for (const QByteArray& original : originals) {
    SCOPED_TRACE(original.toStdString());
    write(original);
    // The snapshot has to come before apply(), which overwrites the very values it records.
    const Json previous = test::waitFor(proxy_.snapshot());
    test::waitFor(proxy_.apply(ProxyEndpoints{}));
    const QString applied = read();
    const QString group = QStringLiteral("Proxy Settings");
    EXPECT_EQ(KdeProxy::readValue(applied, group, QStringLiteral("ProxyType")),
              QStringLiteral("1"));
    // KDE separates host and port with a space instead of a colon.
    EXPECT_EQ(KdeProxy::readValue(applied, group, QStringLiteral("httpProxy")),
              QStringLiteral("http://127.0.0.1 10809"));
    EXPECT_EQ(KdeProxy::readValue(applied, group, QStringLiteral("httpsProxy")),
              QStringLiteral("http://127.0.0.1 10809"));
    EXPECT_EQ(KdeProxy::readValue(applied, group, QStringLiteral("socksProxy")),
              QStringLiteral("socks://127.0.0.1 1080"));
    // The unrelated group has to survive the edit; the empty original has no such group, so
    // nothing is expected there.
    EXPECT_EQ(KdeProxy::readValue(applied, QStringLiteral("Cache"), QStringLiteral("size")),
              original.isEmpty() ? std::nullopt : std::optional<QString>(QStringLiteral("10")));

    test::waitFor(proxy_.restore(previous));
    // Compares the whole text, so old values have to return in place and keys or groups added by
    // apply() have to vanish without leaving a blank line.
    EXPECT_EQ(read(), QString::fromUtf8(original));
  }
}

// --- desktop detection ---------------------------------------------------------------------

TEST(DetectDesktopTest, GnomeLikeAndKdeSessionsHaveASystemProxy) {
  // The desktop variable may be a colon-separated list, as in "ubuntu:GNOME". Cinnamon and MATE
  // count as Gnome, and the two session variables decide when they are the only ones set.
  const std::vector<std::tuple<const char*, const char*, DesktopKind>> cases{
      {"XDG_CURRENT_DESKTOP", "GNOME", DesktopKind::Gnome},
      {"XDG_CURRENT_DESKTOP", "ubuntu:GNOME", DesktopKind::Gnome},
      {"XDG_CURRENT_DESKTOP", "X-Cinnamon", DesktopKind::Gnome},
      {"XDG_CURRENT_DESKTOP", "Budgie:GNOME", DesktopKind::Gnome},
      {"XDG_CURRENT_DESKTOP", "MATE", DesktopKind::Gnome},
      {"XDG_CURRENT_DESKTOP", "KDE", DesktopKind::Kde},
      {"KDE_FULL_SESSION", "true", DesktopKind::Kde},
      {"DESKTOP_SESSION", "gnome-xorg", DesktopKind::Gnome},
      {"XDG_CURRENT_DESKTOP", "XFCE", DesktopKind::None},
      {"XDG_CURRENT_DESKTOP", "sway", DesktopKind::None},
      {"XDG_CURRENT_DESKTOP", "", DesktopKind::None},
  };
  for (const auto& [name, value, expected] : cases) {
    SCOPED_TRACE(std::string(name) + "=" + value);
    // Starts empty rather than from the system environment, so the session running the tests
    // cannot influence the result.
    QProcessEnvironment env;
    env.insert(QLatin1String(name), QLatin1String(value));
    EXPECT_EQ(detectDesktop(env), expected);
  }
}

// --- kill-switch rules ---------------------------------------------------------------------

TEST(KillSwitchRulesTest, NodeServerComesFromTheProxyOutboundOfAShapedConfiguration) {
  // The brackets around an IPv6 address are dropped, and the vmess port, a string in the link, has
  // to come out as the number 10086.
  const std::vector<std::pair<QString, NodeServer>> cases{
      {"vless://b831381d-6324-4d53-ad4f-8cda48b30811@203.0.113.7:8443?security=tls#n",
       {"203.0.113.7", 8443}},
      {"trojan://secret@node.example.com:443#n", {"node.example.com", 443}},
      {"trojan://secret@[2001:db8::7]:443#n", {"2001:db8::7", 443}},
      {QStringLiteral("vmess://") +
           QByteArray(
               R"({"v":"2","add":"198.51.100.4","port":"10086","id":"b831381d-6324-4d53-ad4f-8cda48b30811","aid":"0","net":"ws"})")
               .toBase64(),
       {"198.51.100.4", 10086}},
  };
  for (const auto& [link, expected] : cases) {
    SCOPED_TRACE(link.toStdString());
    // Both modes have to give exactly one server, whatever else the shaped configuration contains.
    for (const char* mode : {"global", "smart"}) {
      ShapingSettings settings;
      settings.proxyMode = QLatin1String(mode);
      const Json config = Json::parse(XrayConfigShaper::shapeLink(link, settings).toStdString());
      EXPECT_EQ(KillSwitch::nodeServers(config), std::vector<NodeServer>{expected});
    }
  }
}

TEST(KillSwitchRulesTest, RulesOpenOnlyLoopbackTheNodeAndNameServers) {
  // The expected script declares the table before deleting it, because nft rejects deletion of a
  // missing table and would then apply nothing. Declared first, the deletion works whether or not
  // a table was there.
  const QString rules = KillSwitch::ruleset({{QHostAddress(QStringLiteral("203.0.113.7")), 8443},
                                             {QHostAddress(QStringLiteral("2001:db8::7")), 443}},
                                            {QHostAddress(QStringLiteral("192.0.2.53"))});
  // Replaces a table left from before in one transaction.
  EXPECT_TRUE(rules.startsWith(
      QStringLiteral("table inet corvane_killswitch {\n}\ndelete table inet corvane_killswitch\n"
                     "table inet corvane_killswitch {\n")));
  // Comparing the complete list of accept lines, in order, means that any extra opening fails the
  // test. Outgoing traffic passes on "ct direction reply" rather than "established", so
  // connections this machine opened earlier do not slip through, while answers to incoming ones
  // still leave.
  QStringList accepts;
  for (const QString& line : rules.split('\n')) {
    if (line.trimmed().endsWith(QLatin1String(" accept"))) accepts << line.trimmed();
  }
  EXPECT_EQ(accepts,
            QStringList({
                "ip daddr 127.0.0.0/8 accept",
                "ip6 daddr ::1 accept",
                "ct direction reply accept",
                "icmpv6 type { nd-neighbor-solicit, nd-neighbor-advert, nd-router-solicit } accept",
                "ip daddr 203.0.113.7 meta l4proto { tcp, udp } th dport 8443 accept",
                "ip6 daddr 2001:db8::7 meta l4proto { tcp, udp } th dport 443 accept",
                "ip daddr 192.0.2.53 meta l4proto { tcp, udp } th dport 53 accept",
                "iifname \"lo\" accept",
                "ct state established,related accept",
                "icmpv6 type { nd-neighbor-solicit, nd-neighbor-advert, nd-router-advert } accept",
            }));
  // A chain policy applies to whatever no rule matched, so each of the three chains drops by
  // default.
  EXPECT_EQ(rules.count(QStringLiteral("policy drop;")), 3);
}

TEST(KillSwitchRulesTest, NameServersAreReadFromResolvConfWithoutLoopbackOnes) {
  const auto servers = KillSwitch::nameServersFrom(QStringLiteral(
      "# generated\nnameserver 127.0.0.53\nnameserver 192.0.2.53\n  nameserver fe80::1%eth0\n"
      "nameserver ::1\noptions edns0\nnameserver 192.0.2.53\nsearch lan\n"));
  EXPECT_EQ(servers, (std::vector<QHostAddress>{QHostAddress(QStringLiteral("192.0.2.53")),
                                                QHostAddress(QStringLiteral("fe80::1"))}));
}

TEST(KillSwitchRulesTest, NameServersAreOpenedOnlyForANodeGivenByName) {
  QTemporaryDir dir;
  // The system's name servers, from a resolver file of the test's own.
  const QString resolvConf = dir.filePath(QStringLiteral("resolv.conf"));
  {
    QFile f(resolvConf);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("nameserver 127.0.0.53\nnameserver 192.0.2.53\n");
  }
  // A stand-in nft that keeps the script it is fed.
  const QString saved = dir.filePath(QStringLiteral("applied.nft"));
  // The script stores its standard input, so the test needs neither root rights nor a real
  // firewall.
  const QString nft = writeScript(dir.filePath(QStringLiteral("nft")),
                                  QStringLiteral("#!/bin/sh\ncat > '%1'\n").arg(saved).toUtf8());
  const QString nameServerRule =
      QStringLiteral("ip daddr 192.0.2.53 meta l4proto { tcp, udp } th dport 53 accept");
  struct Case {
    const char* link;
    bool namedNode;
  };
  for (const Case& c :
       {Case{"trojan://pw@localhost:443", true}, Case{"trojan://pw@127.0.0.1:443", false}}) {
    SCOPED_TRACE(c.link);
    // Without this, the second round could read the script saved by the first and pass or fail on
    // old rules.
    QFile::remove(saved);
    ManualClock clock;
    QObject context;
    KillSwitch killSwitch(clock, &context, nft, {resolvConf});
    ShapingSettings settings;
    settings.proxyMode = QStringLiteral("global");
    const Json config =
        Json::parse(XrayConfigShaper::shapeLink(QLatin1String(c.link), settings).toStdString());
    test::waitFor(killSwitch.apply(config));

    QFile applied(saved);
    ASSERT_TRUE(applied.open(QIODevice::ReadOnly));
    const QString rules = QString::fromUtf8(applied.readAll());
    EXPECT_TRUE(rules.contains(
        QStringLiteral("ip daddr 127.0.0.1 meta l4proto { tcp, udp } th dport 443 accept")))
        << rules.toStdString();
    // The core looks the name up again itself, over the system's name servers (TCP and UDP).
    EXPECT_EQ(rules.contains(nameServerRule), c.namedNode) << rules.toStdString();
    EXPECT_FALSE(rules.contains(QStringLiteral("127.0.0.53"))) << "loopback is open anyway";
  }
}

// --- helper programs -----------------------------------------------------------------------

TEST(RunProgramTest, HelperThatHangsIsKilledWhenTheClockSaysSo) {
  ManualClock clock;
  QObject context;
  // Starts the run without waiting for it. Its limit of 5000 ms is counted on the manual clock, so
  // real time alone cannot end it.
  auto run = startTask(
      runProgram(clock, &context, QStringLiteral("sleep"), {QStringLiteral("600")}, {}, 5000));
  // The condition is never true, so this just keeps the event loop turning for 300 ms, in which
  // the helper can start.
  spinUntil([] { return false; }, 300);
  EXPECT_FALSE(run->done);
  clock.advance(5000);
  // The kill and the exit notice are real process events, so this wait runs on real time again.
  ASSERT_TRUE(spinUntil([&] { return run->done; }, 5000));
  ASSERT_TRUE(run->value);
  EXPECT_TRUE(run->value->timedOut);
  EXPECT_FALSE(run->value->ok());
  // The killed helper is released once it has ended, not left to its parent object.
  EXPECT_TRUE(spinUntil([&] { return context.findChildren<QProcess*>().isEmpty(); }, 5000));
}

TEST(RunProgramTest, InputArrivesOnStandardInputAndOutputsAreKeptApart) {
  ManualClock clock;
  QObject context;
  // cat returns only at end of input, so the run finishes only if standard input is closed after
  // the text is written. The exit code 3 shows that a failing helper still delivers both outputs.
  const ProgramResult r = test::waitFor(runProgram(
      clock, &context, QStringLiteral("sh"),
      {QStringLiteral("-c"), QStringLiteral("cat; echo oops >&2; exit 3")}, "fed on stdin"));
  EXPECT_TRUE(r.started);
  EXPECT_EQ(r.exitCode, 3);
  EXPECT_EQ(r.out, QByteArray("fed on stdin"));
  EXPECT_EQ(r.err, QByteArray("oops\n"));

  // A program that cannot be started gives a result with started false; the wait neither throws
  // nor hangs.
  const ProgramResult missing =
      test::waitFor(runProgram(clock, &context, QStringLiteral("/nonexistent/program"), {}));
  EXPECT_FALSE(missing.started);
}

}  // namespace
