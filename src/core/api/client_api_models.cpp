/*
 * Turns the backend's JSON answers into the client's value types and those types into JSON.
 * Reading starts in a type's fromJson, which fetches keys through JsonRead and often names its own
 * fallback, so what an absent value means is decided here, field by field. Lists of objects pass
 * through one helper that calls the element type's fromJson; writing mirrors this with nested
 * toJson calls. A few types do more than copy fields: the session bootstrap merges two sections
 * into one user, the payment session unwraps an envelope, and two methods format text for display.
 * The functions keep no changing state, so they can be called in any order.
 */
#include "core/api/client_api_models.h"

#include <QDateTime>

#include <array>
#include <string_view>

#include "core/api/json_read.h"

namespace corvane {
namespace {

using R = JsonRead;

// Hands back a reference, not a copy. Callers below keep such references in locals, so the JSON
// they came from has to outlive them.
const ModelJson& at(const ModelJson& j, std::string_view key) {
  return R::field(j, key);
}

QString text(const ModelJson& j, std::string_view key) {
  return R::stringValue(at(j, key));
}
// Keeps "no value" apart from a fallback text. Fields read this way stay unset in the model and
// are written as null by toJson.
std::optional<QString> optText(const ModelJson& j, std::string_view key) {
  return R::optString(at(j, key));
}
// The camel-case key, else its older snake-case spelling.
std::optional<QString> optTextEither(const ModelJson& j, std::string_view key,
                                     std::string_view legacyKey) {
  // When both spellings carry a value the camel-case one wins; the older key is looked at only if
  // the first read gives nothing.
  if (auto v = optText(j, key)) return v;
  return optText(j, legacyKey);
}

// Builds one T per element that R::mapList yields, in the same order. T needs a static fromJson
// taking ModelJson, which is all that ties a new model to this helper.
template <class T>
std::vector<T> records(const ModelJson& list) {
  std::vector<T> out;
  for (const ModelJson& element : R::mapList(list)) out.push_back(T::fromJson(element));
  return out;
}

// Accepts tags as plain strings or as objects with a "label", also mixed in one array. For example
// ["HK ", {"label": "fast"}, 3, ""] gives "HK" and "fast": text is trimmed, and blanks and
// non-strings are dropped.
std::optional<QStringList> readTags(const ModelJson& value) {
  if (!value.is_array()) return std::nullopt;
  QStringList tags;
  for (const ModelJson& element : value) {
    const ModelJson& candidate = element.is_object() ? at(element, "label") : element;
    if (!candidate.is_string()) continue;
    const QString tag = R::stringValue(candidate).trimmed();
    if (!tag.isEmpty()) tags.push_back(tag);
  }
  // An empty list is never returned: no array, an empty array and an array without usable tags all
  // become "no tags", so readers have one case to test.
  if (tags.isEmpty()) return std::nullopt;
  return tags;
}

// Keeps the known methods in the order the backend sent them and drops the others, so a method
// needs an entry in kKnown before a plan can offer it.
QStringList readPaymentMethods(const ModelJson& value) {
  static const QStringList kKnown{QStringLiteral("usdt_trc20"), QStringLiteral("alipay"),
                                  QStringLiteral("wechat")};
  QStringList methods;
  if (value.is_array()) {
    for (const ModelJson& element : value) {
      const QString method = R::stringValue(element);
      if (kKnown.contains(method)) methods.push_back(method);
    }
  }
  // The result always holds at least one method. A missing value, an empty array or only unknown
  // names gives usdt_trc20, which makes the first place in kKnown matter.
  if (methods.isEmpty()) methods.push_back(kKnown.front());
  return methods;
}

// ClientDevice and DeviceLimitItem share their four text fields.
template <class D>
D readDevice(const ModelJson& j) {
  // The values fill D by position, not by name. Both device types must declare id, deviceName,
  // deviceType and lastActiveAt first and in this order; since all four are texts, a swap would
  // still compile.
  return D{R::stringValue(R::field(j, "id")), R::stringValue(R::field(j, "deviceName")),
           R::stringValue(R::field(j, "deviceType")), R::stringValue(R::field(j, "lastActiveAt"))};
}

// Counterpart of readDevice for the same two types. It goes by member name, so here the order of
// declaration does not matter.
template <class D>
ModelJson deviceJson(const D& d) {
  ModelJson j = ModelJson::object();
  j["id"] = d.id.toStdString();
  j["deviceName"] = d.deviceName.toStdString();
  j["deviceType"] = d.deviceType.toStdString();
  j["lastActiveAt"] = d.lastActiveAt.toStdString();
  return j;
}

// toStdString gives UTF-8, the encoding the JSON library expects in its strings. An empty list is
// written as [], not null.
ModelJson textList(const QStringList& values) {
  ModelJson out = ModelJson::array();
  for (const QString& v : values) out.push_back(v.toStdString());
  return out;
}

}  // namespace

namespace model_json {
ModelJson text(const QString& value) {
  return value.toStdString();
}
// An unset value is written as an explicit null, so the key stays in the output. After the
// using-declarations below, optText has two overloads: with a JSON value and a key it reads, with
// a single optional it writes.
ModelJson optText(const std::optional<QString>& value) {
  return value ? ModelJson(value->toStdString()) : ModelJson(nullptr);
}
}  // namespace model_json

using model_json::opt;
using model_json::optText;

// --- Node ---------------------------------------------------------------------------------

Node Node::fromJson(const ModelJson& j) {
  Node n;
  n.id = text(j, "id");
  n.name = text(j, "name");
  n.region = text(j, "region");
  n.tags = readTags(at(j, "tags"));
  // A node without a status counts as active.
  n.status = R::stringValue(at(j, "status"), QStringLiteral("active"));
  n.shareLink = optText(j, "shareLink");
  n.pingHost = optText(j, "pingHost");
  n.pingPort = R::optInt(at(j, "pingPort"));
  return n;
}

ModelJson Node::toJson() const {
  ModelJson j = ModelJson::object();
  j["id"] = model_json::text(id);
  j["name"] = model_json::text(name);
  j["region"] = model_json::text(region);
  // Null stands for "no tags", the same state readTags returns when nothing usable was sent.
  j["tags"] = tags ? textList(*tags) : ModelJson(nullptr);
  j["status"] = model_json::text(status);
  j["shareLink"] = optText(shareLink);
  j["pingHost"] = optText(pingHost);
  j["pingPort"] = opt(pingPort);
  return j;
}

NodeList NodeList::fromJson(const ModelJson& j) {
  // The total is the backend's own number and may exceed the nodes held: a page of 10 out of 57
  // keeps 10 nodes and total 57. It is not derived from the list.
  return NodeList{records<Node>(at(j, "items")), R::intValue(at(j, "total"), 0)};
}

ModelJson NodeList::toJson() const {
  ModelJson j = ModelJson::object();
  j["nodes"] = model_json::list(nodes);
  j["total"] = total;
  return j;
}

// --- Subscription -------------------------------------------------------------------------

SubscriptionLink SubscriptionLink::fromJson(const ModelJson& j) {
  // Filled by position: the four texts must stay in the order in which SubscriptionLink declares
  // its members.
  return SubscriptionLink{text(j, "nodeId"), text(j, "name"), text(j, "region"), text(j, "link")};
}

ModelJson SubscriptionLink::toJson() const {
  ModelJson j = ModelJson::object();
  j["nodeId"] = model_json::text(nodeId);
  j["name"] = model_json::text(name);
  j["region"] = model_json::text(region);
  j["link"] = model_json::text(link);
  return j;
}

SubscriptionLinks SubscriptionLinks::fromJson(const ModelJson& j) {
  SubscriptionLinks s;
  s.links = records<SubscriptionLink>(at(j, "links"));
  s.subscriptionBase64 = optText(j, "subscriptionBase64");
  s.expectedMin = R::intValue(at(j, "expectedMin"), 10);
  // Needs the links read above, because their number is the fallback: three links and no linkCount
  // give 3. A count sent by the backend is kept even when it differs from the list.
  s.linkCount = R::intValue(at(j, "linkCount"), static_cast<qint64>(s.links.size()));
  s.availableNodeCount = R::intValue(at(j, "availableNodeCount"), 0);
  s.provisionNotReady = R::boolValue(at(j, "provisionNotReady"), false);
  return s;
}

ModelJson SubscriptionLinks::toJson() const {
  ModelJson j = ModelJson::object();
  j["links"] = model_json::list(links);
  j["subscriptionBase64"] = optText(subscriptionBase64);
  j["expectedMin"] = expectedMin;
  j["linkCount"] = linkCount;
  j["availableNodeCount"] = availableNodeCount;
  j["provisionNotReady"] = provisionNotReady;
  return j;
}

// --- Account ------------------------------------------------------------------------------

QString UserMe::subscriptionExpiresDisplay() const {
  // No expiry gives an empty text, so a caller can tell it from a date.
  if (!subscriptionExpiresAt || subscriptionExpiresAt->isEmpty()) return QString();
  const QString& raw = *subscriptionExpiresAt;
  QDate date;
  // A text without a zone takes one when "Z" is added; read that way its date is the date as
  // written, whatever this machine's zone (and its daylight-saving gaps) would make of it.
  const QDateTime asWritten = QDateTime::fromString(raw + u'Z', Qt::ISODateWithMs);
  if (asWritten.isValid()) {
    date = asWritten.date();
  } else {
    // Reached when adding "Z" made the text invalid, as with one that already names its zone or a
    // bare date. Text that cannot be read this way either is shown unchanged.
    const QDateTime parsed = QDateTime::fromString(raw, Qt::ISODateWithMs);
    if (!parsed.isValid()) return raw;
    // A bare date parses as local time and keeps its date. A text with a zone is shown by its UTC
    // date, so 2025-03-01T02:00:00+08:00 becomes 2025-02-28.
    date = parsed.timeSpec() == Qt::LocalTime ? parsed.date() : parsed.toUTC().date();
  }
  return QStringLiteral("%1-%2-%3")
      .arg(date.year())
      .arg(date.month(), 2, 10, QChar('0'))
      .arg(date.day(), 2, 10, QChar('0'));
}

UserMe UserMe::fromJson(const ModelJson& j) {
  UserMe u;
  u.email = text(j, "email");
  u.hasActiveSubscription = R::boolValue(at(j, "hasActiveSubscription"), false);
  u.subscriptionExpiresAt = optText(j, "subscriptionExpiresAt");
  // An account without a stated limit is taken to allow one device.
  u.deviceLimit = R::intValue(at(j, "deviceLimit"), 1);
  return u;
}

ModelJson UserMe::toJson() const {
  ModelJson j = ModelJson::object();
  j["email"] = model_json::text(email);
  j["hasActiveSubscription"] = hasActiveSubscription;
  j["subscriptionExpiresAt"] = optText(subscriptionExpiresAt);
  j["deviceLimit"] = deviceLimit;
  return j;
}

// --- Plans --------------------------------------------------------------------------------

QString Plan::durationDisplay() const {
  // Integer division drops the remainder, and years are tested first: 29 gives "29天", 45 gives
  // "1个月", 90 gives "3个月", 364 gives "12个月", 365 gives "1年" and 400 also "1年".
  const qint64 d = durationDays;
  if (d > 364) return QString::number(d / 365) + QStringLiteral("年");
  if (d < 30) return QString::number(d) + QStringLiteral("天");
  return QString::number(d / 30) + QStringLiteral("个月");
}

Plan Plan::fromJson(const ModelJson& j) {
  Plan p;
  p.id = text(j, "id");
  p.name = text(j, "name");
  p.durationDays = R::intValue(at(j, "durationDays"), 0);
  p.priceUsdt = R::doubleValue(at(j, "priceUsdt"));
  // Stays unset when there is no such price, so a missing RMB price is not mistaken for a price of
  // 0.
  p.priceRmb = R::optDouble(at(j, "priceRmb"));
  p.deviceLimit = R::intValue(at(j, "deviceLimit"), 0);
  p.isRecommended = R::boolValue(at(j, "isRecommended"), false);
  p.availablePaymentMethods = readPaymentMethods(at(j, "availablePaymentMethods"));
  // A plan can be chosen unless the backend says otherwise; a backend that does not send the flag
  // leaves its plans selectable.
  p.selectable = R::boolValue(at(j, "selectable"), true);
  p.disabledReason = optText(j, "disabledReason");
  return p;
}

ModelJson Plan::toJson() const {
  ModelJson j = ModelJson::object();
  j["id"] = model_json::text(id);
  j["name"] = model_json::text(name);
  j["durationDays"] = durationDays;
  j["priceUsdt"] = priceUsdt;
  j["priceRmb"] = opt(priceRmb);
  j["deviceLimit"] = deviceLimit;
  j["isRecommended"] = isRecommended;
  j["availablePaymentMethods"] = textList(availablePaymentMethods);
  j["selectable"] = selectable;
  j["disabledReason"] = optText(disabledReason);
  return j;
}

PlanList PlanList::fromJson(const ModelJson& j) {
  return PlanList{records<Plan>(at(j, "items"))};
}

ModelJson PlanList::toJson() const {
  ModelJson j = ModelJson::object();
  j["items"] = model_json::list(items);
  return j;
}

// --- Devices ------------------------------------------------------------------------------

ClientDevice ClientDevice::fromJson(const ModelJson& j) {
  return readDevice<ClientDevice>(j);
}
ModelJson ClientDevice::toJson() const {
  return deviceJson(*this);
}

ClientDeviceList ClientDeviceList::fromJson(const ModelJson& j) {
  return ClientDeviceList{records<ClientDevice>(at(j, "items")), R::intValue(at(j, "total"), 0)};
}

ModelJson ClientDeviceList::toJson() const {
  ModelJson j = ModelJson::object();
  j["items"] = model_json::list(items);
  j["total"] = total;
  return j;
}

DeviceLimitItem DeviceLimitItem::fromJson(const ModelJson& j) {
  return readDevice<DeviceLimitItem>(j);
}
ModelJson DeviceLimitItem::toJson() const {
  return deviceJson(*this);
}

// Sets only the flag and the id. The message and the device-limit fields keep their defaults,
// which toJson writes as null where they are unset optionals.
ReportDeviceResult ReportDeviceResult::succeeded(const QString& deviceId) {
  ReportDeviceResult r;
  r.success = true;
  r.deviceId = deviceId;
  return r;
}

// Sets only the message and leaves success at its default. deviceLimitExceeded is not touched
// either, so a plain failure stays distinct from the result fromDeviceLimitBody builds.
ReportDeviceResult ReportDeviceResult::failed(const QString& message) {
  ReportDeviceResult r;
  r.message = message;
  return r;
}

// Tells a device-limit refusal from other error bodies. No value means "not this case", so the
// caller has to treat the body as an ordinary failure.
std::optional<ReportDeviceResult> ReportDeviceResult::fromDeviceLimitBody(const ModelJson& body) {
  if (R::stringValue(at(body, "code")) != u"DEVICE_LIMIT_EXCEEDED") return std::nullopt;
  const ModelJson& details = at(body, "details");
  // The code alone is not enough: without a details object there would be no devices to offer for
  // removal.
  if (!details.is_object()) return std::nullopt;
  ReportDeviceResult r;
  r.deviceLimitExceeded = true;
  // Set even when no device could be read. toJson then writes [] here, while null means the result
  // was not a device-limit refusal.
  r.devices = records<DeviceLimitItem>(at(details, "devices"));
  r.deviceLimit = R::intValue(at(details, "deviceLimit"), 1);
  r.deviceCount = R::intValue(at(details, "deviceCount"), 0);
  return r;
}

ModelJson ReportDeviceResult::toJson() const {
  ModelJson j = ModelJson::object();
  j["success"] = success;
  j["deviceLimitExceeded"] = deviceLimitExceeded;
  j["deviceId"] = optText(deviceId);
  j["message"] = optText(message);
  j["deviceLimit"] = opt(deviceLimit);
  j["deviceCount"] = opt(deviceCount);
  j["devices"] = devices ? model_json::list(*devices) : ModelJson(nullptr);
  return j;
}

// --- Brand --------------------------------------------------------------------------------

BrandConfig BrandConfig::fromJson(const ModelJson& j) {
  // Six optional texts in a row, matched to the members by position. Adding or moving a member of
  // BrandConfig means changing this list in step, as the compiler cannot notice a swap.
  return BrandConfig{optText(j, "contactTg"),
                     optText(j, "contactSupportUrl"),
                     optText(j, "officialWebsiteUrl"),
                     optText(j, "memberBannerText"),
                     optText(j, "memberBannerButtonLabel"),
                     optText(j, "memberBannerLinkUrl")};
}

ModelJson BrandConfig::toJson() const {
  ModelJson j = ModelJson::object();
  j["contactTg"] = optText(contactTg);
  j["contactSupportUrl"] = optText(contactSupportUrl);
  j["officialWebsiteUrl"] = optText(officialWebsiteUrl);
  j["memberBannerText"] = optText(memberBannerText);
  j["memberBannerButtonLabel"] = optText(memberBannerButtonLabel);
  j["memberBannerLinkUrl"] = optText(memberBannerLinkUrl);
  return j;
}

// --- Payment ------------------------------------------------------------------------------

PaymentSession PaymentSession::fromJson(const ModelJson& given) {
  const ModelJson& nested = at(given, "data");
  // The session may come wrapped in "data" or bare; both forms are read by the same code below.
  // Both branches are existing values, so j refers to one of them without a copy.
  const ModelJson& j = nested.is_object() ? nested : given;
  PaymentSession s;
  s.id = optText(j, "id").value_or(QString());
  s.address = optText(j, "address");
  s.amountExpected = R::doubleValue(at(j, "amountExpected"));
  s.planId = optText(j, "planId");
  s.planName = optText(j, "planName");
  // The same default method readPaymentMethods falls back to, so the two should be changed
  // together.
  s.paymentMethod = optText(j, "paymentMethod").value_or(QStringLiteral("usdt_trc20"));
  s.displayName = optText(j, "displayName").value_or(QStringLiteral("USDT (TRC20)"));
  s.qrCodeUrl = optTextEither(j, "qrCodeUrl", "qr_code_url");
  s.qrCodeRaw = optTextEither(j, "qrCodeRaw", "qr_code_raw");
  s.payUrl = optTextEither(j, "payUrl", "pay_url");
  s.providerTradeNo = optTextEither(j, "providerTradeNo", "provider_trade_no");
  return s;
}

ModelJson PaymentSession::toJson() const {
  ModelJson j = ModelJson::object();
  j["id"] = model_json::text(id);
  j["address"] = optText(address);
  j["amountExpected"] = amountExpected;
  j["planId"] = optText(planId);
  j["planName"] = optText(planName);
  j["paymentMethod"] = model_json::text(paymentMethod);
  j["displayName"] = model_json::text(displayName);
  j["qrCodeUrl"] = optText(qrCodeUrl);
  j["qrCodeRaw"] = optText(qrCodeRaw);
  j["payUrl"] = optText(payUrl);
  j["providerTradeNo"] = optText(providerTradeNo);
  return j;
}

// --- Session bootstrap --------------------------------------------------------------------

ClientBootstrapMembership ClientBootstrapMembership::fromJson(const ModelJson& j) {
  return ClientBootstrapMembership{R::boolValue(at(j, "hasActiveSubscription"), false)};
}

ModelJson ClientBootstrapMembership::toJson() const {
  ModelJson j = ModelJson::object();
  j["hasActiveSubscription"] = hasActiveSubscription;
  return j;
}

// Works on a copy of the user, in which the membership's values win. With deviceLimit 1 in the
// user and 3 in the membership the result is 3.
ModelJson ClientSessionBootstrap::mergedUser(const ModelJson& user, const ModelJson& membership) {
  static constexpr std::array<std::string_view, 5> kFromMembership{
      "hasActiveSubscription", "planNodeIds", "subscriptionExpiresAt", "planName", "deviceLimit"};
  ModelJson merged = user.is_object() ? user : ModelJson::object();
  for (const std::string_view key : kFromMembership) {
    const ModelJson& value = at(membership, key);
    // A null does not overwrite, so what the user section already says survives when the
    // membership is silent on that key.
    if (!value.is_null()) merged[std::string(key)] = value;
  }
  return merged;
}

ClientSessionBootstrap ClientSessionBootstrap::fromJson(const ModelJson& j) {
  // Lives outside the lambda because part() returns a reference to it; user, membership and
  // subscription may all point here until the function ends.
  const ModelJson empty = ModelJson::object();
  auto part = [&](std::string_view key) -> const ModelJson& {
    const ModelJson& v = at(j, key);
    // A section that is absent or not an object reads as an empty one, so its fields get their
    // fallbacks instead of each read needing a check.
    return v.is_object() ? v : empty;
  };
  const ModelJson& user = part("user");
  const ModelJson& membership = part("membership");
  const ModelJson& subscription = part("subscription");

  ClientSessionBootstrap b;
  // The merged JSON is a temporary that lasts until this statement ends, long enough because
  // UserMe holds its own values.
  b.user = UserMe::fromJson(mergedUser(user, membership));
  b.membership = ClientBootstrapMembership::fromJson(membership);
  b.nodes.nodes = records<Node>(at(j, "nodes"));
  // Here the nodes arrive as a bare list with no total beside them, so the total is the number
  // read.
  b.nodes.total = static_cast<qint64>(b.nodes.nodes.size());
  const ModelJson& links = at(subscription, "links");
  if (links.is_array()) {
    for (const ModelJson& element : links) {
      // These links are plain strings, unlike the records in SubscriptionLinks. Blank ones are
      // dropped before the fallback for linkCount is taken: "a", " " and "b" count as 2.
      const QString link = R::stringValue(element).trimmed();
      if (!link.isEmpty()) b.links.push_back(link);
    }
  }
  b.subscriptionBase64 = optText(subscription, "subscriptionBase64");
  b.expectedMin = R::intValue(at(subscription, "expectedMin"), 10);
  b.linkCount = R::intValue(at(subscription, "linkCount"), b.links.size());
  b.availableNodeCount = R::intValue(at(subscription, "availableNodeCount"), 0);
  // The only flag here that falls back to true: distribution counts as healthy until the backend
  // reports otherwise.
  b.distributionHealthy = R::boolValue(at(subscription, "distributionHealthy"), true);
  b.provisionNotReady = R::boolValue(at(subscription, "provisionNotReady"), false);
  b.provisioning = R::boolValue(at(subscription, "provisioning"), false);
  return b;
}

ModelJson ClientSessionBootstrap::toJson() const {
  ModelJson j = ModelJson::object();
  j["user"] = user.toJson();
  j["membership"] = membership.toJson();
  j["nodes"] = nodes.toJson();
  j["links"] = textList(links);
  j["subscriptionBase64"] = optText(subscriptionBase64);
  j["expectedMin"] = expectedMin;
  j["linkCount"] = linkCount;
  j["availableNodeCount"] = availableNodeCount;
  j["distributionHealthy"] = distributionHealthy;
  j["provisionNotReady"] = provisionNotReady;
  j["provisioning"] = provisioning;
  return j;
}

// --- Home ---------------------------------------------------------------------------------

ModelJson HomeBootstrapData::toJson() const {
  ModelJson j = ModelJson::object();
  j["me"] = me.toJson();
  j["nodes"] = nodes.toJson();
  j["subscription"] = subscription.toJson();
  return j;
}

}  // namespace corvane
