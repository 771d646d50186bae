/*
 * Checks how the client API records are read from JSON and written back. The tests feed literal
 * bodies to the fromJson readers and compare fields, defaults and dumped text, covering values of
 * the wrong type, missing keys and nested envelopes. Display helpers for expiry dates and plan
 * lengths are tested on records filled by hand. The last tests pass the same awkward values
 * through a shared table of readers, where each entry reads a body and produces output, so both
 * directions must cope with them.
 */
#include <gtest/gtest.h>

#include <ctime>

#include <functional>
#include <ostream>
#include <string>

#include "core/api/bounded_json.h"
#include "core/api/client_api_models.h"
#include "core/api/json_read.h"

// GoogleTest finds PrintTo by argument-dependent lookup, so it has to stand in the namespace of
// QString, the global one, and not inside corvane. With it a failed comparison prints readable
// text.
inline void PrintTo(const QString& s, std::ostream* os) {
  *os << '"' << s.toStdString() << '"';
}

namespace corvane {
namespace {

using Json = ModelJson;

// Has no depth or size limit and throws on malformed text, so it suits the literals written in
// these tests. The tests of bounded input call parseBoundedJson instead.
Json parse(const std::string& text) {
  return Json::parse(text);
}

// --- Node ---------------------------------------------------------------------------------

TEST(NodeTags, TextsAndLabelsAreKeptOtherElementsDropped) {
  struct Case {
    const char* tags;  // JSON of the `tags` value; nullptr: key missing
    std::optional<QStringList> expected;
  };
  // Texts and labels are trimmed and blank ones dropped. Numbers are not turned into text here,
  // neither 5 nor the label 3. When nothing is left the result is nullopt and not an empty list,
  // so "[]" and a missing key look the same to the caller.
  const Case cases[] = {
      {R"(["流媒体", " 低延迟 "])", QStringList{"流媒体", "低延迟"}},
      {R"([{"label": " IPLC "}, {"label": 3}, {"name": "x"}, 5, null, "  ", true])",
       QStringList{"IPLC"}},
      {R"([{"label": "a"}, "b"])", QStringList{"a", "b"}},
      {"[]", std::nullopt},
      {R"(["", " ", {"label": ""}])", std::nullopt},
      {R"("hk")", std::nullopt},
      {R"({"label": "hk"})", std::nullopt},
      {"null", std::nullopt},
      {nullptr, std::nullopt},
  };
  for (const Case& c : cases) {
    Json j = Json::object({{"id", "n1"}});
    // A null pointer leaves the key out, while the text "null" stores a JSON null. Both paths must
    // end in nullopt.
    if (c.tags) j["tags"] = parse(c.tags);
    EXPECT_EQ(Node::fromJson(j).tags, c.expected) << (c.tags ? c.tags : "missing");
  }
}

TEST(NodeRecord, DefaultsAndFieldOrder) {
  // An empty object is enough to make a node: status falls back to "active", and the optional
  // fields stay unset.
  const Node bare = Node::fromJson(Json::object());
  EXPECT_EQ(bare.status, "active");
  EXPECT_EQ(bare.shareLink, std::nullopt);
  EXPECT_EQ(bare.pingPort, std::nullopt);

  // The input keys are shuffled on purpose: the output must follow the record's own order. The
  // values are also normalised, as id 7 becomes the text "7", the port text "443" becomes a
  // number, the link is trimmed and the unknown key "extra" disappears.
  const Node n = Node::fromJson(parse(
      R"({"pingPort":"443","shareLink":" vless://x ","status":"maintenance","name":"东京 01",
          "id":7,"region":"JP","tags":["a"],"pingHost":"jp.example","extra":1})"));
  EXPECT_EQ(n.toJson().dump(),
            R"({"id":"7","name":"东京 01","region":"JP","tags":["a"],"status":"maintenance",)"
            R"("shareLink":"vless://x","pingHost":"jp.example","pingPort":443})");
}

TEST(NodeListRecord, SkipsNonObjectItemsAndReadsTotal) {
  const NodeList list =
      NodeList::fromJson(parse(R"({"items":[{"id":"a"}, "b", null, 3, {"id":"c"}],"total":"12"})"));
  // A fatal check, because the next line indexes the second node.
  ASSERT_EQ(list.nodes.size(), 2u);
  EXPECT_EQ(list.nodes[1].id, "c");
  // The total comes from the body, even as text, and is not recounted: it stays 12 although only
  // two nodes were kept.
  EXPECT_EQ(list.total, 12);
  // An object under "items" is not taken as a list with one entry; it gives no nodes.
  EXPECT_EQ(NodeList::fromJson(parse(R"({"items":{"id":"a"}})")).nodes.size(), 0u);
  EXPECT_EQ(NodeList::fromJson(Json::object()).total, 0);
}

// --- Subscription -------------------------------------------------------------------------

TEST(SubscriptionLinksRecord, LinkCountDefaultsToTheNumberOfLinks) {
  const SubscriptionLinks s = SubscriptionLinks::fromJson(parse(
      R"({"links":[{"nodeId":"1","link":"vmess://a"},"junk",{"nodeId":"2"}],
          "subscriptionBase64":"  ","provisionNotReady":"yes"})"));
  // An entry needs to be an object to be kept, but not to be complete: {"nodeId":"2"} has no link
  // and still counts, while "junk" is skipped. That makes linkCount 2.
  EXPECT_EQ(s.links.size(), 2u);
  EXPECT_EQ(s.linkCount, 2);
  // The default for expectedMin is 10, unlike the other counts, which start from 0 or from the
  // list.
  EXPECT_EQ(s.expectedMin, 10);
  EXPECT_EQ(s.availableNodeCount, 0);
  EXPECT_EQ(s.subscriptionBase64, std::nullopt);
  EXPECT_TRUE(s.provisionNotReady);
  // A linkCount given in the body wins over the list size, and 0 counts as given: one link, but
  // the count stays 0.
  EXPECT_EQ(SubscriptionLinks::fromJson(parse(R"({"links":[{}],"linkCount":0})")).linkCount, 0);
}

// --- Account ------------------------------------------------------------------------------

TEST(UserMeRecord, SubscriptionExpiresDisplay) {
  struct Case {
    std::optional<QString> expiresAt;
    QString shown;
  };
  // The zone decides which date is shown. 05:00 at +08:00 is 21:00 UTC on the day before, so March
  // 2 becomes March 1; 20:00 at -05:00 is 01:00 UTC on the next day, so March 1 becomes March 2.
  // Text that does not parse, such as month 13, comes back unchanged.
  const Case cases[] = {
      {std::nullopt, ""},
      {"", ""},
      // Without a zone: the date as written, however late in the evening.
      {"2026-03-01T23:30:00", "2026-03-01"},
      {"2026-03-01T23:59:59.999", "2026-03-01"},
      {"2026-03-01 23:30:00", "2026-03-01"},
      // With a zone: the UTC date.
      {"2026-03-01T23:30:00Z", "2026-03-01"},
      {"2026-03-02T05:00:00+08:00", "2026-03-01"},
      {"2026-03-01T20:00:00-05:00", "2026-03-02"},
      {"2026-03-01T23:30:00.123Z", "2026-03-01"},
      // Years are not padded; month and day are.
      {"0999-01-05T00:00:00", "999-01-05"},
      // Not a date-time: shown as it is.
      {"永久有效", "永久有效"},
      {"2026-13-01T00:00:00Z", "2026-13-01T00:00:00Z"},
      {"tomorrow", "tomorrow"},
  };
  for (const Case& c : cases) {
    UserMe u;
    u.subscriptionExpiresAt = c.expiresAt;
    // The raw text goes into the failure message, since several rows expect the same date.
    EXPECT_EQ(u.subscriptionExpiresDisplay(), c.shown)
        << c.expiresAt.value_or("none").toStdString();
  }
}

// A zone-less time in this machine's daylight-saving gap still shows the date as written.
TEST(UserMeRecord, ZonelessTimeInADaylightSavingGap) {
  // A null array means TZ was not set at all, which differs from set but empty. The end of the
  // test uses this to put back the exact earlier state.
  const QByteArray oldTz = qgetenv("TZ");
  qputenv("TZ", "America/New_York");
  // The C library keeps its own copy of the zone rules, so tzset is called after each change of
  // TZ.
  tzset();
  UserMe u;
  // 02:30 does not exist on that day in New York. Converting it through local time could move it,
  // so the date has to come from the text as written.
  u.subscriptionExpiresAt = "2026-03-08T02:30:00";  // clocks jump from 02:00 to 03:00
  // These checks are non-fatal, so the code below that restores TZ still runs after a failure. An
  // ASSERT here would return early and leave the changed zone to later tests in the process.
  EXPECT_EQ(u.subscriptionExpiresDisplay(), "2026-03-08");
  u.subscriptionExpiresAt = "2026-03-08T23:30:00";
  EXPECT_EQ(u.subscriptionExpiresDisplay(), "2026-03-08");
  if (oldTz.isNull()) {
    qunsetenv("TZ");
  } else {
    qputenv("TZ", oldTz);
  }
  tzset();
}

TEST(UserMeRecord, ReadsTolerantly) {
  const UserMe u = UserMe::fromJson(
      parse(R"({"email":"a@b.c","hasActiveSubscription":"1","subscriptionExpiresAt":" ",
                "deviceLimit":"3.5"})"));
  // The text "1" counts as true.
  EXPECT_TRUE(u.hasActiveSubscription);
  // A blank text is read as no expiry at all, the same as a missing key.
  EXPECT_EQ(u.subscriptionExpiresAt, std::nullopt);
  EXPECT_EQ(u.deviceLimit, 1) << "a text that is no integer gives the default";
  // A JSON number is cut to its integer part, 2.9 to 2, whereas the text "3.5" above is refused
  // and gives the default of 1.
  EXPECT_EQ(UserMe::fromJson(parse(R"({"deviceLimit":2.9})")).deviceLimit, 2);
}

// --- Plans --------------------------------------------------------------------------------

TEST(PlanRecord, PaymentMethodsKeepKnownOnesElseUsdt) {
  struct Case {
    const char* methods;  // nullptr: key missing
    QStringList expected;
  };
  // Names must match exactly: " wechat" with a leading space and "ALIPAY" in capitals are both
  // dropped, although tags are trimmed. Kept methods stay in the order of the body. The USDT
  // fallback applies only when no known method is left, so it is not added to {"alipay",
  // "wechat"}.
  const Case cases[] = {
      {nullptr, {"usdt_trc20"}},
      {"null", {"usdt_trc20"}},
      {"[]", {"usdt_trc20"}},
      {R"(["paypal", "ALIPAY", " wechat"])", {"usdt_trc20"}},
      {R"(["alipay", "paypal", "wechat"])", {"alipay", "wechat"}},
      {R"(["wechat", null, 1, "usdt_trc20"])", {"wechat", "usdt_trc20"}},
      {R"("alipay")", {"usdt_trc20"}},
  };
  for (const Case& c : cases) {
    Json j = Json::object({{"id", "p1"}});
    if (c.methods) j["availablePaymentMethods"] = parse(c.methods);
    EXPECT_EQ(Plan::fromJson(j).availablePaymentMethods, c.expected)
        << (c.methods ? c.methods : "missing");
  }
}

TEST(PlanRecord, DurationDisplay) {
  // The values sit on both sides of each change of unit. Below 30 days the count is in days, from
  // 30 in whole months of 30 days, from 365 in whole years, always rounded down: 364 / 30 gives 12
  // months, 729 / 365 gives 1 year.
  const std::pair<qint64, QString> cases[] = {
      {0, "0天"},    {1, "1天"},      {29, "29天"}, {30, "1个月"}, {59, "1个月"},
      {60, "2个月"}, {364, "12个月"}, {365, "1年"}, {729, "1年"},  {730, "2年"},
  };
  for (const auto& [days, shown] : cases) {
    Plan p;
    p.durationDays = days;
    EXPECT_EQ(p.durationDisplay(), shown) << days;
  }
}

TEST(PlanRecord, Defaults) {
  const Plan p = Plan::fromJson(parse(R"({"id":"p","priceUsdt":"9.9","priceRmb":"n/a"})"));
  // A price may arrive as text. One that is no number leaves the optional priceRmb unset and does
  // not turn it into 0, which would read as free.
  EXPECT_DOUBLE_EQ(p.priceUsdt, 9.9);
  EXPECT_EQ(p.priceRmb, std::nullopt);
  EXPECT_TRUE(p.selectable);
  EXPECT_FALSE(p.isRecommended);
  // A plan without a device limit gets 0, while a user without one gets 1.
  EXPECT_EQ(p.deviceLimit, 0);
  // The empty list between the two plans is skipped because it is not an object.
  EXPECT_EQ(PlanList::fromJson(parse(R"({"items":[{"id":"a"},[],{"id":"b"}]})")).items.size(), 2u);
}

// --- Payment ------------------------------------------------------------------------------

TEST(PaymentSessionRecord, ReadsNestedDataAndSnakeCaseKeys) {
  struct Case {
    const char* name;
    const char* body;
    QString id;
    std::optional<QString> payUrl;
    std::optional<QString> qrCodeUrl;
    QString paymentMethod;
  };
  // The reader looks inside "data" only when that is an object; for ["x"] it stays with the outer
  // fields. The camel case key is preferred for each field separately, and a blank one does not
  // count: payUrl "a" beats "b", but qrCodeUrl " " gives way to "c". Without a payment method the
  // default is usdt_trc20.
  const Case cases[] = {
      {"flat, snake case", R"({"id":"o1","pay_url":"https://pay/1","qr_code_url":"q"})", "o1",
       "https://pay/1", "q", "usdt_trc20"},
      {"nested in data", R"({"success":true,"data":{"id":"o2","pay_url":"https://pay/2"}})", "o2",
       "https://pay/2", std::nullopt, "usdt_trc20"},
      {"camel case wins", R"({"payUrl":"a","pay_url":"b","qrCodeUrl":" ","qr_code_url":"c"})", "",
       "a", "c", "usdt_trc20"},
      {"data that is no object", R"({"id":5,"data":["x"],"paymentMethod":"alipay"})", "5",
       std::nullopt, std::nullopt, "alipay"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PaymentSession s = PaymentSession::fromJson(parse(c.body));
    EXPECT_EQ(s.id, c.id);
    EXPECT_EQ(s.payUrl, c.payUrl);
    EXPECT_EQ(s.qrCodeUrl, c.qrCodeUrl);
    EXPECT_EQ(s.paymentMethod, c.paymentMethod);
  }
}

TEST(PaymentSessionRecord, AnOrderAnswerNestedTwiceIsReadFromTheInnerObject) {
  // The order answer's envelope is taken off first, then the record reads the inner `data`.
  const Json body = parse(R"({"success":true,"data":{"data":{"id":"o3","pay_url":"https://p",
      "amountExpected":"12.5","provider_trade_no":"T9"}}})");
  // Each of the two steps takes off one level of "data". Without unwrapPayload the reader would
  // stop at the object that holds only the inner "data", and the id would be lost.
  const PaymentSession s = PaymentSession::fromJson(*JsonRead::unwrapPayload(body));
  EXPECT_EQ(s.id, "o3");
  EXPECT_EQ(s.payUrl, std::optional<QString>("https://p"));
  EXPECT_EQ(s.providerTradeNo, std::optional<QString>("T9"));
  EXPECT_DOUBLE_EQ(s.amountExpected, 12.5);
  EXPECT_EQ(s.paymentMethod, "usdt_trc20");
  // The body names neither a method nor a display name, so both defaults are expected, and they
  // must fit each other.
  EXPECT_EQ(s.displayName, "USDT (TRC20)");
}

// --- Session bootstrap --------------------------------------------------------------------

TEST(SessionBootstrapRecord, MembershipValuesOverlayTheUser) {
  struct Case {
    const char* name;
    const char* body;
    qint64 deviceLimit;
    bool active;
    std::optional<QString> expiresAt;
  };
  // The overlay works key by key. A null in the membership does not erase the user's value, so a
  // limit of 2 with a null membership limit stays 2. A membership without a user still fills the
  // user record, and a membership that is no object is ignored. With neither part the limit is the
  // default of 1.
  const Case cases[] = {
      {"membership wins", R"({"user":{"email":"a","deviceLimit":1},
          "membership":{"deviceLimit":3,"hasActiveSubscription":true,
                        "subscriptionExpiresAt":"2027-01-01T00:00:00Z"}})",
       3, true, "2027-01-01T00:00:00Z"},
      {"null in membership keeps the user's", R"({"user":{"deviceLimit":2,
          "hasActiveSubscription":true},"membership":{"deviceLimit":null}})",
       2, true, std::nullopt},
      {"no membership", R"({"user":{"deviceLimit":4}})", 4, false, std::nullopt},
      {"membership not an object", R"({"user":{"deviceLimit":4},"membership":"gold"})", 4, false,
       std::nullopt},
      {"no user", R"({"membership":{"deviceLimit":5,"hasActiveSubscription":"true"}})", 5, true,
       std::nullopt},
      {"nothing", "{}", 1, false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ClientSessionBootstrap b = ClientSessionBootstrap::fromJson(parse(c.body));
    EXPECT_EQ(b.user.deviceLimit, c.deviceLimit);
    EXPECT_EQ(b.user.hasActiveSubscription, c.active);
    EXPECT_EQ(b.user.subscriptionExpiresAt, c.expiresAt);
  }
}

