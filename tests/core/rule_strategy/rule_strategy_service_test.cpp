#include <QDir>
#include <QFile>
#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QHttpServerResponse>
#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "backend_double.h"
#include "core/rule_strategy/joined_strategy_rules.h"
#include "core/rule_strategy/rule_strategy_service.h"
#include "core/rule_strategy/shadowrocket_parser.h"
#include "manual_clock.h"
#include "rule_printers.h"
#include "slow_server.h"
#include "temp_env.h"

namespace {

using corvane::RuleItem;
using corvane::RuleStrategy;
using corvane::RuleStrategyService;
using corvane::RuleStrategyStoreError;
using corvane::test::BackendDouble;
using corvane::test::ManualClock;
using corvane::test::ScriptedReply;
using corvane::test::spinUntil;
using corvane::test::TempEnv;
using Json = nlohmann::ordered_json;

// Three rules among lines the parser skips.
constexpr char kList[] =
    "# China\n[Rule]\nDOMAIN-SUFFIX,cn,DIRECT\nIP-CIDR,10.0.0.0/8,DIRECT,no-resolve\n"
    "FINAL,PROXY\nDOMAIN-KEYWORD,ads,REJECT\n";
const std::vector<RuleItem> kListRules = {{"DOMAIN-SUFFIX", "cn", "direct", false},
                                          {"IP-CIDR", "10.0.0.0/8", "direct", true},
                                          {"DOMAIN-KEYWORD", "ads", "block", false}};
constexpr char kOtherList[] = "DOMAIN,example.com,PROXY\n";

// 2026-01-01T00:00:00Z, the manual clock's start.
constexpr qint64 kStartMs = 1767225600000;
const QString kStartId = QString::number(kStartMs);

class RuleStrategyStoreTest : public ::testing::Test {
 protected:
  RuleStrategyStoreTest() { network_.setProxy(QNetworkProxy::NoProxy); }

  RuleStrategyService& service() {
    if (!service_) service_ = std::make_unique<RuleStrategyService>(clock_, &network_, dir_.path());
    return *service_;
  }
  QString strategyDir() const { return dir_.filePath("rule_strategies"); }
  QString path(const QString& name) const { return strategyDir() + '/' + name; }
  void write(const QString& name, const QByteArray& bytes) const {
    QDir().mkpath(strategyDir());
    QFile f(path(name));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
  }
  QByteArray read(const QString& name) const {
    QFile f(path(name));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }
  QString timeStamp() const {
    return clock_.nowUtc().toLocalTime().toString("yyyy-MM-dd HH-mm-ss");
  }

  std::optional<RuleStrategy> importText(const QString& name, const char* text = kList) {
    return corvane::test::waitFor(service().importFromText(name, QStringLiteral("paste"), text));
  }
  std::vector<RuleStrategy> list() { return corvane::test::waitFor(service().listStrategies()); }
  std::vector<QString> listedIds() {
    std::vector<QString> ids;
    for (const RuleStrategy& s : list()) ids.push_back(s.id);
    return ids;
  }
  std::optional<QString> active() {
    return corvane::test::waitFor(service().getActiveStrategyId());
  }
  std::optional<std::vector<RuleItem>> rules(const QString& id) {
    return corvane::test::waitFor(service().loadStrategyRules(id));
  }

  QTemporaryDir dir_;
  ManualClock clock_;
  QNetworkAccessManager network_;
  std::unique_ptr<RuleStrategyService> service_;
};

TEST_F(RuleStrategyStoreTest, ImportLeavesOutAndCountsValuesTheCoreRefuses) {
  const auto s = importText("Mixed",
                            "IP-CIDR,example.com,DIRECT\nDOMAIN,a.com,DIRECT\n"
                            "URL-REGEX,^(?!x).*$,REJECT\nFINAL,PROXY\n");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->ruleCount, 1);
  EXPECT_EQ(s->skippedRuleCount, 2);
  EXPECT_EQ(rules(s->id), (std::vector<RuleItem>{{"DOMAIN", "a.com", "direct", false}}));
  // The count belongs to the import's answer, not to the stored entry.
  EXPECT_FALSE(QString::fromUtf8(read("strategies_index.json")).contains("skipped"));
  EXPECT_EQ(list().at(0).skippedRuleCount, 0);
}

