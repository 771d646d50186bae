// The security screen's view model over the client's real services (preferences, strategy
// store, connect gate, connection service, tunnel driver) against a backend double, local rule
// servers and a scripted tunnel host, in virtual time.
#include <QFile>
#include <QNetworkReply>
#include <QRandomGenerator>
#include <QSslError>
#include <QTimer>

#include <qcoro/qcorosignal.h>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

#include "app/security_services.h"
#include "core/api/api_endpoints.h"
#include "core/rule_strategy/rule_strategy_service.h"
#include "core/services/vpn_connection_service.h"
#include "core/storage/app_preferences.h"
#include "core/utils/top_notice.h"
#include "core/vpn/client_vpn_connect_gate.h"
#include "features/security/rule_policy_fill.h"
#include "features/security/security_view_model.h"
#include "screen_fixture.h"
#include "slow_server.h"
#include "task_wait.h"

// gtest finds PrintTo by looking in the argument's own namespace, so the overload has to sit where
// QString lives. The macros cover a Qt built inside a namespace. Failed comparisons then print
// readable quoted text.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os) {
  *os << '"' << s.toStdString() << '"';
}
QT_END_NAMESPACE

namespace corvane::test {
namespace {

using Json = nlohmann::ordered_json;

// Counts as three rules in the tests below: the two domain lines and the IP-CIDR line. The
// comment, the section header and FINAL add nothing to the count.
const QByteArray kList =
    "# a small list\n"
    "[Rule]\n"
    "DOMAIN-SUFFIX,google.com,PROXY\n"
    "DOMAIN,direct.example,DIRECT\n"
    "IP-CIDR,10.0.0.0/8,DIRECT,no-resolve\n"
    "FINAL,PROXY\n";

// Uses EXPECT because a gtest ASSERT cannot be used in a function that returns a value. A file
// that does not open marks the test as failed and yields empty bytes, so the caller still runs on.
QByteArray dataFile(const QString& relative) {
  QFile f(QStringLiteral(CORVANE_TEST_DATA "/") + relative);
  EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << relative.toStdString();
  return f.readAll();
}

// Puts one view model at a time on top of the base fixture's context, clock, toasts, backend and
// host. Tests write preferences or strategies first, call open(), act on the model, then compare
// the model with the store, the toasts or the host's recorded calls.
class SecurityViewModelTest : public ScreenFixture {
 protected:
  void SetUp() override {
    ScreenFixture::SetUp();
    // A fatal failure in the base SetUp returns from that function alone, so without this check
    // the next line could use a context that was not set up.
    if (HasFatalFailure()) return;
    // The test's TLS server has a self-signed certificate.
    QObject::connect(&context_->network(), &QNetworkAccessManager::sslErrors,
                     [](QNetworkReply* reply, const QList<QSslError>& errors) {
                       // Qt honours this call when it is made while sslErrors is being delivered,
                       // so the handler runs directly and does not defer it.
                       reply->ignoreSslErrors(errors);
                     });
    // A refused start carries its code only.
    startErrorMessage_ = QString();
  }

  // The view model goes first because its services capture this fixture and a raw context pointer.
  // Requests still under way are then drained with no screen left to react to them.
  void TearDown() override {
    vm_.reset();
    drainRequests(200);
  }

  AppPreferences& prefs() { return context_->preferences(); }
  RuleStrategyService& store() { return context_->ruleStrategies(); }

  // Wires the model to the context's own services and replaces two things: the file dialog, which
  // becomes a coroutine the tests control, and the reconnect action, which is bound to this
  // context. A coroutine lambda reads its captures from the closure object, so the closure must
  // outlive a suspended picker.
  SecurityViewModel::Services services() {
    AppContext* c = context_.get();
    return SecurityViewModel::Services{c->preferences(),
                                       c->ruleStrategies(),
                                       c->vpnConnection(),
                                       *toasts_,
                                       *clock_,
                                       &c->diagnosticLog(),
                                       [this]() -> QCoro::Task<QString> {
                                         // Counted before the wait, so a test can see that the
                                         // dialog opened while it is still open.
                                         ++pickerOpened_;
                                         if (holdPicker_) {
                                           co_await qCoro(&pickerClosed_, &QTimer::timeout);
                                         }
                                         // Read after the wait, so a test may set the choice while
                                         // the dialog is open.
                                         co_return picked_;
                                       },
                                       [c] { return reconnectCurrentTunnel(*c); }};
  }

  // Returns once the first load is over, so tests can read state straight away. A second call
  // replaces the model, and references from the earlier call must not be used after it.
  SecurityViewModel& open() {
    vm_ = std::make_unique<SecurityViewModel>(services());
    vm_->start();
    EXPECT_TRUE(spinUntil([&] { return !vm_->loading(); }));
    return *vm_;
  }

