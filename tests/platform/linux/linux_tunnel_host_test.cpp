// The Linux tunnel host against real peers: the proxy core as client and as node server, local
// HTTP and TLS servers, gsettings on a private keyfile backend, and nftables inside a network
// namespace made for the test. Every case uses the core's fixed local ports, so the binary runs
// its cases one at a time.

#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QUuid>

#include <csignal>

#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "backend_double.h"
#include "core/services/xray_config_shaper.h"
#include "core/time/system_clock.h"
#include "host_test_support.h"
#include "manual_clock.h"
#include "platform/linux/host_state_file.h"
#include "temp_env.h"

using namespace corvane;
using namespace corvane::test;

namespace {

using Json = nlohmann::ordered_json;

// The shaped text goes as it is into startArguments(); cases that need the rule mode call
// XrayConfigShaper themselves.
QString shapeGlobal(const QString& link) {
  ShapingSettings settings;
  settings.proxyMode = QStringLiteral("global");
  return XrayConfigShaper::shapeLink(link, settings);
}

// Runs the real gsettings for both "get" and "set". The process inherits this program's
// environment, so the fixture's keyfile backend and private home decide what it reads and writes.
// The exit code is not looked at: a call that prints nothing on standard output gives an empty
// string.
QString gsettings(const QStringList& args) {
  QProcess p;
  p.start(QStringLiteral("gsettings"), args);
  p.waitForFinished(10000);
  return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// Everything the host changes in GNOME's proxy settings, as gsettings prints it.
QStringList gnomeProxyValues() {
  // Each entry has the form "schema key=value", and the order is fixed because the lists are
  // compared as a whole, entry by entry.
  QStringList values;
  for (const auto& [schema, key] :
       std::vector<std::pair<QString, QString>>{{"org.gnome.system.proxy", "mode"},
                                                {"org.gnome.system.proxy.http", "host"},
                                                {"org.gnome.system.proxy.http", "port"},
                                                {"org.gnome.system.proxy.https", "host"},
                                                {"org.gnome.system.proxy.https", "port"},
                                                {"org.gnome.system.proxy.socks", "host"},
                                                {"org.gnome.system.proxy.socks", "port"}}) {
    // gsettings prints text in single quotes and numbers bare, so an entry reads
    // "org.gnome.system.proxy mode='auto'" or "org.gnome.system.proxy.http port=3128".
    values << schema + ' ' + key + '=' + gsettings({QStringLiteral("get"), schema, key});
  }
  return values;
}

// What gnomeProxyValues() gives while a tunnel is up, in the same order as its table. HTTP and
// HTTPS share the port 10809, SOCKS has 1080. A key added to one list has to be added to the
// other.
const QStringList kTunnelProxyValues{
    "org.gnome.system.proxy mode='manual'",    "org.gnome.system.proxy.http host='127.0.0.1'",
    "org.gnome.system.proxy.http port=10809",  "org.gnome.system.proxy.https host='127.0.0.1'",
    "org.gnome.system.proxy.https port=10809", "org.gnome.system.proxy.socks host='127.0.0.1'",
    "org.gnome.system.proxy.socks port=1080"};

// The user's own proxy settings before a tunnel: something to get back exactly.
void setUsersOwnGnomeProxy() {
  // The mode and both ports differ from the tunnel's values, so a proxy that was not put back
  // shows up. The https keys are left unset here: for them the values to get back are whatever
  // gnomeProxyValues() read before the start.
  gsettings({"set", "org.gnome.system.proxy", "mode", "auto"});
  gsettings({"set", "org.gnome.system.proxy.http", "host", "proxy.corp.example"});
  gsettings({"set", "org.gnome.system.proxy.http", "port", "3128"});
  gsettings({"set", "org.gnome.system.proxy.socks", "host", "socks.corp.example"});
  gsettings({"set", "org.gnome.system.proxy.socks", "port", "1081"});
}

// A configuration the core accepts: the HTTP inbound and a node that is never dialled.
QString minimalConfig() {
  return QStringLiteral(
      R"({"inbounds":[{"listen":"127.0.0.1","port":10809,"protocol":"http","settings":{}}],)"
      R"("outbounds":[{"protocol":"vless","tag":"proxy","settings":{"vnext":[{"address":)"
      R"("127.0.0.1","port":9,"users":[{"id":"b831381d-6324-4d53-ad4f-8cda48b30811",)"
      R"("encryption":"none"}]}]}},{"protocol":"freedom","tag":"direct"}]})");
}

// A tunnel host in a process of its own (tunnel_host_child): GNOME proxy, the given core and
// state directory, and with `nft` the kill switch through that stand-in.
class ChildHost {
 public:
  // The child takes its core and state directory as arguments and its configuration on standard
  // input. If it cannot be started the constructor just returns, and waitConnected() then answers
  // false because the process is not running.
  ChildHost(const QString& core, const QString& stateDir, const QString& nft = QString()) {
    QStringList args{core, stateDir};
    if (!nft.isEmpty()) args << nft;
    // The child inherits the environment, so its proxy changes land in the same private keyfile
    // that gnomeProxyValues() reads.
    process_.start(QStringLiteral(CORVANE_BIN_DIR "/tunnel_host_child"), args);
    if (!process_.waitForStarted(10000)) return;
    process_.write(minimalConfig().toUtf8());
    // Gives the child the end of its input; without it a reader that waits for the whole
    // configuration would wait on.
    process_.closeWriteChannel();
  }
  // Covers a case that leaves early on a failed assertion: no child or tunnel stays behind to hold
  // port 10809 for the next case.
  ~ChildHost() { kill(); }

  // Waits for its tunnel to come up; false when the child ended first.
  bool waitConnected() {
    // Output is gathered in output_ across reads, so a line that arrives in two pieces is still
    // found. Looking at the process state as well ends the wait early when the child gives up.
    spinUntil([&] {
      output_ += process_.readAllStandardOutput();
      return output_.contains("status connected") || process_.state() == QProcess::NotRunning;
    });
    // Decided by the output, not by why the wait ended: a time-out and an ended child both give
    // false.
    return output_.contains("status connected");
  }
  // Reads the number after "started " (8 characters) up to the end of the line: "started 4242\n"
  // gives 4242. Only waitConnected() fills output_, so call that first.
  qint64 corePid() const {
    return output_.mid(output_.indexOf("started ") + 8).split('\n').first().toLongLong();
  }
  bool running() const { return process_.state() == QProcess::Running; }
  const QByteArray& output() const { return output_; }
  // Ends it the hard way: nothing of it runs to undo what it changed.
  void kill() {
    // Lets a case call this and the destructor call it again. It is also needed for the signal
    // below: processId() is 0 for an ended process, and kill() with 0 would signal the test's own
    // process group.
    if (process_.state() == QProcess::NotRunning) return;
    ::kill(static_cast<pid_t>(process_.processId()), SIGKILL);
    // Waits until the child has ended and been reaped, so whoever checks next finds the host gone
    // and not a zombie.
    process_.waitForFinished(10000);
  }

 private:
  QProcess process_;
  // All standard output read so far; corePid() and the failure messages draw on it.
  QByteArray output_;
};

// Gives each case its own home, state directory and GNOME settings, and a host that changes
// nothing on the desktop or in the firewall unless the case asks for it. Cases take options(),
// alter what they test and hand the result to a HostUnderTest on stateDir().
class LinuxTunnelHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    core_ = builtCorePath();
    if (core_.isEmpty()) {
      GTEST_SKIP() << "no core beside the test programs (configure with v2ray installed)";
    }
    ASSERT_TRUE(dir_.isValid());
    // Something else on the port would be taken for our core by the readiness check.
    ASSERT_FALSE(tcpConnects(QHostAddress(QHostAddress::LocalHost), 10809, 500))
        << "127.0.0.1:10809 is already in use";
  }