TEST_F(RuleStrategyStoreTest, FirstImportIsStoredAndBecomesActive) {
  const auto s = importText("China");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->id, kStartId);
  EXPECT_EQ(s->name, "China");
  EXPECT_EQ(s->source, "paste");
  EXPECT_EQ(s->ruleCount, 3);
  EXPECT_EQ(s->importedAt, clock_.nowUtc());

  const QString at = RuleStrategy::formatImportedAt(clock_.nowUtc());
  EXPECT_EQ(QString::fromUtf8(read("strategies_index.json")),
            "{\n"
            "  \"strategies\": [\n"
            "    {\n"
            "      \"id\": \"" +
                kStartId +
                "\",\n"
                "      \"name\": \"China\",\n"
                "      \"source\": \"paste\",\n"
                "      \"importedAt\": \"" +
                at +
                "\",\n"
                "      \"ruleCount\": 3\n"
                "    }\n"
                "  ],\n"
                "  \"activeStrategyId\": \"" +
                kStartId +
                "\"\n"
                "}");
  EXPECT_EQ(read(kStartId + ".json"),
            R"([{"type":"DOMAIN-SUFFIX","pattern":"cn","action":"direct"},)"
            R"({"type":"IP-CIDR","pattern":"10.0.0.0/8","action":"direct","noResolve":true},)"
            R"({"type":"DOMAIN-KEYWORD","pattern":"ads","action":"block"}])");

  EXPECT_EQ(list(), std::vector<RuleStrategy>{*s});
  EXPECT_EQ(active(), kStartId);
  EXPECT_EQ(rules(kStartId), kListRules);
}

TEST_F(RuleStrategyStoreTest, LaterImportsAppendAndLeaveTheActiveOne) {
  const auto a = importText("A");
  clock_.advance(1500);
  const auto b = importText("B", kOtherList);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(b->id, QString::number(kStartMs + 1500));
  EXPECT_EQ(listedIds(), (std::vector<QString>{a->id, b->id}));
  EXPECT_EQ(active(), a->id);
  EXPECT_EQ(rules(b->id), (std::vector<RuleItem>{{"DOMAIN", "example.com", "proxy", false}}));
}

TEST_F(RuleStrategyStoreTest, ImportsWithinOneMillisecondKeepTheirOwnRules) {
  const auto a = importText("A");
  const auto b = importText("B", kOtherList);
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->id, b->id);
  EXPECT_EQ(rules(a->id), kListRules) << "the second import must not overwrite the first";
  EXPECT_EQ(rules(b->id)->size(), 1u);
  EXPECT_EQ(listedIds(), (std::vector<QString>{a->id, b->id}));
}

TEST_F(RuleStrategyStoreTest, TextWithoutRulesStoresNothing) {
  for (const char* text : {"", "# comment only\n[Rule]\nFINAL,PROXY\nRULE-SET,https://x,PROXY"}) {
    EXPECT_EQ(importText("x", text), std::nullopt) << text;
  }
  EXPECT_FALSE(QFile::exists(path("strategies_index.json")));
  EXPECT_TRUE(list().empty());
  EXPECT_EQ(active(), std::nullopt);
}

TEST_F(RuleStrategyStoreTest, DeletingTheActiveOneActivatesTheFirstRemaining) {
  std::vector<QString> ids;
  for (const char* name : {"A", "B", "C"}) {
    ids.push_back(importText(name)->id);
    clock_.advance(1000);
  }
  ASSERT_TRUE(corvane::test::waitFor(service().setActiveStrategyId(ids[1])));

  EXPECT_TRUE(corvane::test::waitFor(service().deleteStrategy(ids[1])));
  EXPECT_FALSE(QFile::exists(path(ids[1] + ".json")));
  EXPECT_EQ(listedIds(), (std::vector<QString>{ids[0], ids[2]}));
  EXPECT_EQ(active(), ids[0]);

  EXPECT_TRUE(corvane::test::waitFor(service().deleteStrategy(ids[2])));
  EXPECT_EQ(active(), ids[0]) << "deleting another strategy keeps the active one";

  EXPECT_TRUE(corvane::test::waitFor(service().deleteStrategy(ids[0])));
  EXPECT_TRUE(list().empty());
  EXPECT_EQ(active(), std::nullopt);
  EXPECT_EQ(Json::parse(read("strategies_index.json").toStdString())["activeStrategyId"], nullptr);

  EXPECT_FALSE(corvane::test::waitFor(service().deleteStrategy(ids[0])))
      << "nothing left to delete";
}

TEST_F(RuleStrategyStoreTest, RenameChangesOnlyTheName) {
  const auto a = importText("A");
  clock_.advance(1000);
  const auto b = importText("B");
  EXPECT_TRUE(corvane::test::waitFor(service().renameStrategy(b->id, QStringLiteral("国内直连"))));
  RuleStrategy renamed = *b;
  renamed.name = QStringLiteral("国内直连");
  EXPECT_EQ(list(), (std::vector<RuleStrategy>{*a, renamed}));
  EXPECT_EQ(active(), a->id);
  EXPECT_FALSE(corvane::test::waitFor(service().renameStrategy("42", "x")));
}