  // An idle model meets this condition at once. A true result therefore says that nothing is
  // running, not that the import worked; callers check the toast, the error or the list
  // afterwards.
  bool imported() {
    return drive([&] { return !vm_->importing() && !vm_->loading(); });
  }

  QString lastToast() const {
    return toasts_->count() ? toasts_->messageAt(0) : QString();  // the newest comes first
  }
  // Asks the store and not the view model, so a name that changed on the screen but was not saved
  // shows up as a difference.
  std::vector<QString> strategyNames() {
    std::vector<QString> out;
    for (const RuleStrategy& s : wait(store().listStrategies())) out.push_back(s.name);
    return out;
  }
  // Creates or overwrites a file in the test's own directory. The QFile closes and flushes when it
  // goes out of scope, so the content is on disk before the caller uses the path.
  QString writeFile(const QString& name, const QByteArray& content) {
    QFile f(env_.path(name));
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(content);
    return f.fileName();
  }

  // --- the connect road ---
  void signInAndServe() {
    signIn();
    serve({{QStringLiteral("n1"), QStringLiteral("东京 01"), QStringLiteral("JP")}});
  }
  // Takes the same two steps as a real connect: the gate turns the node into a plan, then the
  // connection service runs that plan. False covers a refused plan, a failed start, a task that
  // did not finish in time and a task without a value.
  bool connect() {
    // Repeats the node that signInAndServe() serves, so that call has to come first and the two
    // must be changed together.
    Node node;
    node.id = QStringLiteral("n1");
    node.name = QStringLiteral("东京 01");
    node.region = QStringLiteral("JP");
    node.shareLink = linkOf(node.id);
    // The lambda captures nothing on purpose. The closure is a temporary that dies at the end of
    // this statement, while parameters live in the coroutine frame; the node is taken by value for
    // the same reason.
    auto task = startTask([](AppContext& c, Node n) -> QCoro::Task<bool> {
      std::optional<ConnectPlan> plan =
          co_await c.connectGate().prepareConnect(n, ConnectSource::homeButton);
      if (!plan) co_return false;
      co_return co_await c.vpnConnection().connectResolved(std::move(*plan));
    }(*context_, node));
    if (!drive([&] { return task->done; })) return false;
    return task->value.value_or(false);
  }
  // The last startTunnel's arguments.
  QVariantMap lastStart() const {
    // Searches from the newest call backwards, so after a reconnect this finds the second start
    // and not the first.
    for (auto it = host_->calls().rbegin(); it != host_->calls().rend(); ++it) {
      if (it->method == QLatin1String("startTunnel")) return it->arguments;
    }
    return {};
  }
  // Needs a recorded start. Without one the config text is empty and the JSON parser throws, which
  // fails the test.
  Json lastConfig() const {
    return Json::parse(lastStart().value("config").toString().toStdString());
  }