  // The defaults for all cases: no desktop proxy, no KDE program, and an nft path at which the
  // fixture puts nothing. Cases that test one of these replace that field in their copy.
  LinuxTunnelHostOptions options() const {
    LinuxTunnelHostOptions o;
    o.desktopProxy = DesktopProxyChoice::None;
    // Never the machine's own firewall: cases that want nft say so.
    o.nftProgram = dir_.filePath(QStringLiteral("no-nft"));
    o.kdeNotifyProgram.clear();
    return o;
  }
  // The fixture makes only dir_, not this directory. Two hosts given the same path share their
  // record of changes, which the repair cases rely on.
  QString stateDir() const { return dir_.filePath(QStringLiteral("state")); }
  // The file exists while changes to the system are on record, so the cases use its absence as the
  // sign that everything was undone.
  QString stateFile() const {
    return stateDir() + '/' + QLatin1String(LinuxTunnelHost::kStateFileName);
  }

  // A stand-in core: a shell script that takes the configuration on standard input and then
  // waits. `extra` runs first.
  QString fakeCore(const QByteArray& extra = {}) {
    // Scripts are numbered (fake-core-1, fake-core-2), so a later call does not overwrite one
    // still in use. cat returns once the host closes the input. exec lets sleep take over the
    // shell's process id, so corePid() names the process that gets the signals, and a signal
    // ignored in `extra` stays ignored in it.
    return writeScript(dir_.filePath(QStringLiteral("fake-core-%1").arg(++scripts_)),
                       "#!/bin/sh\n" + extra + "cat >/dev/null\nexec sleep 600\n");
  }

  TempEnv env_;  // private HOME and XDG directories: the desktop settings are the test's own
  // The keyfile backend stores settings in a file below the configuration directory, so it depends
  // on env_ having moved that directory. Members are destroyed in reverse order, which puts the
  // backend back before the home.
  ScopedEnv gsettingsBackend_{"GSETTINGS_BACKEND", "keyfile"};
  // A null value unsets the variable, so the desktop the tests run on has no say in
  // DesktopProxyChoice::Auto. Cases that test Auto set their own value in a local ScopedEnv, which
  // is undone before this one.
  ScopedEnv desktop_{"XDG_CURRENT_DESKTOP", QByteArray()};
  QTemporaryDir dir_;
  SystemClock clock_;
  QString core_;
  // Number of the last script fakeCore() wrote; 0 before the first.
  int scripts_ = 0;
};

// --- the real core end to end --------------------------------------------------------------

struct EndToEndCase {
  // Becomes the last part of the test's name, so it must be unique among the cases and made of
  // letters, digits and underscores.
  const char* name;
  NodeProtocol protocol;
};
// GoogleTest finds this through the argument's namespace and prints the case by name; without it a
// failure would show the raw bytes of the struct.
void PrintTo(const EndToEndCase& c, std::ostream* os) {
  *os << c.name;
}

// Runs the same round trip once for each node protocol. The certificate is made once and shared by
// the cases, while home, state directory and node are new in each.
class TunnelEndToEndTest : public LinuxTunnelHostTest,
                           public ::testing::WithParamInterface<EndToEndCase> {
 protected:
  // An assertion belongs to a case, so a failure to make the certificate is only kept here, as an
  // empty pem_, and checked at the start of the test body.
  static void SetUpTestSuite() {
    certDir_ = new QTemporaryDir;
    pem_ = makeCertificate(certDir_->path());
  }
  static void TearDownTestSuite() {
    // Deleting the QTemporaryDir removes the directory and the certificate in it, so it has to
    // wait until the last case is over.
    delete certDir_;
    certDir_ = nullptr;
  }
  // Static because the suite's hooks run without a fixture object.
  static inline QTemporaryDir* certDir_ = nullptr;
  static inline std::optional<PemFiles> pem_;
};