// Valid JSON nested 100,000 levels deep: refused by the bounded parse, never a crash.
QByteArray deepJson(const char* before, const char* after) {
  return before + QByteArray(100000, '[') + QByteArray(100000, ']') + after;
}

TEST_F(RuleStrategyStoreTest, UnreadableIndexReadsAsEmptyAndIsKeptAside) {
  const QByteArray unreadable[] = {"{\"strategies\": [",
                                   "[]",
                                   "\"text\"",
                                   "",
                                   "\xff\xfe{}",
                                   "{\"strategies\":[{\"id\":\"1\",\"name\":\"\xc3\x28\"}]}",
                                   deepJson(R"({"strategies":[],"x":)", "}")};
  for (const QByteArray& content : unreadable) {
    SCOPED_TRACE(content.toStdString());
    QDir(strategyDir()).removeRecursively();
    write("strategies_index.json", content);
    write("123.json", R"([{"type":"DOMAIN","pattern":"a.com","action":"direct"}])");
    EXPECT_TRUE(list().empty());
    EXPECT_EQ(active(), std::nullopt);

    const auto s = importText("new");
    ASSERT_TRUE(s);
    EXPECT_EQ(listedIds(), std::vector<QString>{s->id});
    EXPECT_EQ(active(), s->id);
    EXPECT_TRUE(QFile::exists(path("123.json"))) << "rule files of lost entries stay";
    const QStringList kept = QDir(strategyDir()).entryList({"strategies_index.json.corrupt-*"});
    ASSERT_EQ(kept.size(), 1);
    EXPECT_EQ(read(kept[0]), content);
    clock_.advance(1000);
  }
}

TEST_F(RuleStrategyStoreTest, OddIndexEntriesAreLeftOut) {
  write("strategies_index.json", R"({
    "strategies": [
      {"id": "100", "name": "ok", "source": "paste", "importedAt": "2024-05-01T09:30:00.000",
       "ruleCount": 3},
      "not an object", 5, null,
      {"id": "../victim", "name": "escape"},
      {"name": "no id"},
      {"id": 200, "name": "numeric id", "importedAt": "garbage", "ruleCount": "x"}
    ],
    "activeStrategyId": "  200  ",
    "futureKey": {"kept": true}
  })");
  EXPECT_EQ(listedIds(), (std::vector<QString>{"100", "200"}));
  EXPECT_EQ(list()[1].importedAt, clock_.nowUtc());
  EXPECT_EQ(active(), "200");

  // A change keeps what it does not understand.
  ASSERT_TRUE(corvane::test::waitFor(service().renameStrategy("100", "renamed")));
  const Json index = Json::parse(read("strategies_index.json").toStdString());
  EXPECT_EQ(index["strategies"].size(), 7u);
  EXPECT_EQ(index["futureKey"], Json::parse(R"({"kept": true})"));
}

TEST_F(RuleStrategyStoreTest, AStrategiesValueThatIsNoListIsReplacedOnImport) {
  write("strategies_index.json", R"({"strategies": {"id": "1"}, "activeStrategyId": null})");
  EXPECT_TRUE(list().empty());
  const auto s = importText("A");
  EXPECT_EQ(listedIds(), std::vector<QString>{s->id});
  EXPECT_EQ(active(), s->id);
}

TEST_F(RuleStrategyStoreTest, RuleFilesAreReadTolerantly) {
  struct Case {
    const char* what;
    std::optional<QByteArray> file;  // none: no file at all
    std::optional<std::vector<RuleItem>> rules;
  };
  const Case cases[] = {
      {"missing file", std::nullopt, std::nullopt},
      {"invalid JSON", QByteArray("[{\"type\":"), std::nullopt},
      {"root is no list", QByteArray(R"({"type":"DOMAIN"})"), std::vector<RuleItem>{}},
      {"nested too deep", deepJson(R"([{"type":"DOMAIN","pattern":"a.com"},)", "]"), std::nullopt},
      {"odd elements are dropped",
       QByteArray(R"([1, "DOMAIN,a.com,DIRECT", {"type":"DOMAIN","pattern":"a.com"}, null])"),
       std::vector<RuleItem>{{"DOMAIN", "a.com", "proxy", false}}},
  };
  for (const Case& c : cases) {
    QFile::remove(path("77.json"));
    if (c.file) write("77.json", *c.file);
    EXPECT_EQ(rules("77"), c.rules) << c.what;
  }
}