  std::unique_ptr<SecurityViewModel> vm_;
  // Empty stands for a dialog closed without a choice.
  QString picked_;
  // With holdPicker_, the file dialog stays open until pickerClosed_ fires.
  bool holdPicker_ = false;
  // Plays the closing of the dialog. The test starts it once the picker is already waiting,
  // because a signal fired earlier would be missed.
  QTimer pickerClosed_;
  int pickerOpened_ = 0;
};

// --- loading, switches and chips --------------------------------------------------------------

TEST_F(SecurityViewModelTest, ShowsWhatIsStored) {
  // Everything is stored before open(), since the model reads it while loading. The values differ
  // from the defaults seen in the next test, so a model that ignored the store would fail here.
  prefs().setProxyMode("global");
  prefs().setDnsMode("custom");
  prefs().setCustomDns("9.9.9.9");
  prefs().setCustomRules({CustomRule{"1", "a.com", "direct", true}});
  prefs().setKillSwitchEnabled(true);
  prefs().setReduceMotion(true);
  // The first strategy in an empty store becomes the active one, which the row's active flag
  // relies on below.
  ASSERT_TRUE(wait(store().importFromText("mine", QStringLiteral("paste"), kList)));

  SecurityViewModel& vm = open();
  EXPECT_EQ(vm.proxyMode(), "global");
  EXPECT_EQ(vm.dnsMode(), "custom");
  EXPECT_EQ(vm.customDns(), "9.9.9.9");
  EXPECT_TRUE(vm.killSwitch());
  EXPECT_TRUE(vm.reduceMotion());
  ASSERT_EQ(vm.rules().size(), 1);
  EXPECT_EQ(vm.rules().at(0).toMap().value("text").toString(), "a.com → direct");
  ASSERT_EQ(vm.strategies().size(), 1);
  const QVariantMap row = vm.strategies().at(0).toMap();
  EXPECT_EQ(row.value("name").toString(), "mine");
  EXPECT_EQ(row.value("countText").toString(), "3 条规则");
  EXPECT_TRUE(row.value("active").toBool());
}

// The preferences are read right after the setters with no event loop in between, so a save that
// was queued for later would fail this test.
TEST_F(SecurityViewModelTest, EveryControlSavesAtOnce) {
  SecurityViewModel& vm = open();
  EXPECT_EQ(vm.proxyMode(), "smart");
  EXPECT_EQ(vm.dnsMode(), "system");

  vm.setKillSwitch(true);
  vm.setReduceMotion(true);
  vm.tapProxyMode("global");
  vm.tapProxyMode("bypass_cn");  // not a chip: ignored
  vm.tapDnsMode("custom");
  // Not a DNS chip either, so the mode stays at custom.
  vm.tapDnsMode("doh");
  EXPECT_TRUE(prefs().getKillSwitchEnabled());
  EXPECT_TRUE(prefs().getReduceMotion());
  EXPECT_EQ(prefs().getProxyMode(), "global");
  EXPECT_EQ(prefs().getDnsMode(), "custom");
  EXPECT_TRUE(vm.killSwitch());
  EXPECT_EQ(vm.proxyMode(), "global");
  EXPECT_EQ(vm.dnsMode(), "custom");

  vm.setKillSwitch(false);
  vm.tapProxyMode("smart");
  EXPECT_FALSE(prefs().getKillSwitchEnabled());
  EXPECT_EQ(prefs().getProxyMode(), "smart");
}

TEST_F(SecurityViewModelTest, DnsTextIsKeptWhileTheFieldIsHidden) {
  prefs().setCustomDns("1.1.1.1");
  SecurityViewModel& vm = open();
  vm.tapDnsMode("custom");
  EXPECT_EQ(vm.customDns(), "1.1.1.1") << "the field shows the saved text";
  vm.editCustomDns("8.8.8.8,8.8.4.4");
  vm.tapDnsMode("system");
  EXPECT_EQ(prefs().getDnsMode(), "system");
  EXPECT_EQ(prefs().getCustomDns(), "8.8.8.8,8.8.4.4") << "hiding the field keeps the text";
  EXPECT_EQ(vm.customDns(), "8.8.8.8,8.8.4.4");

  // A fresh model has to get the text from the preferences, which shows that it was saved and not
  // just remembered. The reference vm is dead from here on.
  SecurityViewModel& again = open();
  again.tapDnsMode("custom");
  EXPECT_EQ(again.customDns(), "8.8.8.8,8.8.4.4");
}

TEST_F(SecurityViewModelTest, InvalidDnsServersAreRefusedAndTheStoredTextStays) {
  SecurityViewModel& vm = open();
  vm.tapDnsMode("custom");
  for (const char* good :
       {"8.8.8.8", " 8.8.8.8 , 1.1.1.1 ", "dns.google", "tcp://1.1.1.1:53", "udp://9.9.9.9",
        "https://dns.google/dns-query", "tls://[2001:db8::1]", ""}) {
    // Accepted text is stored exactly as typed, spaces and all. An empty field is valid too.
    vm.editCustomDns(QString::fromUtf8(good));
    EXPECT_EQ(vm.dnsError(), "") << good;
    EXPECT_EQ(prefs().getCustomDns(), QString::fromUtf8(good)) << good;
  }
  // The good list ends with an empty string. Storing a real address first lets the loop below tell
  // "left alone" from "cleared".
  vm.editCustomDns("8.8.8.8");
  // Several entries are near misses of accepted ones: a full-width comma in place of a comma, a
  // port without a scheme, a port above 65535, and an IPv6 address without the scheme and brackets
  // that the good list has.
  for (const char* bad : {"8.8.8.8，1.1.1.1", "999.1.1.1", "8.8.8.8:53", "ftp://1.1.1.1", "tcp://",
                          "tcp://1.1.1.1:99999", "dns google", "2001:db8::1", "1.2.3"}) {
    vm.editCustomDns(QString::fromUtf8(bad));
    EXPECT_TRUE(vm.dnsError().contains("无效的 DNS 服务器")) << bad;
    EXPECT_EQ(vm.customDns(), QString::fromUtf8(bad)) << "the field keeps what was typed";
    EXPECT_EQ(prefs().getCustomDns(), "8.8.8.8") << bad;
  }
  // Length has its own message, so this must not be reported as one more invalid server.
  vm.editCustomDns(QString(2000, u'1'));
  EXPECT_TRUE(vm.dnsError().contains("过长"));
  EXPECT_EQ(prefs().getCustomDns(), "8.8.8.8");
}

// --- custom rules -----------------------------------------------------------------------------

TEST(SecurityRulePattern, TheDialogKeepsOnlyTheHost) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://www.Example.com/path/x?q=1", "www.Example.com"},
      {"  HTTP:// example.com /a", "example.com"},
      {"example.com", "example.com"},
      {"  10.0.0.0/8  ", "10.0.0.0/8"},
      {"geosite:cn", "geosite:cn"},
      {"http://", ""},
      {"https:///path", ""},
      {"   ", ""},
  };
  for (const auto& [typed, kept] : cases) {
    EXPECT_EQ(SecurityViewModel::cleanRulePattern(QString::fromUtf8(typed)),
              QString::fromUtf8(kept))
        << typed;
  }
}