TEST(SessionBootstrapRecord, MergedUserKeepsUserKeysAndAddsMembershipOnes) {
  // planName is replaced in its old position, and planNodeIds, which the user part lacks, is
  // appended. "other" is not carried over, so the membership cannot bring arbitrary keys into the
  // user object.
  const Json merged = ClientSessionBootstrap::mergedUser(
      parse(R"({"email":"a","planName":"old","deviceLimit":1})"),
      parse(R"({"planName":"年付","planNodeIds":["n1"],"other":1})"));
  EXPECT_EQ(merged.dump(),
            R"({"email":"a","planName":"年付","deviceLimit":1,"planNodeIds":["n1"]})");
}

TEST(SessionBootstrapRecord, NodesLinksAndSubscriptionFields) {
  const ClientSessionBootstrap b = ClientSessionBootstrap::fromJson(parse(R"({
      "nodes":[{"id":"a"},"x",{"id":"b"}],
      "subscription":{"links":[" vmess://a ",null,"",5,"trojan://b"],"expectedMin":"3",
                      "distributionHealthy":"no","provisioning":1}})"));
  EXPECT_EQ(b.nodes.nodes.size(), 2u);
  // "nodes" is a plain list here, with no total of its own, so the total is the number of nodes
  // kept.
  EXPECT_EQ(b.nodes.total, 2);
  // Links are trimmed, and null and empty ones dropped, but the number 5 becomes the text "5",
  // unlike a number among tags.
  EXPECT_EQ(b.links, QStringList({"vmess://a", "5", "trojan://b"}));
  EXPECT_EQ(b.linkCount, 3);
  EXPECT_EQ(b.expectedMin, 3);
  // Flags accept words and numbers: "no" is false and 1 is true. The key that is missing,
  // provisionNotReady, stays false.
  EXPECT_FALSE(b.distributionHealthy);
  EXPECT_TRUE(b.provisioning);
  EXPECT_FALSE(b.provisionNotReady);

  // A single text under "links" is not a list, so it gives no links and a count of 0.
  // distributionHealthy defaults to true, so a body that says nothing about it does not report a
  // problem.
  const ClientSessionBootstrap empty =
      ClientSessionBootstrap::fromJson(parse(R"({"subscription":{"links":"vmess://a"}})"));
  EXPECT_TRUE(empty.links.isEmpty());
  EXPECT_EQ(empty.linkCount, 0);
  EXPECT_TRUE(empty.distributionHealthy);
}

// --- Device limit -------------------------------------------------------------------------

TEST(ReportDeviceResultRecord, DeviceLimitBody) {
  // A result needs both the code DEVICE_LIMIT_EXCEEDED and an object under "details". Each of
  // these bodies lacks at least one of them and must give nullopt, which lets the caller treat it
  // as an ordinary error.
  EXPECT_EQ(ReportDeviceResult::fromDeviceLimitBody(parse(R"({"code":"DEVICE_LIMIT_EXCEEDED"})")),
            std::nullopt)
      << "without details it is a plain failure";
  EXPECT_EQ(ReportDeviceResult::fromDeviceLimitBody(
                parse(R"({"code":"DEVICE_LIMIT_EXCEEDED","details":"full"})")),
            std::nullopt);
  EXPECT_EQ(ReportDeviceResult::fromDeviceLimitBody(parse(R"({"code":"OTHER","details":{}})")),
            std::nullopt);
  EXPECT_EQ(ReportDeviceResult::fromDeviceLimitBody(parse("[]")), std::nullopt);

  const auto r = ReportDeviceResult::fromDeviceLimitBody(parse(R"({"code":"DEVICE_LIMIT_EXCEEDED",
      "details":{"devices":[{"id":"d1","deviceName":"PC","deviceType":"windows",
                             "lastActiveAt":"2026-01-01T00:00:00Z"},"x",{"id":2}]}})"));
  ASSERT_TRUE(r.has_value());
  EXPECT_FALSE(r->success);
  EXPECT_TRUE(r->deviceLimitExceeded);
  // The details give neither number, so the defaults 1 and 0 appear. The count is not derived from
  // the list: two devices are kept and deviceCount is still 0.
  EXPECT_EQ(r->deviceLimit, std::optional<qint64>(1));
  EXPECT_EQ(r->deviceCount, std::optional<qint64>(0));
  ASSERT_TRUE(r->devices.has_value());
  // Fatal, since the lines below index both entries. "x" is skipped, which moves the device with
  // the numeric id 2 to index 1.
  ASSERT_EQ(r->devices->size(), 2u);
  EXPECT_EQ((*r->devices)[0].deviceName, "PC");
  EXPECT_EQ((*r->devices)[1].id, "2");
  EXPECT_EQ((*r->devices)[1].deviceType, "");
}

// --- Output -------------------------------------------------------------------------------

TEST(RecordOutput, ResponsesPrintTheirRecordInFieldOrder) {
  UserMe u;
  u.email = "a@b.c";
  // An unset expiry is written as an explicit null and not left out, so the key is present in the
  // output either way.
  EXPECT_EQ(ApiResponse<UserMe>::ok(u).toJson().dump(),
            R"({"success":true,"data":{"email":"a@b.c","hasActiveSubscription":false,)"
            R"("subscriptionExpiresAt":null,"deviceLimit":1},"message":null})");
  // A failure carries null data and its message; a success has it the other way round.
  EXPECT_EQ(ApiResponse<UserMe>::fail("数据格式错误").toJson().dump(),
            R"({"success":false,"data":null,"message":"数据格式错误"})");
  EXPECT_EQ(ApiResponse<bool>::ok(true).toJson().dump(),
            R"({"success":true,"data":true,"message":null})");
  EXPECT_EQ(ApiResponse<QString>::ok("d1").toJson()["data"], "d1");

  // Parts succeed or fail on their own: here the user and subscription parts failed, and the node
  // list is still delivered with its data.
  const HomeBootstrapData home{ApiResponse<UserMe>::fail("加载失败"),
                               ApiResponse<NodeList>::ok(NodeList{}),
                               ApiResponse<SubscriptionLinks>::fail("加载失败")};
  const Json out = home.toJson();
  std::vector<std::string> keys;
  for (const auto& [key, value] : out.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"me", "nodes", "subscription"}));
  // An empty list is written as [] with total 0, which keeps it apart from the null data of a
  // failed part.
  EXPECT_EQ(out["nodes"]["data"].dump(), R"({"nodes":[],"total":0})");
}