TEST_F(RuleStrategyStoreTest, IdsThatAreNotPlainDigitsAreRefused) {
  // A rule file one level above the strategy directory, which "../victim" would name.
  const QByteArray victim = R"([{"type":"DOMAIN","pattern":"victim.com","action":"direct"}])";
  {
    QFile f(dir_.filePath("victim.json"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(victim);
  }
  const auto s = importText("A");
  const QByteArray indexBefore = read("strategies_index.json");

  for (const QString& bad : {QString("../victim"), QString(".."), QString(""), QString("  "),
                             QString("1/2"), QString(dir_.filePath("victim")), QString("12a"),
                             QString("-1"), QStringLiteral("１２"), s->id + "/../../victim"}) {
    SCOPED_TRACE(bad.toStdString());
    EXPECT_EQ(rules(bad), std::nullopt);
    EXPECT_FALSE(corvane::test::waitFor(service().deleteStrategy(bad)));
    EXPECT_FALSE(corvane::test::waitFor(service().renameStrategy(bad, "x")));
    EXPECT_FALSE(corvane::test::waitFor(service().setActiveStrategyId(bad)));
  }
  EXPECT_EQ(read("strategies_index.json"), indexBefore) << "no refused call wrote the index";
  QFile f(dir_.filePath("victim.json"));
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), victim);

  // A bad active id on disk counts as none, so the next import takes over.
  write("strategies_index.json", R"({"strategies": [], "activeStrategyId": "../victim"})");
  EXPECT_EQ(active(), std::nullopt);
  const auto next = importText("B");
  EXPECT_EQ(active(), next->id);
}

TEST_F(RuleStrategyStoreTest, SetActiveStoresTheIdOrNull) {
  EXPECT_TRUE(corvane::test::waitFor(service().setActiveStrategyId(QString(" 123 "))));
  EXPECT_EQ(active(), "123");
  EXPECT_TRUE(corvane::test::waitFor(service().setActiveStrategyId(std::nullopt)));
  EXPECT_EQ(active(), std::nullopt);
  const Json index = Json::parse(read("strategies_index.json").toStdString());
  EXPECT_EQ(index.dump(), R"({"strategies":[],"activeStrategyId":null})");
}

TEST_F(RuleStrategyStoreTest, WriteFailuresReachTheCallerAndLeaveNoStrayFile) {
  // A directory where the index belongs: the rule file can be written, the index cannot.
  ASSERT_TRUE(QDir().mkpath(path("strategies_index.json")));
  EXPECT_THROW(importText("A"), RuleStrategyStoreError);
  EXPECT_EQ(QDir(strategyDir()).entryList(QDir::Files), QStringList{});

  // A file where the strategy directory belongs: nothing can be written.
  ASSERT_TRUE(QDir(strategyDir()).removeRecursively());
  QFile blocker(strategyDir());
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  EXPECT_THROW(importText("A"), RuleStrategyStoreError);
  EXPECT_TRUE(list().empty());
}

TEST_F(RuleStrategyStoreTest, ImportsAFile) {
  const QString file = dir_.filePath("my.rules.conf");
  {
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(kList);
  }
  const auto s = corvane::test::waitFor(service().importFromFile(file));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->name, "my.rules");
  EXPECT_EQ(s->source, "my.rules.conf");
  EXPECT_EQ(rules(s->id), kListRules);

  EXPECT_EQ(corvane::test::waitFor(service().importFromFile(dir_.filePath("missing.conf"))),
            std::nullopt);
  EXPECT_EQ(corvane::test::waitFor(service().importFromFile(dir_.path())), std::nullopt)
      << "a directory";
  EXPECT_EQ(listedIds().size(), 1u);
}

TEST(RuleStrategyStoreLocation, DefaultsToTheDocumentsDirectory) {
  TempEnv env;
  ManualClock clock;
  RuleStrategyService service(clock);
  const QString docs = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  ASSERT_TRUE(docs.startsWith(env.root())) << docs.toStdString();
  EXPECT_EQ(service.directory(), docs + "/rule_strategies");
  const auto s = corvane::test::waitFor(service.importFromText("A", std::nullopt, kList));
  ASSERT_TRUE(s);
  EXPECT_TRUE(QFile::exists(docs + "/rule_strategies/" + s->id + ".json"));
  EXPECT_TRUE(QFile::exists(docs + "/rule_strategies/strategies_index.json"));
}

