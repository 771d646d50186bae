// The rule-file reader against the document road it replaces: a bounded parse of the whole
// file, then RuleItem::fromJson on every element. Whatever the text, both must give the same.
#include <QFile>

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "core/api/bounded_json.h"
#include "core/rule_strategy/joined_strategy_rules.h"
#include "core/rule_strategy/shadowrocket_parser.h"
#include "core/rule_strategy/stored_rules_reader.h"
#include "rule_printers.h"

namespace corvane {
namespace {

using Json = nlohmann::ordered_json;

// The reading of rule files before the streaming reader.
std::optional<std::vector<RuleItem>> documentRead(const QByteArray& text, JsonLimits limits) {
  const std::optional<Json> doc = parseBoundedJson(text, limits);
  if (!doc) return std::nullopt;
  std::vector<RuleItem> rules;
  if (doc->is_array()) {
    for (const Json& element : *doc) {
      if (auto item = RuleItem::fromJson(element)) rules.push_back(std::move(*item));
    }
  }
  return rules;
}

class CountingSink : public StoredRuleSink {
 public:
  std::vector<RuleItem> items;
  int restarts = 0;
  void restart() override {
    items.clear();
    ++restarts;
  }
  void add(const StoredRule& rule) override { items.push_back(rule.toRuleItem()); }
};

struct Read {
  std::optional<std::vector<RuleItem>> items;
  int restarts = 0;
  StoredRulesResult result = StoredRulesResult::Unreadable;
  std::string joined;
};

Read streamRead(const QByteArray& text, JsonLimits limits) {
  CountingSink sink;
  Read r;
  r.result = readStoredRules(text, sink, limits);
  r.restarts = sink.restarts;
  if (r.result != StoredRulesResult::Unreadable) r.items = std::move(sink.items);
  JoinedStrategyRules::Builder builder;
  readStoredRules(text, builder, limits);
  r.joined = std::move(builder).build().text();
  return r;
}

QByteArray deep(int levels) {
  return QByteArray(levels, '[') + QByteArray(levels, ']');
}

QByteArray readData(const char* relative) {
  QFile f(QStringLiteral(CORVANE_TEST_DATA "/") + QString::fromUtf8(relative));
  EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << relative;
  return f.readAll();
}

// Every shape a rule file can take, well-formed or not. The expected result of each is what the
// document road gives; the table only says which ones the fast reader must take by itself.
TEST(StoredRulesReader, ReadsEveryTextAsTheDocumentRoadDoes) {
  struct Case {
    QByteArray text;
    bool fast = false;  // read without starting over (the store's own form)
  };
  const Case cases[] = {
      {readData("stored_strategy/1767225600000.json"), true},
      {"[]", true},
      {" [\n] \n", true},
      {R"([{"type":"DOMAIN","pattern":"a.com","action":"direct"}])", true},
      {R"([ { "type" : "DOMAIN" , "pattern" : "a.com" } ,
           {"pattern":"b.com","type":"domain-suffix","action":" block ","noResolve":false} ])",
       true},
      {R"([{"type":"DOMAIN","pattern":"a\u002ecom","action":"\u0064irect"}])", true},
      {R"([{"type":"DOMAIN","pattern":"quote\"back\\slash\t\u0001","action":"direct"}])", true},
      {R"([{"type":"DOMAIN","pattern":"\ud83d\ude00.example"}])", true},
      {R"([{"type":"DOMAIN","type":"GEOIP","pattern":"a","pattern":"CN"}])", true},
      {R"([{"type":"DOMAIN","pattern":" a.com ","action":""},{"type":"İp-cidr","pattern":"1.2.3.4"}])",
       true},
      {"[{\"type\":\"DOMAIN\",\"pattern\":\"\xe3\x80\x80spaced\xc2\xa0\",\"action\":\"\xc2\xa0"
       "direct\"}]",
       true},
      {R"([{"type":"DOMAIN","pattern":"a.com","noResolve":true},{"noResolve":false}])", true},
      {R"([{}])", true},
      // Not the store's form: read by the document road.
      {R"({"type":"DOMAIN"})"},
      {R"("text")"},
      {"42"},
      {"null"},
      {R"([1, "DOMAIN,a.com,DIRECT", {"type":"DOMAIN","pattern":"a.com"}, null, [], {}])"},
      {R"([{"type":"DOMAIN","pattern":12,"action":null,"noResolve":"yes"}])"},
      {R"([{"type":"DOMAIN","pattern":1.50,"noResolve":1},{"type":["x"],"pattern":{"a":1}}])"},
      {R"([{"type":null,"pattern":null,"action":null,"noResolve":null}])"},
      {R"([{"ty\u0070e":"DOMAIN","pattern":"a.com"}])"},
      {R"([{"type":"DOMAIN","pattern":"a.com","extra":{"x":[1,2,{"y":null}]}}])"},
      {"\xef\xbb\xbf[{\"type\":\"DOMAIN\",\"pattern\":\"bom.example\"}]"},
      // Not JSON, or beyond the limits: unreadable either way.
      {""},
      {"   "},
      {"["},
      {R"([{"type":)"},
      {R"([{"type":"DOMAIN"})"},
      {R"([{"type":"DOMAIN"},])"},
      {"[,]"},
      {"[{}{}]"},
      {R"([{"type":"DOMAIN" "pattern":"a"}])"},
      {R"([{"type":"DOMAIN",}])"},
      {R"([{"type":"A"}] x)"},
      {R"([{"type":"A"}]])"},
      {R"([{"type":"A"}] [])"},
      {R"([{"type":"DOMAIN","pattern":"\x"}])"},
      {R"([{"type":"DOMAIN","pattern":"\ud800"}])"},
      {R"([{"type":"DOMAIN","pattern":"\udc00x"}])"},
      {R"([{"type":"DOMAIN","noResolve":tru}])"},
      {R"([{"type":"DOMAIN","extra":tru}])"},
      {R"([{"type":"DOMAIN","extra":01}])"},
      {"[{\"type\":\"DOMAIN\",\"pattern\":\"\xff\"}]"},
      {"[{\"type\":\"DOMAIN\",\"pattern\":\"a\x01"
       "b\"}]"},
      {"[{\"type\":\"DOMAIN\",\"pattern\":\"a.com\"}," + deep(100000) + "]"},
      {"[{\"type\":\"DOMAIN\",\"extra\":" + deep(100) + "}]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.left(200).toStdString());
    const auto expected = documentRead(c.text, JsonLimits{});
    const Read got = streamRead(c.text, JsonLimits{});
    EXPECT_EQ(got.items, expected);
    if (expected) {
      EXPECT_EQ(got.joined, JoinedStrategyRules::fromItems(*expected).text());
      const std::optional<Json> doc = parseBoundedJson(c.text);
      EXPECT_EQ(got.result == StoredRulesResult::NotAList, !doc->is_array());
    }
    if (c.fast) {
      EXPECT_EQ(got.restarts, 0) << "the store's own form takes the fast road";
    }
  }
}