TEST_P(TunnelEndToEndTest, CarriesTrafficThroughTheNodeUntilStopped) {
  ASSERT_TRUE(pem_) << "openssl could not make a certificate";
  BackendDouble web;
  ASSERT_TRUE(web.start());
  // The fresh UUID makes the answer unique to this run, so a match proves that the page came from
  // this web server and not from anything left on the port.
  const QByteArray body = "through the tunnel " + QUuid::createUuid().toByteArray();
  web.on("GET", QStringLiteral("/page"), ScriptedReply::text(200, body));
  const QUrl page(web.baseUrl() + QStringLiteral("/page"));
  // The certificate is passed whatever the protocol, which keeps the test body the same for all
  // parameters; cases elsewhere start a VmessWs node with an empty one.
  CoreNodeServer node(core_, GetParam().protocol, QHostAddress(QHostAddress::LocalHost), *pem_);
  ASSERT_TRUE(node.start()) << node.output().toStdString();

  HostUnderTest h(clock_, core_, stateDir(), options());
  EXPECT_EQ(h.call(QStringLiteral("initialize")), QVariant(true));
  EXPECT_EQ(h.call(QStringLiteral("requestPermission")), QVariant(true));
  EXPECT_EQ(h.call(QStringLiteral("startTunnel"), h.startArguments(shapeGlobal(node.shareLink()))),
            QVariant(true));
  ASSERT_TRUE(h.waitForState(QStringLiteral("connected"))) << h.states().join(',').toStdString();
  // The whole list is compared: a repeated or additional report fails here just as a missing one
  // does.
  EXPECT_EQ(h.states(), QStringList({"switching", "connected"}));

  // Both local inbounds are tried, since the shaped configuration opens HTTP on 10809 and SOCKS on
  // 1080.
  EXPECT_EQ(fetchThroughProxy(page, QNetworkProxy::HttpProxy, 10809), body);
  EXPECT_EQ(fetchThroughProxy(page, QNetworkProxy::Socks5Proxy, 1080), body);

  // Taken while the core runs, as the host reports 0 once it has none. The check above zero keeps
  // processAlive() below from passing on a number that names no core.
  const qint64 pid = h.host().corePid();
  ASSERT_GT(pid, 0);
  h.call(QStringLiteral("stopTunnel"));
  // The report is in before the call returns, so it cannot meet the next start.
  EXPECT_EQ(h.states().last(), QStringLiteral("disconnected"));
  // Checked without waiting: when stopTunnel answers, the core has already ended.
  EXPECT_FALSE(processAlive(pid));
  EXPECT_FALSE(fetchThroughProxy(page, QNetworkProxy::HttpProxy, 10809, 3000));
}

// The last argument turns the case name into the test's suffix, for example
// "CarriesTrafficThroughTheNodeUntilStopped/VmessOverWebSocket".
INSTANTIATE_TEST_SUITE_P(Protocols, TunnelEndToEndTest,
                         ::testing::Values(EndToEndCase{"VmessOverWebSocket",
                                                        NodeProtocol::VmessWs},
                                           EndToEndCase{"VlessOverTls", NodeProtocol::VlessTcpTls},
                                           EndToEndCase{"TrojanOverTls", NodeProtocol::TrojanTls}),
                         [](const auto& info) { return std::string(info.param.name); });

// The rule mode names site and IP lists (geosite:category-ads-all, geoip:cn, ...). The core
// finds them beside itself, the build's own small ones here, whatever asset directory the
// environment names; a list it cannot load would end it at once.
TEST_F(LinuxTunnelHostTest, RuleModeConfigurationRunsOnTheListsBesideTheCore) {
  BackendDouble web;
  ASSERT_TRUE(web.start());
  const QByteArray body = "rule mode " + QUuid::createUuid().toByteArray();
  web.on("GET", QStringLiteral("/page"), ScriptedReply::text(200, body));
  CoreNodeServer node(core_, NodeProtocol::VmessWs, QHostAddress(QHostAddress::LocalHost), {});
  ASSERT_TRUE(node.start()) << node.output().toStdString();
  // An empty directory, named by both asset variables below. A core that followed either of them
  // would find no lists there.
  QTemporaryDir elsewhere;
  ScopedEnv v2rayAssets("V2RAY_LOCATION_ASSET", elsewhere.path().toUtf8());
  ScopedEnv xrayAssets("XRAY_LOCATION_ASSET", elsewhere.path().toUtf8());

  ShapingSettings settings;
  // "smart" is the value that stands for the rule mode in the settings.
  settings.proxyMode = QStringLiteral("smart");
  const QString config = XrayConfigShaper::shapeLink(node.shareLink(), settings);
  // Guards the case itself: with no list named in the configuration, a running core would prove
  // nothing about finding them.
  ASSERT_TRUE(config.contains(QStringLiteral("geosite:category-ads-all")));
  HostUnderTest h(clock_, core_, stateDir(), options());
  EXPECT_EQ(h.call(QStringLiteral("startTunnel"), h.startArguments(config)), QVariant(true));
  ASSERT_TRUE(h.waitForState(QStringLiteral("connected"))) << h.states().join(',').toStdString();
  EXPECT_EQ(fetchThroughProxy(QUrl(web.baseUrl() + QStringLiteral("/page")),
                              QNetworkProxy::HttpProxy, 10809),
            body);
  // Still up: the core did not end on a list it could not load.
  EXPECT_GT(h.host().corePid(), 0);
  // No "error" has followed "connected", even after traffic went through.
  EXPECT_EQ(h.states(), QStringList({"switching", "connected"}));
  h.call(QStringLiteral("stopTunnel"));
}

TEST_F(LinuxTunnelHostTest, CoreKilledFromOutsideIsReportedWithACode) {
  CoreNodeServer node(core_, NodeProtocol::VmessWs, QHostAddress(QHostAddress::LocalHost), {});
  ASSERT_TRUE(node.start());
  HostUnderTest h(clock_, core_, stateDir(), options());
  h.call(QStringLiteral("startTunnel"), h.startArguments(shapeGlobal(node.shareLink())));
  ASSERT_TRUE(h.waitForState(QStringLiteral("connected")));
  // Reports from this index on came after the kill, so the wait below cannot be satisfied by an
  // earlier one.
  const size_t seen = h.reports().size();

  // The signal goes to the core directly, past the host, so the host has to notice the end by
  // itself.
  ASSERT_EQ(::kill(static_cast<pid_t>(h.host().corePid()), SIGKILL), 0);

  const auto error = h.waitForState(QStringLiteral("error"), 10000, seen);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->value(QStringLiteral("code")).toString(), QStringLiteral("PROCESS_ERROR"));
  EXPECT_FALSE(error->value(QStringLiteral("message")).toString().isEmpty());
  // The dead core is forgotten by the time the error is reported, so nobody goes on to use its
  // process id.
  EXPECT_EQ(h.host().corePid(), 0);
  // The client stops the tunnel after such a report; that still goes through.
  h.call(QStringLiteral("stopTunnel"));
  EXPECT_EQ(h.states().last(), QStringLiteral("disconnected"));
}