// What toJson writes, fromJson reads back unchanged: catches a key spelled differently on the
// two sides.
TEST(RecordOutput, ToJsonReadsBackAsTheSameRecord) {
  // The values are given by position, so they follow the order in which the record declares its
  // fields. Status is "maintenance" because with the default "active" a lost key would go
  // unnoticed.
  Node n{"n1", "东京", "JP", QStringList{"a"}, "maintenance", "vless://x", "h", 443};
  EXPECT_EQ(Node::fromJson(n.toJson()), n);
  // The counts 4, 7 and 2 equal neither the defaults 10 and 0 nor the single link in the list. If
  // a key were written under one name and read under another, a different number would come back.
  SubscriptionLinks s{{{"1", "a", "JP", "vmess://a"}}, "YQ==", 4, 7, 2, true};
  EXPECT_EQ(SubscriptionLinks::fromJson(s.toJson()), s);
  UserMe u{"a@b.c", true, "2027-01-01T00:00:00Z", 3};
  EXPECT_EQ(UserMe::fromJson(u.toJson()), u);
  Plan p{"p", "年付", 365, 99.5, 699.0, 3, true, {"alipay", "wechat"}, false, "售罄"};
  EXPECT_EQ(Plan::fromJson(p.toJson()), p);
  PlanList pl{{p}};
  EXPECT_EQ(PlanList::fromJson(pl.toJson()), pl);
  ClientDeviceList dl{{{"d", "PC", "windows", "t"}}, 1};
  EXPECT_EQ(ClientDeviceList::fromJson(dl.toJson()), dl);
  BrandConfig b{"@tg", "https://s", "https://w", "banner", "go", "https://l"};
  EXPECT_EQ(BrandConfig::fromJson(b.toJson()), b);
  PaymentSession ps{"o", "T...", 10.5, "p", "年付", "alipay", "支付宝", "q", "raw", "u", "t"};
  EXPECT_EQ(PaymentSession::fromJson(ps.toJson()), ps);
  DeviceLimitItem d{"d", "PC", "windows", "t"};
  EXPECT_EQ(DeviceLimitItem::fromJson(d.toJson()), d);
}

