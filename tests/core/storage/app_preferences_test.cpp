/*
 * Checks stored preferences from two sides: through AppPreferences and through a raw QSettings
 * handle on the same ini file, which shows what was really written. Each test has its own
 * temporary directory and a clock with a fixed start. prefs() opens the store on first use, and
 * resetting prefs_ makes the next call open it again, as after a restart. Some getters clean or
 * create a value and write it back, so a raw read after them sees their work.
 */
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "core/storage/app_preferences.h"
#include "manual_clock.h"

using corvane::AppPreferences;
using corvane::CustomRule;
using corvane::test::ManualClock;

namespace {

class AppPreferencesTest : public ::testing::Test {
 protected:
  QString file() const { return dir_.filePath("prefs.ini"); }
  // A second handle on the same file, as another part of the client (or a restart) sees it.
  QSettings raw() const { return QSettings(file(), QSettings::IniFormat); }
  AppPreferences& prefs() {
    if (!prefs_) {
      prefs_ = std::make_unique<AppPreferences>(
          std::make_unique<QSettings>(file(), QSettings::IniFormat), clock_);
    }
    return *prefs_;
  }
  void store(const QString& key, const QVariant& value) {
    // QSettings objects in one process on the same file share their values, so an already open
    // prefs() sees this change at once.
    QSettings s(file(), QSettings::IniFormat);
    s.setValue(key, value);
    s.sync();
  }