// The id is 8 + 12 = 20 characters long, which keeps it clear of the two lengths named below. Its
// random part makes sure that a match in the message can only be this id.
TEST_F(LinuxTunnelHostTest, ConfigurationTheCoreRejectsEndsInAnErrorWithoutItsCredentials) {
  // The core quotes a malformed user id in its error; it must not reach the report.
  // Not 32 or 36 characters long, so the core reads it as a text id and prints it.
  const QString secret =
      QStringLiteral("hunter2-") + QUuid::createUuid().toString(QUuid::Id128).left(12);
  // Json::array is spelled out because nlohmann reads a brace list made up of key and value pairs
  // as an object, while the core expects lists in these places.
  const Json config = {
      {"inbounds", Json::array({{{"listen", "127.0.0.1"}, {"port", 10809}, {"protocol", "http"}}})},
      {"outbounds",
       Json::array(
           {{{"protocol", "vmess"},
             {"settings",
              {{"vnext",
                Json::array({{{"address", "127.0.0.1"},
                              {"port", 1},
                              {"users", Json::array({{{"id", secret.toStdString()}}})}}})}}}}})}};
  HostUnderTest h(clock_, core_, stateDir(), options());
  // The start answers true although the configuration is bad: the answer says that the core was
  // launched, and its verdict on the text comes later as a report.
  EXPECT_EQ(h.call(QStringLiteral("startTunnel"),
                   h.startArguments(QString::fromStdString(config.dump()))),
            QVariant(true));

  const auto error = h.waitForState(QStringLiteral("error"));
  ASSERT_TRUE(error) << h.states().join(',').toStdString();
  EXPECT_EQ(error->value(QStringLiteral("code")).toString(), QStringLiteral("PROCESS_ERROR"));
  const QString message = error->value(QStringLiteral("message")).toString();
  // The host keeps the core's reason and masks only the id, so the message still tells what is
  // wrong.
  EXPECT_TRUE(message.contains(QStringLiteral("invalid UUID: ***"))) << message.toStdString();
  EXPECT_FALSE(message.contains(secret)) << message.toStdString();
  EXPECT_FALSE(h.states().contains(QStringLiteral("connected")));
  h.call(QStringLiteral("stopTunnel"));
}

TEST_F(LinuxTunnelHostTest, StartArgumentsThatAreNoConfigurationObjectAreRefused) {
  // One entry for each way the arguments can be wrong: missing, of the wrong type, not parsable,
  // parsable but no object, and a good configuration with a bad flag. The first member is a label
  // for the failure trace.
  const std::vector<std::pair<const char*, QVariantMap>> cases{
      {"no config", {{"remark", "n"}, {"killSwitch", false}}},
      {"config is no text", {{"config", 42}}},
      {"config is no JSON", {{"config", "not json {"}}},
      {"config is a JSON array", {{"config", "[1, 2]"}}},
      {"kill switch is no boolean", {{"config", minimalConfig()}, {"killSwitch", "yes"}}},
  };
  // One host takes all the cases in turn, so a refused start must also leave it fit for the next
  // call.
  HostUnderTest h(clock_, core_, stateDir(), options());
  for (const auto& [name, arguments] : cases) {
    SCOPED_TRACE(name);
    const auto error = h.callError(QStringLiteral("startTunnel"), arguments);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), QStringLiteral("INVALID_ARGS"));
    EXPECT_EQ(h.host().corePid(), 0);
  }
  // The condition is never true, so this is a plain wait of 100 ms with the event loop running, in
  // which a late report could still arrive.
  spinUntil([] { return false; }, 100);
  EXPECT_TRUE(h.reports().empty());
}

TEST_F(LinuxTunnelHostTest, MissingOrNonExecutableCoreIsXrayNotFound) {
  // This file exists but has no execute permission; the other path below does not exist at all.
  // Both must give the same code.
  QFile plain(dir_.filePath(QStringLiteral("xray")));
  ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
  plain.write("not a program");
  plain.close();
  for (const QString& path : {dir_.filePath(QStringLiteral("absent/xray")), plain.fileName()}) {
    SCOPED_TRACE(path.toStdString());
    HostUnderTest h(clock_, path, stateDir(), options());
    // A missing core does not fail initialize; it shows only when a start needs it.
    EXPECT_EQ(h.call(QStringLiteral("initialize")), QVariant(true));
    const auto error =
        h.callError(QStringLiteral("startTunnel"), h.startArguments(minimalConfig()));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), QStringLiteral("XRAY_NOT_FOUND"));
  }
}

// writeScript() makes the file executable, so it passes the check behind XRAY_NOT_FOUND. Running
// it fails all the same, because the interpreter in its first line does not exist, and that has to
// come back as a failed call with nothing left changed.
TEST_F(LinuxTunnelHostTest, CoreThatCannotBeExecutedIsAProcessErrorAndUndoesTheProxy) {
  setUsersOwnGnomeProxy();
  const QStringList before = gnomeProxyValues();
  LinuxTunnelHostOptions o = options();
  o.desktopProxy = DesktopProxyChoice::Gnome;
  HostUnderTest h(
      clock_,
      writeScript(dir_.filePath(QStringLiteral("broken-core")), "#!/nonexistent/interpreter\n"),
      stateDir(), o);
  const auto error = h.callError(QStringLiteral("startTunnel"), h.startArguments(minimalConfig()));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code(), QStringLiteral("PROCESS_ERROR"));
  // The user's values are back and no record remains, so a later initialize has nothing to repair.
  EXPECT_EQ(gnomeProxyValues(), before);
  EXPECT_FALSE(QFile::exists(stateFile()));
}

TEST_F(LinuxTunnelHostTest, PortHeldByAnotherProgramFailsTheStart) {
  // A listening socket is enough: the system completes connections to it even though nothing here
  // accepts them. A readiness check would therefore have taken it for a working core.
  QTcpServer squatter;
  ASSERT_TRUE(squatter.listen(QHostAddress(QHostAddress::LocalHost), 10809));
  HostUnderTest h(clock_, core_, stateDir(), options());
  const auto error = h.callError(QStringLiteral("startTunnel"), h.startArguments(minimalConfig()));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code(), QStringLiteral("LOCAL_PORT_IN_USE"));
  // The text must name the address and port, since that is what lets the user find the other
  // program.
  EXPECT_TRUE(error->message().contains(QStringLiteral("127.0.0.1:10809 已被其他程序占用")))
      << error->message().toStdString();
  EXPECT_EQ(h.host().corePid(), 0);
}

TEST_F(LinuxTunnelHostTest, StopWithNothingRunningStillAnswers) {
  HostUnderTest h(clock_, core_, stateDir(), options());
  EXPECT_FALSE(h.callError(QStringLiteral("stopTunnel")));
  // One "disconnected" and nothing before it: a stop reports the end state even when no tunnel was
  // up.
  EXPECT_EQ(h.states(), QStringList({"disconnected"}));
}