// --- Garbage ------------------------------------------------------------------------------

// Every record reader, fed anything, gives a record whose output can be written.
const std::vector<std::pair<const char*, std::function<Json(const Json&)>>>& readers() {
  static const std::vector<std::pair<const char*, std::function<Json(const Json&)>>> all = {
      {"Node", [](const Json& j) { return Node::fromJson(j).toJson(); }},
      {"NodeList", [](const Json& j) { return NodeList::fromJson(j).toJson(); }},
      {"SubscriptionLinks", [](const Json& j) { return SubscriptionLinks::fromJson(j).toJson(); }},
      {"UserMe",
       [](const Json& j) {
         const UserMe u = UserMe::fromJson(j);
         // This entry exercises the date display instead of toJson, because the display has to
         // parse whatever text ended up in the expiry field.
         return Json(u.subscriptionExpiresDisplay().toStdString());
       }},
      {"Plan",
       [](const Json& j) {
         const Plan p = Plan::fromJson(j);
         return Json::array({p.toJson(), p.durationDisplay().toStdString()});
       }},
      {"PlanList", [](const Json& j) { return PlanList::fromJson(j).toJson(); }},
      {"ClientDeviceList", [](const Json& j) { return ClientDeviceList::fromJson(j).toJson(); }},
      {"BrandConfig", [](const Json& j) { return BrandConfig::fromJson(j).toJson(); }},
      {"PaymentSession", [](const Json& j) { return PaymentSession::fromJson(j).toJson(); }},
      {"ClientSessionBootstrap",
       [](const Json& j) { return ClientSessionBootstrap::fromJson(j).toJson(); }},
      {"DeviceLimit",
       [](const Json& j) {
         const auto r = ReportDeviceResult::fromDeviceLimitBody(j);
         // Most bodies are no device limit answer and give nullopt; a null value stands for them
         // so that the caller can dump the result either way.
         return r ? r->toJson() : Json();
       }},
  };
  return all;
}