TEST_F(RuleStrategyStoreTest, ScannedOrPastedText) {
  const QByteArray b64 = QByteArray(kList).toBase64();
  QByteArray wrapped = b64;
  for (qsizetype i = 40; i < wrapped.size(); i += 41) wrapped.insert(i, '\n');
  struct Case {
    const char* what;
    QString text;
    std::optional<QString> namePrefix;  // none: nothing is imported
    QString source;
  };
  const Case cases[] = {
      {"blank", "  \n ", std::nullopt, ""},
      {"data URI", "data:text/plain;base64," + b64, "扫码导入-", "base64"},
      {"data URI in another case, blanks around", "  DATA:Text/Plain;BASE64," + b64 + "  ",
       "扫码导入-", "base64"},
      {"data URI with wrapped base64", "data:text/plain;base64," + wrapped, "扫码导入-", "base64"},
      {"data URI that is no base64", "data:text/plain;base64,***", std::nullopt, ""},
      {"data URI of bytes that are no UTF-8",
       "data:text/plain;base64," + QByteArray("DOMAIN,a.com,DIRECT\xff\xfe").toBase64(),
       std::nullopt, ""},
      {"other data URI falls through to rule text",
       "data:text/html;base64,PGI+\nDOMAIN,example.com,PROXY", "粘贴导入-", "paste"},
      {"base64 without the data prefix is rule text", QString::fromLatin1(b64), std::nullopt, ""},
      {"rule text", kList, "粘贴导入-", "paste"},
  };
  for (const Case& c : cases) {
    const auto s = corvane::test::waitFor(service().importFromQrOrPaste(c.text));
    if (!c.namePrefix) {
      EXPECT_EQ(s, std::nullopt) << c.what;
      continue;
    }
    ASSERT_TRUE(s) << c.what;
    EXPECT_EQ(s->name, *c.namePrefix + timeStamp()) << c.what;
    EXPECT_EQ(s->source, c.source) << c.what;
    clock_.advance(1000);
  }
  EXPECT_EQ(listedIds().size(), 5u);
}

TEST(RuleStrategyTimeStamp, IsLocalTimeWithHyphensInTheTime) {
  ManualClock clock(QDateTime(QDate(2024, 5, 1), QTime(9, 30, 0, 500), Qt::LocalTime).toUTC());
  QTemporaryDir dir;
  RuleStrategyService service(clock, nullptr, dir.path());
  EXPECT_EQ(service.importTimeStamp(), "2024-05-01 09-30-00");
}

TEST(RuleStrategyUrlName, IsTheLastPathSegmentWithoutExtension) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://h.example/lists/China.list", "China"},
      {"https://h.example/lists/China.list?token=a.b#x.y", "China"},
      {"https://h.example/a/rules.tar.gz", "rules.tar"},
      {"https://h.example/a/rules", "rules"},
      {"https://h.example/%E8%A7%84%E5%88%99.conf", "规则"},
      {"https://h.example/lists/", "扫码导入"},
      {"https://h.example/", "扫码导入"},
      {"https://h.example", "扫码导入"},
      {"https://h.example/.list", "扫码导入"},
      {"http://[::1", "扫码导入"},
  };
  for (const auto& [url, name] : cases) {
    EXPECT_EQ(RuleStrategyService::urlBaseName(url), QString::fromUtf8(name)) << url;
  }
}

// A rule-list server on 127.0.0.1 with an ephemeral port.
class RuleListServer {
 public:
  RuleListServer() {
    server_.route("/lists/China.list", [] { return QHttpServerResponse(QByteArray(kList)); });
    server_.route("/empty", [] { return QHttpServerResponse(QByteArray()); });
    server_.route("/missing", [] {
      return QHttpServerResponse(QByteArray(kList), QHttpServerResponse::StatusCode::NotFound);
    });
    // /redirect/N answers with N redirects before the list.
    server_.route("/redirect/<arg>", [this](int n) {
      ++hits_;
      if (n <= 0) return QHttpServerResponse(QByteArray(kList));
      QHttpServerResponse r(QHttpServerResponse::StatusCode::Found);
      r.setHeader("Location", "/redirect/" + QByteArray::number(n - 1));
      return r;
    });
    // Takes the request and never answers.
    server_.route("/hang", [this](const QHttpServerRequest&, QHttpServerResponder&& responder) {
      hung_.push_back(std::make_unique<QHttpServerResponder>(std::move(responder)));
    });
    port_ = server_.listen(QHostAddress::LocalHost, 0);
  }

  QString url(const QString& path) const {
    return QStringLiteral("http://127.0.0.1:%1%2").arg(port_).arg(path);
  }
  quint16 port() const { return port_; }
  int hits() const { return hits_; }
  size_t hung() const { return hung_.size(); }

 private:
  QHttpServer server_;
  quint16 port_ = 0;
  int hits_ = 0;
  std::vector<std::unique_ptr<QHttpServerResponder>> hung_;
};