// --- core process handling with stand-in cores ----------------------------------------------

TEST_F(LinuxTunnelHostTest, ConfigurationReachesTheCoreOnStandardInputOnly) {
  // 32 hexadecimal digits without dashes or braces, so it stands in the JSON as it is and can be
  // searched for byte by byte.
  const QString secret = QUuid::createUuid().toString(QUuid::Id128);
  const QString config =
      QStringLiteral(R"({"outbounds":[{"protocol":"trojan","settings":{"servers":[)"
                     R"({"address":"127.0.0.1","port":1,"password":"%1"}]}}]})")
          .arg(secret);
  const QString args = dir_.filePath(QStringLiteral("args"));
  const QString input = dir_.filePath(QStringLiteral("stdin"));
  // Writes its arguments one to a line, then copies its input to a ".part" file and renames it at
  // the end. The final name thus appears only with the full text in it. arg() replaces %1 and %2
  // and leaves the %s of printf alone.
  const QString core =
      writeScript(dir_.filePath(QStringLiteral("recording-core")),
                  QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$@\" > '%1'\ncat > '%2.part'\n"
                                 "mv '%2.part' '%2'\nexec sleep 600\n")
                      .arg(args, input)
                      .toUtf8());
  HostUnderTest h(clock_, core, stateDir(), options());
  ASSERT_EQ(h.call(QStringLiteral("startTunnel"), h.startArguments(config)), QVariant(true));

  // The stand-in sees the end of its input (so the host closed it) and moves the copy in place.
  ASSERT_TRUE(spinUntil([&] { return QFile::exists(input); }));
  QFile in(input);
  ASSERT_TRUE(in.open(QIODevice::ReadOnly));
  EXPECT_EQ(QString::fromUtf8(in.readAll()), config);
  QFile a(args);
  ASSERT_TRUE(a.open(QIODevice::ReadOnly));
  // The two arguments are the whole command line: "-config" and "stdin:". Other users can list a
  // command line, so the configuration must not be in it.
  EXPECT_EQ(a.readAll(), QByteArray("-config\nstdin:\n"));
  in.remove();  // the test's own copy
  // Nothing the host wrote holds the configuration.
  for (const QString& root : {stateDir(), env_.root()}) {
    // Hidden files are included, as programs tend to keep settings and caches in them. The search
    // covers the state directory and the private home, the places this host writes to.
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
      QFile f(it.next());
      ASSERT_TRUE(f.open(QIODevice::ReadOnly));
      EXPECT_FALSE(f.readAll().contains(secret.toUtf8())) << f.fileName().toStdString();
    }
  }
  h.call(QStringLiteral("stopTunnel"));
}

TEST_F(LinuxTunnelHostTest, SecondStartReplacesTheCoreWithoutAnErrorReport) {
  HostUnderTest h(clock_, fakeCore(), stateDir(), options());
  ASSERT_EQ(h.call(QStringLiteral("startTunnel"), h.startArguments(minimalConfig())),
            QVariant(true));
  const qint64 first = h.host().corePid();
  ASSERT_EQ(h.call(QStringLiteral("startTunnel"), h.startArguments(minimalConfig())),
            QVariant(true));
  const qint64 second = h.host().corePid();

  EXPECT_NE(second, first);
  // The old core has ended by the time the second start answers, so the two never compete for the
  // port after that.
  EXPECT_FALSE(processAlive(first));
  EXPECT_TRUE(processAlive(second));
  // Leaves 300 ms for a late notice of the first core's end, which the host must recognise as its
  // own doing and not report as an error.
  spinUntil([] { return false; }, 300);
  EXPECT_FALSE(h.states().contains(QStringLiteral("error"))) << h.states().join(',').toStdString();
  h.call(QStringLiteral("stopTunnel"));
  EXPECT_FALSE(processAlive(second));
}

// Runs the host's timers on a clock moved by hand, while processes and sockets go on in real time.
// options() and clock_ hide the members of the same name in the base class, so cases on this
// fixture get these; neither is virtual.
class VirtualTimeHostTest : public LinuxTunnelHostTest {
 protected:
  LinuxTunnelHostOptions options() const {
    LinuxTunnelHostOptions o = LinuxTunnelHostTest::options();
    // The cases below count on these numbers: a check every 100 ms, 4000 ms until the core is
    // given up, and 1500 ms between SIGTERM and SIGKILL.
    o.readyPollIntervalMs = 100;
    o.readyTimeoutMs = 4000;
    o.stopGraceMs = 1500;
    return o;
  }
  // Moves virtual time in poll-sized steps; each step lets the probe it starts finish.
  void advance(qint64 ms) {
    // advance(250) makes steps of 100, 100 and 50 ms. After each, the loop runs until the next
    // timer is at most 100 ms away, meaning that the check has finished and set up the next one.
    // Jumping the whole way at once would skip the checks in between. With no such timer the wait
    // ends after 2 s of real time.
    for (qint64 done = 0; done < ms; done += 100) {
      clock_.advance(std::min<qint64>(100, ms - done));
      spinUntil([&] { return clock_.msUntilNextTimer() <= 100; }, 2000);
    }
  }
  ManualClock clock_;
};

TEST_F(VirtualTimeHostTest, CoreThatNeverListensIsAnErrorOnceTheWaitIsOver) {
  HostUnderTest h(clock_, fakeCore(), stateDir(), options());
  ASSERT_EQ(h.call(QStringLiteral("startTunnel"), h.startArguments(minimalConfig())),
            QVariant(true));
  const qint64 pid = h.host().corePid();

  // 3900 ms is just short of the limit of 4000 ms, so the host must still be waiting and the core
  // still running.
  advance(3900);
  EXPECT_EQ(h.states(), QStringList({"switching"}));
  EXPECT_TRUE(processAlive(pid));

  // Brings the total to 5100 ms, past the limit of 4000 but short of 4000 + 1500 = 5500, when
  // SIGKILL would be due. The core's end below is therefore the work of SIGTERM.
  advance(1200);
  const auto error = h.waitForState(QStringLiteral("error"), 2000);
  ASSERT_TRUE(error) << h.states().join(',').toStdString();
  EXPECT_EQ(error->value(QStringLiteral("code")).toString(), QStringLiteral("PROCESS_ERROR"));
  // The core that did not come up is ended (it goes at SIGTERM).
  EXPECT_TRUE(spinUntil([&] { return !processAlive(pid); }, 5000));
  EXPECT_EQ(h.host().corePid(), 0);
}