TEST_F(SecurityViewModelTest, RulesAreAddedEditedEnabledAndDeleted) {
  SecurityViewModel& vm = open();
  EXPECT_TRUE(vm.addRule("https://ads.example/track", "block"));
  EXPECT_TRUE(vm.addRule("direct.example", "direct"));
  // An unknown action is stored as proxy and does not cause a refusal.
  EXPECT_TRUE(vm.addRule("proxy.example", "whatever"));
  std::vector<CustomRule> stored = prefs().getCustomRules();
  ASSERT_EQ(stored.size(), 3u);
  EXPECT_EQ(stored[0].pattern, "ads.example");
  EXPECT_EQ(stored[0].action, "block");
  EXPECT_EQ(stored[2].action, "proxy");
  // Virtual time may stand still between two adds, so the clock alone cannot give unique ids. The
  // first rule gets the plain millisecond value and a later one has to move away from it.
  EXPECT_NE(stored[0].id, stored[1].id) << "rules added within one millisecond";
  EXPECT_EQ(stored[0].id, QString::number(clock_->nowMsSinceEpoch()));

  EXPECT_FALSE(vm.addRule("http://", "proxy")) << "the dialog stays open";
  EXPECT_FALSE(vm.editRule(stored[1].id, "  ", "proxy"));
  EXPECT_EQ(prefs().getCustomRules(), stored) << "nothing changed";

  EXPECT_TRUE(vm.editRule(stored[1].id, "https://other.example/x", "proxy"));
  // Uses the id from the list read before the edit. Ids have to survive an edit, because the
  // screen addresses rules by them.
  vm.setRuleEnabled(stored[2].id, false);
  vm.deleteRule(stored[0].id);
  stored = prefs().getCustomRules();
  // Rule 0 is gone, so the edited rule moves up to index 0 and the disabled one to index 1.
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0].pattern, "other.example");
  EXPECT_EQ(stored[0].action, "proxy");
  EXPECT_TRUE(stored[0].enabled);
  EXPECT_FALSE(stored[1].enabled);
  EXPECT_EQ(vm.customRules(), stored);
}

// --- strategies -------------------------------------------------------------------------------

TEST_F(SecurityViewModelTest, PastedImportsActivateOnlyTheFirst) {
  SecurityViewModel& vm = open();
  vm.importPasted(QString::fromUtf8(kList));
  ASSERT_TRUE(imported());
  // Imports without a file name are named after their time. The expected stamp comes from the
  // store, so the test does not depend on its format.
  const QString stamp = store().importTimeStamp();
  EXPECT_EQ(strategyNames(), std::vector<QString>{"粘贴导入-" + stamp});
  EXPECT_EQ(lastToast(), "导入成功，共 3 条规则");
  const QString first = vm.activeStrategyId();
  ASSERT_FALSE(first.isEmpty());

  // Moves time on so that the two imports do not share a moment.
  clock_->advance(1000);
  // The same rules wrapped as a base64 data URL take another path: the name prefix and the source
  // differ from those of plain pasted text.
  const QString encoded = "data:text/plain;base64," + QString::fromLatin1(kList.toBase64());
  vm.importPasted(encoded);
  ASSERT_TRUE(imported());
  ASSERT_EQ(vm.strategyList().size(), 2u);
  const RuleStrategy second = vm.strategyList().at(1);
  EXPECT_EQ(second.name, "扫码导入-" + store().importTimeStamp());
  EXPECT_EQ(second.source, "base64");
  EXPECT_EQ(vm.activeStrategyId(), first) << "a second import stays inactive";

  vm.activateStrategy(second.id);
  // Activation finishes later, not inside the call, so the test waits for the model and then asks
  // the store as well.
  ASSERT_TRUE(drive([&] { return vm.activeStrategyId() == second.id; }));
  EXPECT_EQ(lastToast(), SecurityViewModel::kSwitchedToast);
  EXPECT_EQ(wait(store().getActiveStrategyId()), second.id);
  EXPECT_TRUE(vm.strategies().at(1).toMap().value("active").toBool());

  // Deleting the active one reloads with the first remaining strategy active.
  vm.deleteStrategy(second.id);
  ASSERT_TRUE(drive([&] { return vm.strategyList().size() == 1 && !vm.loading(); }));
  EXPECT_EQ(vm.activeStrategyId(), first);
}