class RuleStrategyUrlImportTest : public RuleStrategyStoreTest {
 protected:
  void SetUp() override { ASSERT_NE(server_.port(), 0); }
  std::optional<QString> fetch(const QString& url) {
    return corvane::test::waitFor(service().fetchUrlContent(url));
  }
  RuleListServer server_;
};

TEST_F(RuleStrategyUrlImportTest, ImportsAListNamedAfterTheUrl) {
  const QString url = server_.url("/lists/China.list");
  const auto s = corvane::test::waitFor(service().importFromUrl(url));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->name, "China-" + timeStamp());
  EXPECT_EQ(s->source, url);
  EXPECT_EQ(rules(s->id), kListRules);
  EXPECT_EQ(active(), s->id);
}

TEST_F(RuleStrategyUrlImportTest, PastedUrlIsFetched) {
  const QString url = server_.url("/lists/China.list").replace("http://", "HTTP://");
  const auto s = corvane::test::waitFor(service().importFromQrOrPaste("  " + url + "\n"));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->name, "China-" + timeStamp());
  EXPECT_EQ(s->source, url);
}

TEST_F(RuleStrategyUrlImportTest, FollowsUpToFiveRedirects) {
  EXPECT_EQ(fetch(server_.url("/redirect/5")), QString(kList));
  EXPECT_EQ(server_.hits(), 6);
  EXPECT_EQ(fetch(server_.url("/redirect/6")), std::nullopt);
  const auto s = corvane::test::waitFor(service().importFromUrl(server_.url("/redirect/6")));
  EXPECT_EQ(s, std::nullopt);
  EXPECT_TRUE(list().empty());
}

// Redirects to another origin are followed, but nothing that identifies the user goes along:
// rule-list fetches neither send the shared jar's cookies nor store new ones.
TEST_F(RuleStrategyUrlImportTest, RedirectsCarryNoCookiesAndNeverStepDownFromHttps) {
  BackendDouble first;
  BackendDouble second;
  ASSERT_TRUE(first.start());
  ASSERT_TRUE(second.start());
  QNetworkCookie session("session", "secret-cookie");
  session.setDomain("127.0.0.1");
  session.setPath("/");
  network_.cookieJar()->insertCookie(session);
  ASSERT_EQ(network_.cookieJar()->cookiesForUrl(QUrl(first.baseUrl())).size(), 1)
      << "the jar would send the cookie to both servers";
  first.on("GET", "/China.list",
           ScriptedReply::redirect((second.baseUrl() + "/lists/China.list").toUtf8())
               .withHeader("Set-Cookie", "tracker=1; Path=/"));
  second.on("GET", "/lists/China.list", ScriptedReply::text(200, kList));

  EXPECT_EQ(fetch(first.baseUrl() + "/China.list"), QString(kList));
  ASSERT_EQ(second.requestCount(), 1);
  EXPECT_TRUE(first.requests().at(0).header("Cookie").isNull());
  EXPECT_TRUE(second.requests().at(0).header("Cookie").isNull());
  EXPECT_EQ(network_.cookieJar()->cookiesForUrl(QUrl(second.baseUrl())).size(), 1)
      << "the first server's cookie was not taken in";

  BackendDouble secure;
  ASSERT_TRUE(secure.startTls());
  secure.on("GET", "/China.list",
            ScriptedReply::redirect((second.baseUrl() + "/lists/China.list").toUtf8()));
  QObject::connect(&network_, &QNetworkAccessManager::sslErrors,
                   [](QNetworkReply* reply, const QList<QSslError>& errors) {
                     reply->ignoreSslErrors(errors);  // the test's self-signed certificate
                   });
  EXPECT_EQ(fetch(secure.baseUrl() + "/China.list"), std::nullopt);
  EXPECT_EQ(secure.requestCount(), 1);
  EXPECT_EQ(second.requestCount(), 1) << "no step down from https to http";
}

TEST_F(RuleStrategyUrlImportTest, FailedOrEmptyDownloadsImportNothing) {
  QTcpServer closed;
  ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
  const quint16 closedPort = closed.serverPort();
  closed.close();

  EXPECT_EQ(fetch(server_.url("/missing")), std::nullopt) << "an error status, whatever the body";
  EXPECT_EQ(fetch(server_.url("/empty")), QString());
  EXPECT_EQ(fetch(QStringLiteral("http://127.0.0.1:%1/x.list").arg(closedPort)), std::nullopt);
  for (const char* other : {"file:///etc/hostname", "data:text/plain,DOMAIN,a.com,DIRECT",
                            "ftp://127.0.0.1/x.list", "not a url", ""}) {
    EXPECT_EQ(fetch(other), std::nullopt) << other;
  }
  for (const QString& url : {server_.url("/missing"), server_.url("/empty")}) {
    EXPECT_EQ(corvane::test::waitFor(service().importFromUrl(url)), std::nullopt)
        << url.toStdString();
  }
  EXPECT_TRUE(list().empty());
  EXPECT_FALSE(QFile::exists(path("strategies_index.json")));
}