// A core opens its port within tens of milliseconds: the checks after the first come quickly
// (5, 10, 20 ms ... up to the interval), so "connected" follows within a few of them.
TEST_F(VirtualTimeHostTest, CoreThatOpensItsPortSoonIsSeenAtTheFirstShortPause) {
  // The core opens its port when this file appears, so the test decides at which point of virtual
  // time that happens.
  const QString go = dir_.filePath(QStringLiteral("go"));
  // The script waits for the file and then turns into a Python listener, keeping its process id.
  // SO_REUSEADDR lets it bind although connections of an earlier case may still linger on the
  // port.
  const QString core =
      fakeCore(QStringLiteral("while [ ! -e '%1' ]; do sleep 0.01; done\n"
                              "exec python3 -c 'import socket, time\n"
                              "s = socket.socket()\n"
                              "s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)\n"
                              "s.bind((\"127.0.0.1\", 10809))\n"
                              "s.listen()\n"
                              "time.sleep(600)'\n")
                   .arg(go)
                   .toUtf8());
  HostUnderTest h(clock_, core, stateDir(), options());
  ASSERT_EQ(h.call(QStringLiteral("startTunnel"), h.startArguments(minimalConfig())),
            QVariant(true));
  // The check at once found nothing; the next one waits for the first pause.
  ASSERT_TRUE(spinUntil([&] { return clock_.msUntilNextTimer() == 5; }, 5000))
      << clock_.msUntilNextTimer();
  QFile(go).open(QIODevice::WriteOnly);
  // The port is open in real time, but the virtual clock has not moved, so the host has had no
  // occasion to check again.
  ASSERT_TRUE(spinUntil(
      [] { return tcpConnects(QHostAddress(QHostAddress::LocalHost), 10809, 200); }, 10000));
  EXPECT_EQ(h.states(), QStringList({"switching"}));

  // Exactly the first pause. A host that waited the full interval of 100 ms would not check here
  // and the case would fail.
  clock_.advance(5);
  ASSERT_TRUE(h.waitForState(QStringLiteral("connected"), 5000))
      << h.states().join(',').toStdString();
  h.call(QStringLiteral("stopTunnel"));
}

TEST_F(VirtualTimeHostTest, StartAfterAReadinessTimeOutWaitsUntilTheOldCoreIsGone) {
  // The first core never listens and ignores SIGTERM, so stopping it takes the whole grace;
  // the cores after it are ordinary.
  const QString first = dir_.filePath(QStringLiteral("first-run"));
  // The marker file tells the runs apart: the first finds it missing, ignores SIGTERM and creates
  // it, and later ones skip that line. The ignored signal stays ignored after exec, so sleep does
  // not react to it either.
  HostUnderTest h(clock_,
                  fakeCore(QStringLiteral("if [ ! -e '%1' ]; then trap '' TERM; touch '%1'; fi\n")
                               .arg(first)
                               .toUtf8()),
                  stateDir(), options());
  ASSERT_EQ(h.call(QStringLiteral("startTunnel"), h.startArguments(minimalConfig())),
            QVariant(true));
  const qint64 oldCore = h.host().corePid();
  // The trap is set before the marker is made, so once the file exists SIGTERM has no effect.
  ASSERT_TRUE(spinUntil([&] { return QFile::exists(first); }));
  // Up to 60 steps of 100 ms, 6000 in all, is enough to pass the limit of 4000. Stopping at the
  // first error keeps most of the 1500 ms of grace unspent for the restart below.
  for (int step = 0; step < 60 && !h.states().contains(QStringLiteral("error")); ++step) {
    advance(100);
  }
  ASSERT_TRUE(h.states().contains(QStringLiteral("error"))) << h.states().join(',').toStdString();

  // The client answers the error with a new start within the old core's grace.
  auto restart = startTask(
      h.channel().invokeMethod(QStringLiteral("startTunnel"), h.startArguments(minimalConfig())));
  // Half a second of real time, in which virtual time stands still. The grace cannot run out, so a
  // restart that finishes here did not wait for the old core.
  spinUntil([] { return false; }, 500);
  EXPECT_FALSE(restart->done) << "the start ran beside the stop of the old core";
  EXPECT_TRUE(processAlive(oldCore));

  // Makes the end of the grace due: the old core is killed and the waiting start can go on.
  clock_.advance(1500);
  ASSERT_TRUE(spinUntil([&] { return restart->done; }, 10000));
  EXPECT_FALSE(restart->error);
  EXPECT_FALSE(processAlive(oldCore));
  EXPECT_NE(h.host().corePid(), oldCore);
  // The new core obeys SIGTERM, so this stop finishes without the clock being moved.
  h.call(QStringLiteral("stopTunnel"));
}

TEST_F(VirtualTimeHostTest, StopKillsACoreThatIgnoresTerminationAfterTheGrace) {
  const QString ready = dir_.filePath(QStringLiteral("ignoring-term"));
  HostUnderTest h(clock_,
                  fakeCore(QStringLiteral("trap '' TERM\ntouch '%1'\n").arg(ready).toUtf8()),
                  stateDir(), options());
  ASSERT_EQ(h.call(QStringLiteral("startTunnel"), h.startArguments(minimalConfig())),
            QVariant(true));
  const qint64 pid = h.host().corePid();
  // Without this wait SIGTERM could reach the shell before the trap is set, and the core would end
  // at once.
  ASSERT_TRUE(spinUntil([&] { return QFile::exists(ready); }));

  // Started through the channel and left pending, because call() would block while the test has
  // yet to move the clock.
  auto stop = startTask(h.channel().invokeMethod(QStringLiteral("stopTunnel")));
  spinUntil([] { return false; }, 500);
  EXPECT_FALSE(stop->done);
  EXPECT_TRUE(processAlive(pid));

  // The full grace in one step; the stop now kills the core and answers.
  clock_.advance(1500);
  EXPECT_TRUE(spinUntil([&] { return stop->done; }, 5000));
  EXPECT_FALSE(stop->error);
  EXPECT_FALSE(processAlive(pid));
  EXPECT_EQ(h.states().last(), QStringLiteral("disconnected"));
}

// --- desktop proxy (GNOME, private keyfile backend) ---------------------------------------