TEST_F(SecurityViewModelTest, RenameKeepsNamesWithinBounds) {
  ASSERT_TRUE(wait(store().importFromText("mine", QStringLiteral("paste"), kList)));
  SecurityViewModel& vm = open();
  const QString id = vm.strategyList().at(0).id;

  EXPECT_FALSE(vm.renameStrategy(id, QString(500, u'长')));
  EXPECT_EQ(lastToast(), "策略名称过长，最多 64 个字");
  EXPECT_TRUE(vm.renameStrategy(id, "   "));  // nothing typed: closes, nothing happens
  // The condition is never true, so this just runs the event loop for a short while. A rename
  // started by mistake would get time to reach the store before the check.
  spinUntil([] { return false; }, 50);
  EXPECT_EQ(strategyNames(), std::vector<QString>{"mine"});

  EXPECT_TRUE(vm.renameStrategy(id, "  工作  "));
  // The blanks around the name are trimmed before it is saved.
  ASSERT_TRUE(drive([&] { return !vm.loading() && vm.strategyList().at(0).name == "工作"; }));
  EXPECT_EQ(strategyNames(), std::vector<QString>{"工作"});
}

TEST_F(SecurityViewModelTest, SkippedLinesAreCounted) {
  SecurityViewModel& vm = open();
  // One good line and two bad ones: the second has no valid address and the third has a space
  // inside its country code. Bad lines are skipped and do not stop the import.
  vm.importPasted("DOMAIN,a.example,PROXY\nIP-CIDR,not-an-address,DIRECT\nGEOIP,c n,DIRECT\n");
  ASSERT_TRUE(imported());
  EXPECT_EQ(lastToast(), "已导入 1 条规则，跳过 2 条无效规则");
}

TEST(SecurityPolicyFill, PolicylessLinesTakeTheChosenPolicy) {
  const QString text =
      "# comment\nDOMAIN-SUFFIX,a.com\n  ip-cidr,10.0.0.0/8,no-resolve\nDOMAIN,b.com,DIRECT\n"
      "FINAL,PROXY\nDOMAIN,\nUSER-AGENT,x\n";
  // The two are the DOMAIN-SUFFIX and ip-cidr lines; no-resolve is an option, not a policy. DOMAIN
  // with an empty value and USER-AGENT are not counted even though they name no policy.
  EXPECT_EQ(countPolicylessRules(text), 2);
  EXPECT_EQ(fillMissingPolicy(text, u"REJECT"),
            "# comment\nDOMAIN-SUFFIX,a.com,REJECT\nip-cidr,10.0.0.0/8,REJECT,no-resolve\n"
            "DOMAIN,b.com,DIRECT\nFINAL,PROXY\nDOMAIN,\nUSER-AGENT,x\n");
  EXPECT_EQ(countPolicylessRules(QString::fromUtf8(kList)), 0);
}

TEST_F(SecurityViewModelTest, ARuleSetWithoutPoliciesTakesThePickedOne) {
  const QString path = writeFile("ads.list",
                                 "DOMAIN-SUFFIX,ads.example\nDOMAIN,b.example,DIRECT\n"
                                 "IP-CIDR,10.0.0.0/8,no-resolve\n");
  SecurityViewModel& vm = open();
  vm.importFilePath(path);
  // The import stops here until choosePolicy() answers. It still counts as importing, which is
  // what keeps the paste below out.
  ASSERT_TRUE(drive([&] { return vm.policyPending(); }));
  EXPECT_EQ(vm.policylessCount(), 2);
  EXPECT_TRUE(vm.importing());

  // Paste while the file import waits: ignored.
  vm.importPasted(QString::fromUtf8(kList));
  spinUntil([] { return false; }, 50);
  EXPECT_TRUE(vm.policyPending());

  vm.choosePolicy("block");
  ASSERT_TRUE(imported());
  ASSERT_EQ(vm.strategyList().size(), 1u) << "the paste did not run";
  const RuleStrategy s = vm.strategyList().at(0);
  EXPECT_EQ(s.name, "ads");
  EXPECT_EQ(s.source, "ads.list");
  const auto rules = wait(store().loadStrategyRules(s.id));
  ASSERT_TRUE(rules);
  ASSERT_EQ(rules->size(), 3u);
  // The choice fills the first and third rules, while the second keeps the DIRECT written in the
  // file.
  EXPECT_EQ(rules->at(0).action, "block");
  EXPECT_EQ(rules->at(1).action, "direct");
  EXPECT_EQ(rules->at(2).action, "block");
  EXPECT_TRUE(rules->at(2).noResolve);

  // Cancelling the question imports nothing.
  vm.importFilePath(path);
  ASSERT_TRUE(drive([&] { return vm.policyPending(); }));
  // A null choice means cancel. The import ends without an error, because backing out is not a
  // failure.
  vm.choosePolicy(QString());
  ASSERT_TRUE(imported());
  EXPECT_EQ(vm.strategyList().size(), 1u);
  EXPECT_EQ(vm.importError(), "");
}