  QTemporaryDir dir_;
  ManualClock clock_{QDateTime::fromMSecsSinceEpoch(1765000000123, Qt::UTC)};
  std::unique_ptr<AppPreferences> prefs_;
};

TEST_F(AppPreferencesTest, DefaultsOnAnEmptyStore) {
  EXPECT_EQ(prefs().getProxyMode(), "smart");
  EXPECT_EQ(prefs().getDnsMode(), "system");
  EXPECT_EQ(prefs().getCustomDns(), "");
  EXPECT_TRUE(prefs().getCustomRules().empty());
  EXPECT_FALSE(prefs().getKillSwitchEnabled());
  EXPECT_EQ(prefs().getSelectedNodeId(), std::nullopt);
  EXPECT_FALSE(prefs().getReduceMotion());
  EXPECT_FALSE(prefs().getLaunchAtStartup());
  EXPECT_FALSE(prefs().getDiagnosticFileLogEnabled());
  EXPECT_EQ(prefs().getRuntimeBffPrimary(), std::nullopt);
  EXPECT_TRUE(prefs().getRuntimeBffFallbacks().isEmpty());
  EXPECT_EQ(prefs().getRuntimeBffNodesDistribution(), std::nullopt);
  EXPECT_EQ(prefs().getRuntimeBffUpdatedAt(), std::nullopt);
  EXPECT_EQ(prefs().getRuntimeBffConfigVersion(), std::nullopt);
}

TEST_F(AppPreferencesTest, ProxyModeNormalisesOnReadAndWrite) {
  struct Case {
    QVariant stored;
    QString read;
  };
  // Only the exact text global survives; the other values, GLOBAL included, become smart.
  for (const Case& c : {Case{"global", "global"}, Case{"bypass_cn", "smart"},
                        Case{"GLOBAL", "smart"}, Case{"", "smart"}, Case{"smart", "smart"}}) {
    store("proxy_mode", c.stored);
    // The getter has to run first, since the next line looks for what it wrote.
    EXPECT_EQ(prefs().getProxyMode(), c.read) << c.stored.toString().toStdString();
    EXPECT_EQ(raw().value("proxy_mode").toString(), c.read) << "read writes the value back";
  }
  prefs().setProxyMode("GLOBAL");
  EXPECT_EQ(raw().value("proxy_mode").toString(), "smart");
  prefs().setProxyMode("global");
  EXPECT_EQ(raw().value("proxy_mode").toString(), "global");
}

TEST_F(AppPreferencesTest, ValuesSurviveAReopen) {
  prefs().setDnsMode("custom");
  prefs().setCustomDns("1.1.1.1, 8.8.8.8");
  prefs().setKillSwitchEnabled(true);
  prefs().setReduceMotion(true);
  prefs().setLaunchAtStartup(true);
  prefs().setDiagnosticFileLogEnabled(true);
  prefs().setSelectedNodeId(QString("node-7"));
  prefs_.reset();
  EXPECT_EQ(prefs().getDnsMode(), "custom");
  EXPECT_EQ(prefs().getCustomDns(), "1.1.1.1, 8.8.8.8");
  EXPECT_TRUE(prefs().getKillSwitchEnabled());
  EXPECT_TRUE(prefs().getReduceMotion());
  EXPECT_TRUE(prefs().getLaunchAtStartup());
  EXPECT_TRUE(prefs().getDiagnosticFileLogEnabled());
  EXPECT_EQ(prefs().getSelectedNodeId(), QString("node-7"));
}

TEST_F(AppPreferencesTest, SelectedNodeIsRemovedByNoneAndByClear) {
  prefs().setSelectedNodeId(QString("a"));
  prefs().setSelectedNodeId(std::nullopt);
  // None takes the key away rather than leaving an empty text behind.
  EXPECT_FALSE(raw().contains("selected_node_id"));
  prefs().setSelectedNodeId(QString("b"));
  prefs().clearSelectedNode();
  EXPECT_FALSE(raw().contains("selected_node_id"));
  EXPECT_EQ(prefs().getSelectedNodeId(), std::nullopt);
}

TEST_F(AppPreferencesTest, CustomRulesRoundTripWithKeyOrder) {
  const std::vector<CustomRule> rules{{"1", "example.com", "direct", true},
                                      {"2", "10.0.0.0/8", "block", false}};
  prefs().setCustomRules(rules);
  EXPECT_EQ(raw().value("custom_rules").toString(),
            R"([{"id":"1","pattern":"example.com","action":"direct","enabled":true},)"
            R"({"id":"2","pattern":"10.0.0.0/8","action":"block","enabled":false}])");
  EXPECT_EQ(prefs().getCustomRules(), rules);
}

TEST_F(AppPreferencesTest, CustomRulesReadCleansPatternsAndWritesBackOnlyWhenASchemeWasRemoved) {
  const QString stored =
      R"([{"id":"1","pattern":"  HTTPS://www.Example.com/path/x?q=1 ","action":"direct"},)"
      R"({"id":"2","pattern":"http://"},)"
      R"({"id":"3","pattern":"  keep.me  ","enabled":null},)"
      R"({"id":"4","pattern":"   "}])";
  store("custom_rules", stored);
  const auto rules = prefs().getCustomRules();
  ASSERT_EQ(rules.size(), 2u);
  EXPECT_EQ(rules[0], (CustomRule{"1", "www.Example.com", "direct", true}));
  EXPECT_EQ(rules[1], (CustomRule{"3", "keep.me", "proxy", true}));
  // Removing one scheme rewrites the whole list: the dropped entries disappear from the file and
  // the defaults are written out for rule 3.
  EXPECT_EQ(raw().value("custom_rules").toString(),
            R"([{"id":"1","pattern":"www.Example.com","action":"direct","enabled":true},)"
            R"({"id":"3","pattern":"keep.me","action":"proxy","enabled":true}])");

  // Trimming alone is not a reason to rewrite the stored text.
  const QString trimmedOnly = R"([{"id":"9","pattern":" a.com "}])";
  store("custom_rules", trimmedOnly);
  EXPECT_EQ(prefs().getCustomRules().at(0).pattern, "a.com");
  EXPECT_EQ(raw().value("custom_rules").toString(), trimmedOnly);
}

TEST_F(AppPreferencesTest, UnreadableCustomRulesReadAsEmptyAndStayStored) {
  // The nested brackets are a hundred thousand deep, enough to exhaust the stack of a parser that
  // recurses per level. In the last three rows one field has the wrong type: a numeric id, a text
  // for enabled, a list for pattern. That is unlike the null enabled in the test above, which gets
  // a default.
  for (const QString& bad :
       {QString("{}"), QString("not json"), QString("[1]"),
        QString(100000, '[') + QString(100000, ']'), QString(R"([{"id":5,"pattern":"a.com"}])"),
        QString(R"([{"pattern":"a.com","enabled":"yes"}])"), QString(R"([{"pattern":["a"]}])")}) {
    store("custom_rules", bad);
    EXPECT_TRUE(prefs().getCustomRules().empty()) << bad.toStdString();
    // An unreadable text must survive the read, so nothing the user stored is lost by looking at
    // it.
    EXPECT_EQ(raw().value("custom_rules").toString(), bad);
  }
}

TEST_F(AppPreferencesTest, DeviceIdIsCreatedOnceFromTheClock) {
  const QString id = prefs().getOrCreateDeviceId();
  // The id is the clock's milliseconds, a hyphen and five digits.
  EXPECT_TRUE(QRegularExpression("^\\d+-\\d{5}$").match(id).hasMatch()) << id.toStdString();
  EXPECT_TRUE(id.startsWith("1765000000123-"));
  // Moves the clock so that a newly made id would begin differently; getting the same id therefore
  // shows it was kept, and after the reset that it was read from the file.
  clock_.advance(5000);
  EXPECT_EQ(prefs().getOrCreateDeviceId(), id);
  prefs_.reset();
  EXPECT_EQ(prefs().getOrCreateDeviceId(), id);

  // An empty stored id counts as none. The new one starts with 1765000000123 + 5000 =
  // 1765000005123.
  store("device_fingerprint_id", "");
  EXPECT_TRUE(prefs().getOrCreateDeviceId().startsWith("1765000005123-"));
}

TEST_F(AppPreferencesTest, RuntimeBffConfigWriteRules) {
  // The arguments are version, fallbacks, distribution, primary and updated-at; four of them are
  // plain text, so a swapped pair would still compile.
  prefs().setRuntimeBffConfig("v1", {"https://b.example", "https://c.example"}, "dist-a",
                              "https://a.example", "2026-01-01T00:00:00Z");
  EXPECT_EQ(prefs().getRuntimeBffPrimary(), QString("https://a.example"));
  EXPECT_EQ(prefs().getRuntimeBffFallbacks(),
            QStringList({"https://b.example", "https://c.example"}));
  EXPECT_EQ(prefs().getRuntimeBffNodesDistribution(), QString("dist-a"));
  EXPECT_EQ(prefs().getRuntimeBffUpdatedAt(), QString("2026-01-01T00:00:00Z"));
  EXPECT_EQ(prefs().getRuntimeBffConfigVersion(), QString("v1"));

  // Empty updated-at and version keep what was there; an empty distribution removes its key.
  prefs().setRuntimeBffConfig("", {"https://d.example"}, "", "https://p.example", "");
  EXPECT_EQ(prefs().getRuntimeBffPrimary(), QString("https://p.example"));
  EXPECT_EQ(prefs().getRuntimeBffFallbacks(), QStringList({"https://d.example"}));
  EXPECT_FALSE(raw().contains("runtime_bff_nodes_distribution"));
  EXPECT_EQ(prefs().getRuntimeBffUpdatedAt(), QString("2026-01-01T00:00:00Z"));
  EXPECT_EQ(prefs().getRuntimeBffConfigVersion(), QString("v1"));

  // An empty fallback list clears the old one, unlike an empty version or updated-at.
  prefs().setRuntimeBffConfig("", {}, "", "https://p.example", "");
  EXPECT_TRUE(prefs().getRuntimeBffFallbacks().isEmpty());

  // Keys that are present but empty read as none, the same as missing ones.
  store("runtime_bff_config_version", "");
  store("runtime_bff_nodes_distribution", "");
  EXPECT_EQ(prefs().getRuntimeBffConfigVersion(), std::nullopt);
  EXPECT_EQ(prefs().getRuntimeBffNodesDistribution(), std::nullopt);
}

// The settings file's parent is a regular file: no write can succeed, whatever the rights of
// the user running the test (CI runs as root, which file modes do not stop).
TEST_F(AppPreferencesTest, FailedWriteIsReportedToTheCaller) {
  QFile blocker(dir_.filePath("not-a-directory"));
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  AppPreferences blocked(
      std::make_unique<QSettings>(dir_.filePath("not-a-directory/prefs.ini"), QSettings::IniFormat),
      clock_);
  // The setter itself throws, so it must push the value to the file and check the outcome before
  // it returns; QSettings alone reports such a failure only through status().
  EXPECT_THROW(blocked.setDnsMode("custom"), corvane::PreferencesError);
  // The failed write must not have replaced the blocking file with a directory.
  EXPECT_TRUE(QFileInfo(blocker.fileName()).isFile());
}

}  // namespace