TEST_F(LinuxTunnelHostTest, GnomeProxyPointsAtTheTunnelAndComesBackOnStop) {
  // The variable is a list separated by colons, and Auto has to find GNOME in second place.
  ScopedEnv desktop("XDG_CURRENT_DESKTOP", "ubuntu:GNOME");
  setUsersOwnGnomeProxy();
  const QStringList before = gnomeProxyValues();
  LinuxTunnelHostOptions o = options();
  o.desktopProxy = DesktopProxyChoice::Auto;
  HostUnderTest h(clock_, fakeCore(), stateDir(), o);

  ASSERT_EQ(h.call(QStringLiteral("startTunnel"), h.startArguments(minimalConfig())),
            QVariant(true));
  EXPECT_EQ(gnomeProxyValues(), kTunnelProxyValues);
  EXPECT_TRUE(QFile::exists(stateFile()));
  // A second start (another node) must keep the user's settings on record, not ours.
  ASSERT_EQ(h.call(QStringLiteral("startTunnel"), h.startArguments(minimalConfig())),
            QVariant(true));
  EXPECT_EQ(gnomeProxyValues(), kTunnelProxyValues);

  h.call(QStringLiteral("stopTunnel"));
  // Compared with the values from before the first start; a host that had recorded the proxy anew
  // at the second start would bring back its own.
  EXPECT_EQ(gnomeProxyValues(), before);
  EXPECT_FALSE(QFile::exists(stateFile()));
}

TEST_F(LinuxTunnelHostTest, DesktopWithoutASystemProxyIsLeftAlone) {
  ScopedEnv desktop("XDG_CURRENT_DESKTOP", "XFCE");
  setUsersOwnGnomeProxy();
  const QStringList before = gnomeProxyValues();
  LinuxTunnelHostOptions o = options();
  o.desktopProxy = DesktopProxyChoice::Auto;
  HostUnderTest h(clock_, fakeCore(), stateDir(), o);
  ASSERT_EQ(h.call(QStringLiteral("startTunnel"), h.startArguments(minimalConfig())),
            QVariant(true));
  // Checked while the tunnel is still up: after the stop, a change that had been undone would go
  // unnoticed.
  EXPECT_EQ(gnomeProxyValues(), before);
  h.call(QStringLiteral("stopTunnel"));
}

TEST_F(LinuxTunnelHostTest, ProxyThatCannotBeSetFailsTheStartAndIsPutBack) {
  setUsersOwnGnomeProxy();
  const QStringList before = gnomeProxyValues();
  // gsettings that refuses our SOCKS address, after the HTTP ones went through.
  LinuxTunnelHostOptions o = options();
  o.desktopProxy = DesktopProxyChoice::Gnome;
  // For "gsettings set SCHEMA KEY VALUE", $2 is the schema and $4 the value. Only the tunnel's own
  // address in the SOCKS schema is refused, so putting back the user's host goes through. All
  // other calls reach the real gsettings, found through PATH.
  o.gsettingsProgram = writeScript(
      dir_.filePath(QStringLiteral("gsettings")),
      "#!/bin/sh\n"
      "if [ \"$2\" = org.gnome.system.proxy.socks ] && [ \"$4\" = \"'127.0.0.1'\" ]; then\n"
      "  echo 'not writable' >&2; exit 1\n"
      "fi\n"
      "exec gsettings \"$@\"\n");
  HostUnderTest h(clock_, fakeCore(), stateDir(), o);

  const auto error = h.callError(QStringLiteral("startTunnel"), h.startArguments(minimalConfig()));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code(), QStringLiteral("PROXY_ERROR"));
  // The failed start leaves no core behind, whatever had been started by then.
  EXPECT_EQ(h.host().corePid(), 0);
  EXPECT_EQ(gnomeProxyValues(), before);
  EXPECT_FALSE(QFile::exists(stateFile()));
}

TEST_F(LinuxTunnelHostTest, NextInitializeRepairsTheProxyOfAHostThatWasKilled) {
  setUsersOwnGnomeProxy();
  const QStringList before = gnomeProxyValues();

  // A separate process is needed because a host inside the test could not be killed without ending
  // the test. It runs the real core, so waitConnected() can succeed.
  ChildHost child(core_, stateDir());
  ASSERT_TRUE(child.waitConnected()) << child.output().toStdString();
  const qint64 corePid = child.corePid();
  ASSERT_TRUE(processAlive(corePid));
  ASSERT_EQ(gnomeProxyValues(), kTunnelProxyValues);

  child.kill();
  // The core goes with its host, so the port is free for the next run...
  EXPECT_TRUE(spinUntil([&] { return !processAlive(corePid); }, 5000));
  // ...but nobody put the proxy back yet.
  EXPECT_EQ(gnomeProxyValues(), kTunnelProxyValues);

  LinuxTunnelHostOptions o = options();
  o.desktopProxy = DesktopProxyChoice::Gnome;
  // The new host shares nothing with the dead one but the state directory, so the recorded changes
  // are all it has to go by.
  HostUnderTest next(clock_, core_, stateDir(), o);
  EXPECT_EQ(next.call(QStringLiteral("initialize")), QVariant(true));
  EXPECT_EQ(gnomeProxyValues(), before);
  EXPECT_FALSE(QFile::exists(stateFile()));
  // initialize repairs and does no more: it does not bring the old tunnel up again.
  EXPECT_FALSE(tcpConnects(QHostAddress(QHostAddress::LocalHost), 10809, 500));
}