TEST_F(SecurityViewModelTest, FileImportThroughThePicker) {
  picked_ = writeFile("China.conf", kList);
  SecurityViewModel& vm = open();
  vm.importFile();
  ASSERT_TRUE(imported());
  EXPECT_EQ(strategyNames(), std::vector<QString>{"China"});
  EXPECT_EQ(lastToast(), "导入成功，共 3 条规则");

  // One dialog at a time: a second tap while it is open does nothing.
  holdPicker_ = true;
  pickerClosed_.setSingleShot(true);
  vm.importFile();
  vm.importFile();
  // One opening from the first import and one from here. The first of the two calls has already
  // reached its wait, so starting the timer below is sure to wake it.
  EXPECT_EQ(pickerOpened_, 2);
  picked_ = writeFile("Other.list", kList);
  pickerClosed_.start(0);
  ASSERT_TRUE(spinUntil([&] { return vm.strategyList().size() == 2 && !vm.loading(); }));
  holdPicker_ = false;

  picked_.clear();  // the picker was closed without a choice
  vm.importFile();
  spinUntil([] { return false; }, 50);
  EXPECT_FALSE(vm.importing());
  EXPECT_EQ(strategyNames(), (std::vector<QString>{"China", "Other"}));
}

// A bad file gets a clear message; the stored strategies stay as they were.
TEST_F(SecurityViewModelTest, BadFilesLeaveTheStoreAsItWas) {
  ASSERT_TRUE(wait(store().importFromText("mine", QStringLiteral("paste"), kList)));
  // Keeps the raw bytes of the index, so even a rewrite that leaves the same strategies would be
  // noticed at the end.
  const QByteArray indexBefore = [&] {
    QFile f(store().indexPath());
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    return f.readAll();
  }();

  QFile huge(env_.path("huge.list"));
  ASSERT_TRUE(huge.open(QIODevice::WriteOnly));
  // Sets the size without writing data, which makes a file well over the 20 MB limit cheaply.
  ASSERT_TRUE(huge.resize(50LL * 1024 * 1024));
  huge.close();
  QByteArray junk(64 * 1024, '\0');
  for (char& c : junk) c = static_cast<char>(QRandomGenerator::global()->bounded(256));
  // The bytes are random on each run, so one zero byte is forced to make certain that the file is
  // not plain text.
  junk[100] = '\0';

  struct Case {
    QString path;
    QString message;
  } cases[] = {
      {huge.fileName(), "导入失败：文件超过 20 MB 上限"},
      {writeFile("junk.bin", junk), "导入失败：文件不是文本格式的规则列表"},
      {writeFile("words.txt", "hello\nworld\n"), SecurityViewModel::kNoRulesFromFile},
      {env_.path("missing.conf"), SecurityViewModel::kNoRulesFromFile},
  };
  // One model goes through all the cases, which also shows that a failed import does not block the
  // next one.
  SecurityViewModel& vm = open();
  for (const Case& c : cases) {
    vm.importFilePath(c.path);
    ASSERT_TRUE(imported());
    EXPECT_EQ(lastToast(), c.message) << c.path.toStdString();
    EXPECT_EQ(vm.importError(), c.message);
  }
  QFile index(store().indexPath());
  ASSERT_TRUE(index.open(QIODevice::ReadOnly));
  EXPECT_EQ(index.readAll(), indexBefore);
  EXPECT_EQ(vm.strategyList().size(), 1u);
}

// --- URL imports ------------------------------------------------------------------------------