TEST(GarbageBodies, TextThatIsNoJsonNeverReachesARecord) {
  // The brackets are balanced, so this text is valid JSON and only the depth limit can refuse it.
  // A recursive parser without such a limit might exhaust the stack.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  for (const std::string& text :
       {std::string("<html><body>502 Bad Gateway</body></html>"),
        std::string(R"({"success":true,"data":{"items":[{"id":"a")"), std::string(""), deep}) {
    // The message is cut to 40 characters, because the deep text is 200,000 long.
    EXPECT_EQ(parseBoundedJson(text), std::nullopt) << text.substr(0, 40);
  }
}

TEST(GarbageBodies, WrongTypesEverywhereGiveDefaultsNotCrashes) {
  const char* keys[] = {"id",
                        "name",
                        "region",
                        "tags",
                        "status",
                        "shareLink",
                        "pingHost",
                        "pingPort",
                        "items",
                        "total",
                        "links",
                        "linkCount",
                        "expectedMin",
                        "email",
                        "deviceLimit",
                        "hasActiveSubscription",
                        "subscriptionExpiresAt",
                        "durationDays",
                        "priceUsdt",
                        "priceRmb",
                        "availablePaymentMethods",
                        "selectable",
                        "payUrl",
                        "pay_url",
                        "amountExpected",
                        "user",
                        "membership",
                        "subscription",
                        "nodes",
                        "code",
                        "details",
                        "devices",
                        "contactTg"};
  // Two of the numbers do not fit a signed 64-bit field: 1e300 and 18446744073709551615, which is
  // 2^64 - 1. The lists and maps test readers that expect a plain value, and the doubled "data"
  // tests the unwrapping.
  const char* values[] = {"null",
                          "true",
                          "-1",
                          "1e300",
                          "3.7",
                          R"("")",
                          R"("x")",
                          "[]",
                          "{}",
                          R"([null, 1, "a", {}])",
                          R"({"label": 1})",
                          R"({"data": {"data": 1}})",
                          "18446744073709551615"};
  for (const char* v : values) {
    const Json value = parse(v);
    Json body = Json::object();
    for (const char* k : keys) body[k] = value;
    // Set after the loop, which has just overwritten it. With any other code fromDeviceLimitBody
    // returns at once and the details and devices would not be looked at.
    body["code"] = "DEVICE_LIMIT_EXCEEDED";
    // The same value as a whole body, as every field, and as the fields of nested parts.
    Json nested = body;
    // The parts receive copies of the flat body, so "user" or "details" is a real object with odd
    // fields, and the readers get past the check for an object. The lists below mix such a body
    // with the bare value.
    for (const char* part : {"data", "user", "membership", "subscription", "details"}) {
      nested[part] = body;
    }
    nested["items"] = Json::array({body, value});
    nested["nodes"] = Json::array({body, value});
    for (const auto& [name, read] : readers()) {
      for (const Json& j : {value, body, nested}) {
        // Dumping is part of the check, since a text that is not valid UTF-8 makes dump throw even
        // if reading went well. 13 values, 3 bodies and 11 readers make 429 runs.
        EXPECT_NO_THROW({ read(j).dump(); }) << name << " of " << v;
      }
    }
  }
}

TEST(GarbageBodies, DeepButAllowedNestingIsRead) {
  // As deep as the bounded parse lets through, inside a field the readers look at.
  std::string deep = "1";
  // 60 lists around the 1, plus the outer map, the items list and the item map, make a depth of
  // 63. That is just inside the standard limit of 64, so adding more than one level here would
  // make the parse fail.
  for (int i = 0; i < 60; ++i) deep = "[" + deep + "]";
  const auto body = parseBoundedJson(R"({"items":[{"id":)" + deep + R"(,"tags":)" + deep + "}]}");
  ASSERT_TRUE(body.has_value());
  for (const auto& [name, read] : readers()) {
    EXPECT_NO_THROW({ read(*body).dump(); }) << name;
  }
  // The node is kept although its id is a nested list. Its tags hold one element that is neither a
  // text nor an object with a label, so nothing remains and they are unset.
  EXPECT_EQ(NodeList::fromJson(*body).nodes.at(0).tags, std::nullopt);
}

}  // namespace
}  // namespace corvane