TEST_F(LinuxTunnelHostTest, SecondHostLeavesTheTunnelOfALiveHostAloneAndRepairsItOnceItIsGone) {
  setUsersOwnGnomeProxy();
  const QStringList before = gnomeProxyValues();
  // A stand-in nft that logs every call: its arguments, then the script it was fed.
  const QString nftLog = dir_.filePath(QStringLiteral("nft.log"));
  // Arguments go to the log as one line, and for "-f" the rules from standard input follow. Since
  // calls are only appended, comparing the whole log shows whether nft was called again.
  const QString nft = writeScript(dir_.filePath(QStringLiteral("nft")),
                                  QStringLiteral("#!/bin/sh\necho \"nft $*\" >> '%1'\n"
                                                 "if [ \"$1\" = -f ]; then cat >> '%1'; fi\n")
                                      .arg(nftLog)
                                      .toUtf8());
  // Gives an empty text while no call has been logged.
  auto readLog = [&] {
    QFile f(nftLog);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  };

  // The first host, in a process of its own, has its tunnel up with the kill switch.
  ChildHost first(core_, stateDir(), nft);
  ASSERT_TRUE(first.waitConnected()) << first.output().toStdString();
  ASSERT_EQ(gnomeProxyValues(), kTunnelProxyValues);
  const QByteArray firstLog = readLog();
  ASSERT_TRUE(firstLog.startsWith("nft -f -\ntable inet corvane_killswitch")) << firstLog.data();

  // A second host on the same state: what the client or corvanectl tunnel does at start, at a
  // start that cannot succeed, and on its way out.
  LinuxTunnelHostOptions o = options();
  o.desktopProxy = DesktopProxyChoice::Gnome;
  o.nftProgram = nft;
  // Same core, state directory and nft as the first host, so nothing but the check for a live
  // owner keeps the two apart.
  HostUnderTest second(clock_, core_, stateDir(), o);
  EXPECT_EQ(second.call(QStringLiteral("initialize")), QVariant(true));
  const auto error = second.callError(QStringLiteral("startTunnel"),
                                      second.startArguments(minimalConfig(), /*killSwitch=*/true));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code(), QStringLiteral("PROCESS_ERROR"));
  // The failed start must not leave the second host believing that the recorded changes are its
  // own, or the stop below would undo them.
  EXPECT_FALSE(second.host().ownsChanges());
  second.call(QStringLiteral("stopTunnel"));

  EXPECT_EQ(gnomeProxyValues(), kTunnelProxyValues) << "the first host's proxy was reset";
  EXPECT_EQ(readLog(), firstLog) << "the second host touched the kill-switch table";
  // Reads the record itself: both entries must still be there, since they are what a later repair
  // works from.
  const HostState recorded = HostStateFile(stateFile()).load();
  EXPECT_TRUE(recorded.proxy);
  EXPECT_TRUE(recorded.killSwitch);
  EXPECT_TRUE(first.running());
  EXPECT_TRUE(tcpConnects(QHostAddress(QHostAddress::LocalHost), 10809, 500));

  // Once the first host is gone, what it left is the next host's to repair.
  first.kill();
  // The same object initializes a second time, so the check for a live owner has to be made anew
  // at each call and not remembered from the first.
  EXPECT_EQ(second.call(QStringLiteral("initialize")), QVariant(true));
  EXPECT_EQ(gnomeProxyValues(), before);
  // The removal of the table is the last call in the log, coming from the second host, as the
  // first was killed before it could clean up.
  EXPECT_TRUE(readLog().endsWith("nft delete table inet corvane_killswitch\n")) << readLog().data();
  EXPECT_FALSE(QFile::exists(stateFile()));
  // Repairing clears the record without making this host the owner of anything.
  EXPECT_FALSE(second.host().ownsChanges());
}

// --- kill switch ---------------------------------------------------------------------------

TEST_F(LinuxTunnelHostTest, KillSwitchWithoutPrivilegeIsRefusedWithAnEmptyMessage) {
  setUsersOwnGnomeProxy();
  const QStringList before = gnomeProxyValues();
  const std::vector<std::pair<const char*, QString>> cases{
      {"nft is not permitted",
       writeScript(dir_.filePath(QStringLiteral("nft-unprivileged")),
                   "#!/bin/sh\ncat >/dev/null\n"
                   "echo 'Error: Could not process rule: Operation not permitted' >&2\nexit 1\n")},
      {"nft is missing", dir_.filePath(QStringLiteral("absent/nft"))},
  };
  for (const auto& [name, nft] : cases) {
    SCOPED_TRACE(name);
    LinuxTunnelHostOptions o = options();
    o.desktopProxy = DesktopProxyChoice::Gnome;
    o.nftProgram = nft;
    HostUnderTest h(clock_, fakeCore(), stateDir(), o);
    const auto error = h.callError(QStringLiteral("startTunnel"),
                                   h.startArguments(minimalConfig(), /*killSwitch=*/true));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), QStringLiteral("KILL_SWITCH_ERROR"));
    // Only the code carries the meaning here; Qt treats null and empty strings as equal in this
    // comparison.
    EXPECT_EQ(error->message(), QString());
    EXPECT_EQ(h.host().corePid(), 0);
    // The proxy is checked as well because a start with the kill switch changes both, and a
    // refusal must leave neither behind.
    EXPECT_EQ(gnomeProxyValues(), before);
    EXPECT_FALSE(QFile::exists(stateFile()));
  }
}

TEST_F(LinuxTunnelHostTest, KillSwitchBlocksAllButTheNodeInsideANetworkNamespace) {
  if (::geteuid() != 0) GTEST_SKIP() << "making a network namespace needs root";
  QProcess probe;
  // Being root is not enough in some containers, so this tries the real thing with a program that
  // does nothing.
  probe.start(QStringLiteral("unshare"), {QStringLiteral("-n"), QStringLiteral("true")});
  if (!probe.waitForFinished(10000) || probe.exitCode() != 0) {
    GTEST_SKIP() << "cannot make a network namespace here (unshare -n failed)";
  }
  // The directories are given because the sbin ones are often not in PATH; with a list given,
  // findExecutable() looks in that list instead.
  if (QStandardPaths::findExecutable(QStringLiteral("ip"), {"/usr/sbin", "/sbin", "/usr/bin"})
          .isEmpty() ||
      QStandardPaths::findExecutable(QStringLiteral("nft"), {"/usr/sbin", "/sbin", "/usr/bin"})
          .isEmpty()) {
    GTEST_SKIP() << "ip or nft is not installed";
  }

  QProcess check;
  check.setProcessChannelMode(QProcess::MergedChannels);
  // A copy of the environment with the marker that the program's SetUp() asks for. It is set for
  // the child alone, so this process does not carry it.
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("CORVANE_TEST_NETNS"), QStringLiteral("1"));
  check.setProcessEnvironment(env);
  check.start(QStringLiteral("unshare"),
              {QStringLiteral("-n"), QStringLiteral(CORVANE_BIN_DIR "/kill_switch_netns_check")});
  ASSERT_TRUE(check.waitForFinished(100000));
  const QByteArray output = check.readAll();
  EXPECT_EQ(check.exitCode(), 0) << output.toStdString();
  // The exit code alone would also be 0 if no case ran or some were skipped. The count has to
  // follow when a case is added to or removed from that program.
  EXPECT_TRUE(output.contains("[  PASSED  ] 2 tests")) << output.toStdString();
}

}  // namespace