TEST_F(SecurityViewModelTest, UrlImportShowsItsProgress) {
  const QByteArray big = dataFile("shadowrocket/sr_top500_banlist_ad.conf");
  backend_.on("GET", "/lists/banlist.conf", ScriptedReply::text(200, big));
  SecurityViewModel& vm = open();
  qreal seenProgress = -1;
  QString seenText;
  // Progress is gone once the import ends, so it has to be sampled as the signal arrives. The
  // highest value and the latest download text are kept for the checks below.
  QObject::connect(&vm, &SecurityViewModel::changed, [&] {
    if (vm.importProgress() > seenProgress) seenProgress = vm.importProgress();
    if (vm.importStatusText().contains("已下载")) seenText = vm.importStatusText();
  });
  vm.importPasted(backend_.baseUrl() + "/lists/banlist.conf");
  EXPECT_TRUE(vm.importing());
  EXPECT_EQ(vm.importStatusText().left(4), "导入中…");
  ASSERT_TRUE(imported());
  EXPECT_GT(seenProgress, 0);
  EXPECT_TRUE(seenText.contains(" / 2.7 MB")) << seenText.toStdString();
  ASSERT_EQ(vm.strategyList().size(), 1u);
  EXPECT_EQ(vm.strategyList().at(0).name, "banlist-" + store().importTimeStamp());
  EXPECT_GT(vm.strategyList().at(0).ruleCount, 70'000);
  // The full and the partial success messages both contain these words, so the check holds whether
  // or not some lines were skipped.
  EXPECT_TRUE(lastToast().contains("条规则")) << lastToast().toStdString();
  EXPECT_EQ(vm.importProgress(), -1) << "no bar once it is over";
}

TEST_F(SecurityViewModelTest, BadUrlsGetAClearMessage) {
  ASSERT_TRUE(wait(store().importFromText("mine", QStringLiteral("paste"), kList)));
  BackendDouble secure;
  ASSERT_TRUE(secure.startTls());
  // The 404 carries a valid list as its body, so an import that ignored the status would succeed
  // and add a strategy.
  backend_.on("GET", "/missing.list", ScriptedReply::text(404, kList));
  backend_.on(
      "GET", "/page.list",
      ScriptedReply::text(200, "<!DOCTYPE html><html><body>login</body></html>", "text/html"));
  // Sent without a length header, so the 20 MB limit has to be applied to the bytes as they arrive
  // and cannot rest on an announced size.
  backend_.on("GET", "/endless.list",
              ScriptedReply::text(200, QByteArray(21 * 1024 * 1024, 'a')).withoutLength());
  backend_.on("GET", "/empty.list", ScriptedReply::text(200, QByteArray()));
  // The target is on the plain http server. The request count for /plain.list shows whether the
  // redirect was followed.
  secure.on("GET", "/down.list",
            ScriptedReply::redirect((backend_.baseUrl() + "/plain.list").toUtf8()));

  struct Case {
    QString url;
    QString message;
  } cases[] = {
      {backend_.baseUrl() + "/missing.list", "导入失败：服务器返回 HTTP 404"},
      {backend_.baseUrl() + "/page.list", "导入失败：链接返回的是网页，不是规则列表"},
      {backend_.baseUrl() + "/endless.list", "导入失败：规则文件超过 20 MB 上限"},
      {backend_.baseUrl() + "/empty.list", SecurityViewModel::kNoRulesFromPaste},
      {secure.baseUrl() + "/down.list",
       "导入失败：拒绝不安全的重定向（不能从 https 转到 http 或其他协议）"},
  };
  SecurityViewModel& vm = open();
  for (const Case& c : cases) {
    vm.importPasted(c.url);
    ASSERT_TRUE(imported()) << c.url.toStdString();
    EXPECT_EQ(lastToast(), c.message) << c.url.toStdString();
  }
  EXPECT_EQ(strategyNames(), std::vector<QString>{"mine"});
  EXPECT_EQ(backend_.requestCount("/plain.list"), 0) << "no step down to http";

  // The @ signs are not base64 characters, so nothing can be decoded and the result is the same
  // message as for a list without rules.
  vm.importPasted("data:text/plain;base64,@@@@");
  ASSERT_TRUE(imported());
  EXPECT_EQ(lastToast(), SecurityViewModel::kNoRulesFromPaste);
  EXPECT_EQ(strategyNames(), std::vector<QString>{"mine"});
}

TEST_F(SecurityViewModelTest, ASilentServerEndsTheImportAfterThirtySeconds) {
  SlowServer silent(SlowServer::Mode::hold, clock_);
  ASSERT_TRUE(silent.start());
  SecurityViewModel& vm = open();
  vm.importPasted(silent.baseUrl() + "/China.list");
  // The request has to be under way before the clock moves, or the silence would not be measured
  // from the start.
  ASSERT_TRUE(spinUntil([&] { return silent.requestCount() == 1; }));
  clock_->advance(29'000);
  spinUntil([] { return false; }, 100);
  EXPECT_TRUE(vm.importing()) << "gave up before 30 s of silence";
  // Longer than a full 30 seconds by itself, so the limit passes even if the wait was counted anew
  // after the first step.
  clock_->advance(31'000);
  ASSERT_TRUE(spinUntil([&] { return !vm.importing(); }));
  EXPECT_EQ(vm.importError(), "导入失败：服务器 30 秒无响应");
  EXPECT_TRUE(vm.strategyList().empty());
}

// --- the tunnel -------------------------------------------------------------------------------

TEST_F(SecurityViewModelTest, TheNextConnectCarriesTheScreensSettings) {
  signInAndServe();
  SecurityViewModel& vm = open();
  vm.importPasted(QString::fromUtf8(kList));
  ASSERT_TRUE(imported());
  ASSERT_TRUE(vm.addRule("https://custom.example/path", "direct"));
  vm.tapDnsMode("custom");
  vm.editCustomDns("9.9.9.9, tcp://1.0.0.1:53");
  vm.tapProxyMode("global");
  vm.setKillSwitch(true);
  EXPECT_FALSE(vm.reconnectOffered()) << "nothing runs yet";

  ASSERT_TRUE(connect());
  EXPECT_TRUE(lastStart().value("killSwitch").toBool());
  const Json config = lastConfig();
  EXPECT_EQ(config["dns"]["servers"], Json::array({"tcp://9.9.9.9:53", "tcp://1.0.0.1:53"}));
  // Searched as text, so the test checks which hosts are present without fixing the layout of the
  // routing rules.
  const std::string routing = config["routing"].dump();
  EXPECT_NE(routing.find("domain:google.com"), std::string::npos) << routing;
  EXPECT_NE(routing.find("direct.example"), std::string::npos);
  EXPECT_NE(routing.find("custom.example"), std::string::npos);
  EXPECT_EQ(routing.find("geosite:cn"), std::string::npos) << "global mode";
}

TEST_F(SecurityViewModelTest, AChangeWhileConnectedOffersAReconnectThatAppliesIt) {
  signInAndServe();
  SecurityViewModel& vm = open();
  ASSERT_TRUE(connect());
  // Counted after the first connect, so the later checks measure just what the reconnect adds.
  const int startsBefore = host_->count("startTunnel");
  EXPECT_FALSE(vm.reconnectOffered());

  vm.setReduceMotion(true);
  EXPECT_FALSE(vm.reconnectOffered()) << "reduced motion does not shape the tunnel";
  ASSERT_TRUE(vm.addRule("late.example", "block"));
  EXPECT_TRUE(vm.reconnectOffered());
  EXPECT_EQ(host_->count("startTunnel"), startsBefore) << "nothing is applied by itself";

  vm.reconnectNow();
  ASSERT_TRUE(drive([&] { return !vm.reconnecting(); }));
  // Exactly one more start: the running tunnel is stopped and started again once, with a config
  // that now holds the new rule.
  EXPECT_EQ(host_->count("startTunnel"), startsBefore + 1);
  EXPECT_GE(host_->count("stopTunnel"), 1);
  EXPECT_NE(lastConfig()["routing"].dump().find("late.example"), std::string::npos);
  EXPECT_TRUE(context_->vpnConnection().isConnected());
  EXPECT_FALSE(vm.reconnectOffered());

  // A user's own disconnect also ends the offer: the next connect reads the settings anyway.
  vm.tapProxyMode("global");
  EXPECT_TRUE(vm.reconnectOffered());
  wait(context_->vpnConnection().disconnectFromUser());
  EXPECT_FALSE(vm.reconnectOffered());
}

TEST_F(SecurityViewModelTest, TheKillSwitchShowsTheHostsRefusal) {
  signInAndServe();
  // Makes the scripted host refuse the start with this code, which the model has to turn into its
  // own message about the switch.
  startError_ = QStringLiteral("KILL_SWITCH_ERROR");
  SecurityViewModel& vm = open();
  vm.setKillSwitch(true);
  EXPECT_FALSE(connect());
  EXPECT_EQ(vm.killSwitchMessage(), SecurityViewModel::kKillSwitchPrivilege);
  // The refused start is still the latest one, so the message has to depend on the switch as well
  // as on the last error.
  vm.setKillSwitch(false);
  EXPECT_EQ(vm.killSwitchMessage(), "") << "no message for a switch that is off";
}

}  // namespace
}  // namespace corvane::test