TEST_F(RuleStrategyUrlImportTest, AServerThatNeverAnswersTimesOutOnTheClock) {
  bool done = false;
  std::optional<RuleStrategy> result;
  auto task = [](RuleStrategyService& s, QString url, std::optional<RuleStrategy>& out,
                 bool& flag) -> QCoro::Task<> {
    out = co_await s.importFromUrl(url);
    flag = true;
  }(service(), server_.url("/hang"), result, done);

  ASSERT_TRUE(spinUntil([&] { return server_.hung() == 1; }));
  clock_.advance(29'999);
  spinUntil([&] { return done; }, 200);
  EXPECT_FALSE(done) << "gave up before 30 s of silence";

  // Whether the request went out before or after the first step, 30 s of silence have passed
  // by the end of this one.
  clock_.advance(30'001);
  ASSERT_TRUE(spinUntil([&] { return done; }));
  EXPECT_EQ(result, std::nullopt);
  EXPECT_EQ(clock_.activeTimerCount(), 0);
  EXPECT_TRUE(list().empty());
}

// A server that answers at once and then sends one byte a second keeps every idle time-out
// alive; the download's deadline still ends it, and nothing is imported.
TEST_F(RuleStrategyUrlImportTest, ATricklingServerRunsOutOfTimeOnTheClock) {
  corvane::test::SlowServer slow(corvane::test::SlowServer::Mode::trickle, &clock_, 1000,
                                 "text/plain");
  ASSERT_TRUE(slow.start());
  auto task = corvane::test::startTask(service().importFromUrl(slow.baseUrl() + "/China.list"));
  const qint64 moved = corvane::test::advanceUntil(
      clock_, [&] { return task->done; }, 3 * RuleStrategyService::kDownloadDeadlineMs);
  ASSERT_TRUE(task->done) << "still downloading after " << moved << " virtual ms";
  EXPECT_EQ(*task->value, std::nullopt);
  EXPECT_GT(slow.bytesTrickled(), RuleStrategyService::kReceiveTimeoutMs / 1000);
  EXPECT_LE(moved, RuleStrategyService::kDownloadDeadlineMs + 1000);
  EXPECT_TRUE(list().empty());
}

}  // namespace

namespace {

using corvane::JoinedStrategyRules;
using JoinedPtr = std::shared_ptr<const JoinedStrategyRules>;

QByteArray dataFile(const QString& relative) {
  QFile f(QStringLiteral(CORVANE_TEST_DATA "/") + relative);
  EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << relative.toStdString();
  return f.readAll();
}

// A strategy directory written by the client before rule files were streamed: it lists, loads
// and joins as the list it came from.
TEST_F(RuleStrategyStoreTest, LoadsAStrategyDirectoryWrittenByEarlierVersions) {
  const QString id = QStringLiteral("1767225600000");
  write("strategies_index.json", dataFile("stored_strategy/strategies_index.json"));
  write(id + ".json", dataFile("stored_strategy/" + id + ".json"));
  const std::vector<RuleItem> parsed =
      corvane::parseShadowrocketRules(QString::fromUtf8(dataFile("stored_strategy/list.conf")));

  ASSERT_EQ(listedIds(), std::vector<QString>{id});
  EXPECT_EQ(list().at(0).ruleCount, static_cast<qint64>(parsed.size()));
  EXPECT_EQ(active(), id);
  EXPECT_EQ(rules(id), parsed);
  const JoinedPtr joined = corvane::test::waitFor(service().activeStrategyRulesJoined());
  ASSERT_TRUE(joined);
  EXPECT_EQ(joined->text(), JoinedStrategyRules::fromItems(parsed).text());
}

// Importing the same list today writes the very same rule file.
TEST_F(RuleStrategyStoreTest, ImportWritesTheRuleFileAsEarlierVersionsDid) {
  const auto s = corvane::test::waitFor(
      service().importFromText("fixture", QStringLiteral("fixture.conf"),
                               QString::fromUtf8(dataFile("stored_strategy/list.conf"))));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->id, kStartId);
  EXPECT_EQ(s->skippedRuleCount, 3);
  EXPECT_EQ(read(s->id + ".json"), dataFile("stored_strategy/" + kStartId + ".json"));
}

class JoinedRulesCacheTest : public RuleStrategyStoreTest {
 protected:
  JoinedPtr joined() { return corvane::test::waitFor(service().activeStrategyRulesJoined()); }
};

TEST_F(JoinedRulesCacheTest, IsKeptBetweenCallsAndFollowsTheActiveStrategy) {
  EXPECT_EQ(joined(), nullptr) << "no strategy yet";
  const auto a = importText("A");
  const JoinedPtr first = joined();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->text(), JoinedStrategyRules::fromItems(kListRules).text());
  EXPECT_EQ(joined(), first) << "a second connect reuses the joined rules";
  EXPECT_EQ(joined(), first);

  // A missing or unreadable rule file gives no strategy rules, as loading them does.
  ASSERT_TRUE(QFile::remove(path(a->id + ".json")));
  EXPECT_EQ(joined(), nullptr);
  write(a->id + ".json", "[{\"type\":");
  EXPECT_EQ(joined(), nullptr);
  write(a->id + ".json", R"({"not":"a list"})");
  ASSERT_TRUE(joined());
  EXPECT_TRUE(joined()->empty());
}