TEST(StoredRulesReader, KeepsTheSizeLimitAndNeedsNoPaddingFromTheCaller) {
  const QByteArray text = R"([{"type":"DOMAIN","pattern":"a.com","action":"direct"}])";
  EXPECT_EQ(streamRead(text, JsonLimits{64, static_cast<size_t>(text.size()) - 1}).items,
            std::nullopt);
  // A view without any spare capacity is copied once; the result is the same.
  const QByteArray view = QByteArray::fromRawData(text.constData(), text.size());
  ASSERT_EQ(view.capacity(), 0);
  EXPECT_EQ(streamRead(view, JsonLimits{}).items,
            (std::vector<RuleItem>{{"DOMAIN", "a.com", "direct", false}}));

  CountingSink sink;
  EXPECT_EQ(readStoredRuleFile(QStringLiteral("/nonexistent/1.json"), sink, JsonLimits{}),
            StoredRulesResult::Unreadable);
}

// The real 77k-line list as the store writes it: read on the fast road, rule for rule what the
// list parses to, and joined exactly as the rules joined in memory.
TEST(StoredRulesReader, TheRealListStoredReadsBackAsParsed) {
  const QString list = QString::fromUtf8(readData("shadowrocket/sr_top500_banlist_ad.conf"));
  const std::vector<RuleItem> parsed = parseShadowrocketRules(list);
  ASSERT_GT(parsed.size(), 70000u);
  std::string stored = "[";
  for (const RuleItem& r : parsed) {
    if (stored.size() > 1) stored += ',';
    appendRuleItemJson(stored, r.type, r.pattern, r.action, r.noResolve);
  }
  stored += ']';
  Json asDocument = Json::array();
  for (const RuleItem& r : parsed) asDocument.push_back(r.toJson());
  ASSERT_EQ(stored, asDocument.dump()) << "written as RuleItem::toJson writes";

  const Read got = streamRead(QByteArray::fromStdString(stored), JsonLimits{64, 64 << 20});
  EXPECT_EQ(got.restarts, 0);
  EXPECT_EQ(got.items, parsed);
  EXPECT_EQ(got.joined, JoinedStrategyRules::fromItems(parsed).text());
}

}  // namespace
}  // namespace corvane
