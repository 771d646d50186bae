#include <QDateTime>
#include <QTimeZone>

#include <gtest/gtest.h>

#include "core/rule_strategy/rule_item.h"
#include "core/rule_strategy/rule_strategy.h"
#include "rule_printers.h"

namespace {

using corvane::RuleItem;
using corvane::RuleStrategy;
using Json = nlohmann::ordered_json;

TEST(RuleItemJson, WritesKeysInOrderAndNoResolveOnlyWhenSet) {
  EXPECT_EQ(RuleItem({"IP-CIDR", "10.0.0.0/8", "direct", true}).toJson().dump(),
            R"({"type":"IP-CIDR","pattern":"10.0.0.0/8","action":"direct","noResolve":true})");
  EXPECT_EQ(RuleItem({"DOMAIN", "a.com", "block", false}).toJson().dump(),
            R"({"type":"DOMAIN","pattern":"a.com","action":"block"})");
}

TEST(RuleItemJson, ReadsTolerantly) {
  struct Case {
    const char* json;
    RuleItem expected;
  };
  const Case cases[] = {
      {R"({"type":"DOMAIN","pattern":"a.com","action":"direct","noResolve":true})",
       {"DOMAIN", "a.com", "direct", true}},
      {R"({})", {"", "", "proxy", false}},
      {R"({"type":null,"pattern":null,"action":null,"noResolve":null})", {"", "", "proxy", false}},
      {R"({"type":"GEOIP","pattern":"CN","action":"   "})", {"GEOIP", "CN", "proxy", false}},
      {R"({"pattern":12,"noResolve":1})", {"", "12", "proxy", true}},
      {R"({"noResolve":0})", {"", "", "proxy", false}},
      {R"({"noResolve":"YES "})", {"", "", "proxy", true}},
      {R"({"noResolve":"1"})", {"", "", "proxy", true}},
      {R"({"noResolve":"No"})", {"", "", "proxy", false}},
      {R"({"noResolve":"maybe"})", {"", "", "proxy", false}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RuleItem::fromJson(Json::parse(c.json)), c.expected) << c.json;
  }
  for (const char* notAnObject : {"[]", "\"DOMAIN\"", "null", "3"}) {
    EXPECT_EQ(RuleItem::fromJson(Json::parse(notAnObject)), std::nullopt) << notAnObject;
  }
}

TEST(RuleItemJson, SurvivesARoundTrip) {
  for (const RuleItem& r :
       {RuleItem{"URL-REGEX", "^https?://x\\.com/\"q\"", "block", false},
        RuleItem{"DOMAIN-SUFFIX", QStringLiteral("例子.中国"), "direct", true}}) {
    EXPECT_EQ(RuleItem::fromJson(Json::parse(r.toJson().dump())), r);
  }
}

class RuleStrategyJson : public ::testing::Test {
 protected:
  const QDateTime now_ = QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7, 890), Qt::LocalTime);
};

TEST_F(RuleStrategyJson, WritesKeysInOrder) {
  RuleStrategy s{"1767225600000", "China", "https://h/China.list",
                 QDateTime(QDate(2024, 5, 1), QTime(9, 30, 0, 123), Qt::LocalTime), 42};
  EXPECT_EQ(s.toJson().dump(),
            R"({"id":"1767225600000","name":"China","source":"https://h/China.list",)"
            R"("importedAt":"2024-05-01T09:30:00.123","ruleCount":42})");
  s.source.reset();
  EXPECT_EQ(s.toJson()["source"], nullptr);
  EXPECT_EQ(RuleStrategy::fromJson(s.toJson(), now_), s);
}

TEST_F(RuleStrategyJson, ReadsTolerantly) {
  const auto read = [&](const char* json) {
    return RuleStrategy::fromJson(Json::parse(json), now_);
  };

  const auto full = read(R"({"id":" 17 ","name":"n","source":"paste",)"
                         R"("importedAt":"2024-05-01T09:30:00.123456","ruleCount":"12"})");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->id, "17");
  EXPECT_EQ(full->source, "paste");
  EXPECT_EQ(full->importedAt, QDateTime(QDate(2024, 5, 1), QTime(9, 30, 0, 123), Qt::LocalTime));
  EXPECT_EQ(full->ruleCount, 12);

  const auto sparse = read(R"({"id":1767225600000,"source":"  ","importedAt":"yesterday",)"
                           R"("ruleCount":"many"})");
  ASSERT_TRUE(sparse);
  EXPECT_EQ(sparse->id, "1767225600000") << "a numeric id reads as its digits";
  EXPECT_EQ(sparse->name, "");
  EXPECT_EQ(sparse->source, std::nullopt) << "a blank source is no source";
  EXPECT_EQ(sparse->importedAt, now_) << "an unreadable time reads as now";
  EXPECT_EQ(sparse->ruleCount, 0);

  const auto zoned = read(R"({"id":"1","importedAt":"2024-05-01T09:30:00Z"})");
  ASSERT_TRUE(zoned);
  EXPECT_EQ(zoned->importedAt.toUTC(), QDateTime(QDate(2024, 5, 1), QTime(9, 30), Qt::UTC));

  // The id names a file, so an entry without a plain digit id is no strategy at all.
  for (const char* bad : {R"({"name":"x"})", R"({"id":""})", R"({"id":"../x"})",
                          R"({"id":"12/../34"})", R"({"id":"-5"})", R"({"id":"1e3"})",
                          R"({"id":"１２"})", R"({"id":"12345678901234567890"})", "[]", "null"}) {
    EXPECT_EQ(read(bad), std::nullopt) << bad;
  }
}

}  // namespace
