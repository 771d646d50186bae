/*
 * Takes one rule list through each import route of the strategy service (file, pasted text, data
 * URL, HTTP) and checks that its rule appears in the configuration XrayConfigShaper writes. The
 * fixture looks up the active strategy, loads its rules and passes them on as shaping settings, so
 * an import that fails to activate its strategy fails here too. A last test fixes the rule count
 * with no strategy.
 */
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "backend_double.h"
#include "core/rule_strategy/rule_strategy_service.h"
#include "core/services/xray_config_shaper.h"
#include "core/time/system_clock.h"
#include "temp_env.h"

using namespace corvane;

namespace {

// Whatever way a rule list arrives, it becomes the active strategy and its rules reach the
// configuration the tunnel host receives.
class StrategyToConfigTest : public ::testing::Test {
 protected:
  // The rules of the active strategy, as the tunnel start reads them.
  std::optional<std::vector<RuleItem>> activeRules() {
    const auto id = test::waitFor(store_.getActiveStrategyId());
    if (!id) return std::nullopt;
    return test::waitFor(store_.loadStrategyRules(*id));
  }

  // Parses the shaped text and dumps only its routing rules again. The ordered parser keeps the
  // key order and the dump is compact, which lets kExpected match as a plain substring.
  QString shapedRules() {
    ShapingSettings s;
    s.proxyMode = QStringLiteral("global");
    s.strategyRules = activeRules();
    const QString text = XrayConfigShaper::shapeLink(
        QStringLiteral("trojan://pw@t.example:443#T"), s);
    return QString::fromStdString(
        nlohmann::ordered_json::parse(text.toStdString())["routing"]["rules"].dump());
  }

  static constexpr char kList[] = "[Rule]\nDOMAIN-SUFFIX,imported.example,DIRECT\nFINAL,PROXY\n";
  static constexpr char kExpected[] =
      R"({"type":"field","domain":["domain:imported.example"],"outboundTag":"direct"})";

  // docs_ and clock_ must stay above store_, which is built from them and destroyed before them.
  QTemporaryDir docs_;
  SystemClock clock_;
  RuleStrategyService store_{clock_, nullptr, docs_.path()};
};

TEST_F(StrategyToConfigTest, FromAFile) {
  const QString path = docs_.filePath("mine.conf");
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(kList);
  f.close();
  ASSERT_TRUE(test::waitFor(store_.importFromFile(path)).has_value());
  EXPECT_TRUE(shapedRules().contains(kExpected)) << shapedRules().toStdString();
}

TEST_F(StrategyToConfigTest, FromPastedTextAndBase64Data) {
  for (const QString& text :
       {QString::fromLatin1(kList),
        QStringLiteral("data:text/plain;base64,") + QByteArray(kList).toBase64()}) {
    // A fresh directory and store on each pass, so the second form cannot succeed on the strategy
    // the first one left active.
    QTemporaryDir fresh;
    RuleStrategyService store(clock_, nullptr, fresh.path());
    ASSERT_TRUE(test::waitFor(store.importFromQrOrPaste(text)).has_value());
    const auto id = test::waitFor(store.getActiveStrategyId());
    ASSERT_TRUE(id.has_value());
    const auto rules = test::waitFor(store.loadStrategyRules(*id));
    ShapingSettings s;
    s.strategyRules = rules;
    const QString shaped =
        XrayConfigShaper::shapeLink(QStringLiteral("trojan://pw@t.example:443#T"), s);
    EXPECT_TRUE(shaped.contains(kExpected)) << shaped.toStdString();
  }
}

TEST_F(StrategyToConfigTest, FromALocalUrl) {
  test::BackendDouble server;
  ASSERT_TRUE(server.start());
  server.on("GET", "/lists/China.list", test::ScriptedReply::text(200, kList));
  const auto imported =
      test::waitFor(store_.importFromUrl(server.baseUrl() + QStringLiteral("/lists/China.list")));
  ASSERT_TRUE(imported.has_value());
  // The name is built from the last part of the URL without its extension, followed by a dash and
  // a suffix.
  EXPECT_TRUE(imported->name.startsWith(QStringLiteral("China-")));
  EXPECT_TRUE(shapedRules().contains(kExpected)) << shapedRules().toStdString();
}

TEST_F(StrategyToConfigTest, NoActiveStrategyAddsNoStrategyRules) {
  // Counting the "type" keys counts the rules, one key per rule. Three is what global mode gives
  // by itself, so activeRules() returning nullopt must add nothing.
  EXPECT_EQ(shapedRules().count(QStringLiteral("\"type\"")), 3);
}

}  // namespace