// Each change of the strategies makes the next call read the rule file again.
TEST_F(JoinedRulesCacheTest, EveryChangeOfTheStrategiesReadsTheFileAgain) {
  const auto a = importText("A");
  clock_.advance(1000);
  const auto b = importText("B", kOtherList);
  ASSERT_TRUE(a && b);
  const std::string aText = JoinedStrategyRules::fromItems(kListRules).text();
  const std::string bText =
      JoinedStrategyRules::fromItems({{"DOMAIN", "example.com", "proxy", false}}).text();

  struct Step {
    const char* what;
    std::function<void()> change;
    std::string expected;
  };
  const Step steps[] = {
      {"activate", [&] { corvane::test::waitFor(service().setActiveStrategyId(b->id)); }, bText},
      {"activate the same again",
       [&] { corvane::test::waitFor(service().setActiveStrategyId(b->id)); }, bText},
      {"rename", [&] { corvane::test::waitFor(service().renameStrategy(b->id, "B2")); }, bText},
      {"import",
       [&] {
         clock_.advance(1000);
         importText("C");
       },
       bText},
      {"delete the active one", [&] { corvane::test::waitFor(service().deleteStrategy(b->id)); },
       aText},
  };
  for (const Step& step : steps) {
    const JoinedPtr before = joined();
    ASSERT_TRUE(before) << step.what;
    step.change();
    const JoinedPtr after = joined();
    ASSERT_TRUE(after) << step.what;
    EXPECT_NE(after, before) << step.what << ": read again";
    EXPECT_EQ(after->text(), step.expected) << step.what;
    EXPECT_EQ(joined(), after) << step.what << ": and kept again";
  }
}

// A rule file changed behind the store's back (another copy of the client, a restored backup,
// an edit by hand) is read again.
TEST_F(JoinedRulesCacheTest, ARuleFileChangedOnDiskIsReadAgain) {
  const auto a = importText("A");
  const JoinedPtr first = joined();
  ASSERT_TRUE(first);

  write(a->id + ".json", R"([{"type":"DOMAIN","pattern":"other.example","action":"direct"}])");
  const JoinedPtr rewritten = joined();
  ASSERT_TRUE(rewritten);
  EXPECT_NE(rewritten, first);
  EXPECT_EQ(rewritten->text(),
            R"({"type":"field","domain":["domain:other.example"],"outboundTag":"direct"})");

  // Same size, same content length: only the modification time tells.
  const QByteArray sameSize = R"([{"type":"DOMAIN","pattern":"otheR.example","action":"direct"}])";
  write(a->id + ".json", sameSize);
  QFile f(path(a->id + ".json"));
  ASSERT_TRUE(f.open(QIODevice::ReadWrite));
  ASSERT_TRUE(f.setFileTime(QDateTime::currentDateTimeUtc().addSecs(60),
                            QFileDevice::FileModificationTime));
  f.close();
  const JoinedPtr touched = joined();
  ASSERT_TRUE(touched);
  EXPECT_NE(touched, rewritten);
  EXPECT_EQ(touched->text(),
            R"({"type":"field","domain":["domain:otheR.example"],"outboundTag":"direct"})");
  EXPECT_EQ(joined(), touched);

  // The index changed by hand to another strategy.
  write("strategies_index.json", R"({"strategies":[],"activeStrategyId":"5"})");
  write("5.json", R"([{"type":"GEOIP","pattern":"CN","action":"direct"}])");
  ASSERT_TRUE(joined());
  EXPECT_EQ(joined()->text(), R"({"type":"field","ip":["geoip:cn"],"outboundTag":"direct"})");
}

}  // namespace
