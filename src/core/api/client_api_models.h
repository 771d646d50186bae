#pragma once

#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

// Records of the signed-in user's backend resources. Every reader goes through JsonRead, so a
// missing key, a null or a value of the wrong type gives the field's default and one odd field
// never spoils a record; none of them throws. toJson writes the fields in declaration order
// (none as null); corvanectl prints exactly that.
namespace corvane {

using ModelJson = nlohmann::ordered_json;

namespace model_json {
ModelJson text(const QString& value);
ModelJson optText(const std::optional<QString>& value);
template <class T>
ModelJson opt(const std::optional<T>& value) {
  return value ? ModelJson(*value) : ModelJson(nullptr);
}
template <class T>
ModelJson list(const std::vector<T>& items) {
  ModelJson out = ModelJson::array();
  for (const T& item : items) out.push_back(item.toJson());
  return out;
}
// A result's data: records by their toJson, texts as strings, everything else as it is.
template <class T>
ModelJson value(const T& v) {
  if constexpr (std::is_same_v<T, QString>) {
    return text(v);
  } else if constexpr (requires { v.toJson(); }) {
    return v.toJson();
  } else {
    return ModelJson(v);
  }
}
}  // namespace model_json

// The result of a backend operation: the record on success, a ready-to-show message otherwise.
// (A data member cannot share its name with a factory, hence ok()/fail().)
template <class T>
struct ApiResponse {
  bool success = false;
  std::optional<T> data;
  std::optional<QString> message;

  static ApiResponse ok(T value) { return ApiResponse{true, std::move(value), std::nullopt}; }
  static ApiResponse fail(QString text) {
    return ApiResponse{false, std::nullopt, std::move(text)};
  }

  ModelJson toJson() const {
    ModelJson j = ModelJson::object();
    j["success"] = success;
    j["data"] = data ? model_json::value(*data) : ModelJson(nullptr);
    j["message"] = model_json::optText(message);
    return j;
  }
  bool operator==(const ApiResponse&) const = default;
};

// A server node as the backend lists it.
struct Node {
  QString id;
  QString name;
  QString region;
  // Texts, or objects with a text `label`; trimmed, empty ones dropped; none when none remain.
  std::optional<QStringList> tags;
  QString status = QStringLiteral("active");
  std::optional<QString> shareLink;
  std::optional<QString> pingHost;
  std::optional<qint64> pingPort;

  static Node fromJson(const ModelJson& j);
  ModelJson toJson() const;
  bool operator==(const Node&) const = default;
};

struct NodeList {
  std::vector<Node> nodes;
  qint64 total = 0;

  // From a node-list answer: the object elements of `items` and `total` (default 0).
  static NodeList fromJson(const ModelJson& j);
  ModelJson toJson() const;
  bool operator==(const NodeList&) const = default;
};

struct SubscriptionLink {
  QString nodeId;
  QString name;
  QString region;
  QString link;

  static SubscriptionLink fromJson(const ModelJson& j);
  ModelJson toJson() const;
  bool operator==(const SubscriptionLink&) const = default;
};

struct SubscriptionLinks {
  std::vector<SubscriptionLink> links;
  // A base64 block of share lines.
  std::optional<QString> subscriptionBase64;
  qint64 expectedMin = 10;
  qint64 linkCount = 0;  // read with the number of links as default
  qint64 availableNodeCount = 0;
  bool provisionNotReady = false;

  static SubscriptionLinks fromJson(const ModelJson& j);
  ModelJson toJson() const;
  bool operator==(const SubscriptionLinks&) const = default;
};

// The account and its membership.
struct UserMe {
  QString email;
  bool hasActiveSubscription = false;
  std::optional<QString> subscriptionExpiresAt;
  qint64 deviceLimit = 1;

  // The expiry date as year-MM-dd: a time with a zone ("Z" or an offset) shows its UTC date,
  // one without shows the date as written; text that is no ISO-8601 date-time is shown as it
  // is; none gives "".
  QString subscriptionExpiresDisplay() const;

  static UserMe fromJson(const ModelJson& j);
  ModelJson toJson() const;
  bool operator==(const UserMe&) const = default;
};

// A purchasable membership plan.
struct Plan {
  QString id;
  QString name;
  qint64 durationDays = 0;
  double priceUsdt = 0;
  std::optional<double> priceRmb;
  qint64 deviceLimit = 0;
  bool isRecommended = false;
  // Only "usdt_trc20", "alipay" and "wechat" are kept; when none is, "usdt_trc20" alone.
  QStringList availablePaymentMethods{QStringLiteral("usdt_trc20")};
  bool selectable = true;
  std::optional<QString> disabledReason;

  // Whole years from 365 days, whole months (of 30 days) from 30 days, else days.
  QString durationDisplay() const;

  static Plan fromJson(const ModelJson& j);
  ModelJson toJson() const;
  bool operator==(const Plan&) const = default;
};

struct PlanList {
  std::vector<Plan> items;

  static PlanList fromJson(const ModelJson& j);
  ModelJson toJson() const;
  bool operator==(const PlanList&) const = default;
};

struct ClientDevice {
  QString id;
  QString deviceName;
  QString deviceType;
  QString lastActiveAt;

  static ClientDevice fromJson(const ModelJson& j);
  ModelJson toJson() const;
  bool operator==(const ClientDevice&) const = default;
};

struct ClientDeviceList {
  std::vector<ClientDevice> items;
  qint64 total = 0;

  static ClientDeviceList fromJson(const ModelJson& j);
  ModelJson toJson() const;
  bool operator==(const ClientDeviceList&) const = default;
};

// Contact addresses and the member banner, served without sign-in.
struct BrandConfig {
  std::optional<QString> contactTg;
  std::optional<QString> contactSupportUrl;
  std::optional<QString> officialWebsiteUrl;
  std::optional<QString> memberBannerText;
  std::optional<QString> memberBannerButtonLabel;
  std::optional<QString> memberBannerLinkUrl;

  static BrandConfig fromJson(const ModelJson& j);
  ModelJson toJson() const;
  bool operator==(const BrandConfig&) const = default;
};

// What the pay screen needs for one order. Older backends answer some keys in snake case.
struct PaymentSession {
  QString id;
  // The receiving address for a crypto payment.
  std::optional<QString> address;
  double amountExpected = 0;
  std::optional<QString> planId;
  std::optional<QString> planName;
  QString paymentMethod = QStringLiteral("usdt_trc20");
  QString displayName = QStringLiteral("USDT (TRC20)");
  std::optional<QString> qrCodeUrl;
  std::optional<QString> qrCodeRaw;
  std::optional<QString> payUrl;
  std::optional<QString> providerTradeNo;

  // Reads the object's `data` instead when that is an object.
  static PaymentSession fromJson(const ModelJson& j);
  ModelJson toJson() const;
  bool operator==(const PaymentSession&) const = default;
};

struct ClientBootstrapMembership {
  bool hasActiveSubscription = false;

  static ClientBootstrapMembership fromJson(const ModelJson& j);
  ModelJson toJson() const;
  bool operator==(const ClientBootstrapMembership&) const = default;
};

// Account, membership, nodes and subscription in one answer.
struct ClientSessionBootstrap {
  // The user with the membership's values laid over it.
  UserMe user;
  ClientBootstrapMembership membership;
  NodeList nodes;
  QStringList links;
  std::optional<QString> subscriptionBase64;
  qint64 expectedMin = 10;
  qint64 linkCount = 0;  // read with the number of links as default
  qint64 availableNodeCount = 0;
  bool distributionHealthy = true;
  bool provisionNotReady = false;
  bool provisioning = false;

  // From {user, membership, subscription, nodes}; a missing or non-object part reads as {}.
  static ClientSessionBootstrap fromJson(const ModelJson& j);
  ModelJson toJson() const;
  bool operator==(const ClientSessionBootstrap&) const = default;

  // `user` with each of hasActiveSubscription, planNodeIds, subscriptionExpiresAt, planName and
  // deviceLimit taken from `membership` where that holds a non-null value.
  static ModelJson mergedUser(const ModelJson& user, const ModelJson& membership);
};

// One bound device, as listed when a sign-in or device report hits the device limit.
struct DeviceLimitItem {
  QString id;
  QString deviceName;
  QString deviceType;
  QString lastActiveAt;

  static DeviceLimitItem fromJson(const ModelJson& j);
  ModelJson toJson() const;
  bool operator==(const DeviceLimitItem&) const = default;
};

// The outcome of reporting (binding) this device.
struct ReportDeviceResult {
  bool success = false;
  bool deviceLimitExceeded = false;
  std::optional<QString> deviceId;
  std::optional<QString> message;
  std::optional<qint64> deviceLimit;
  std::optional<qint64> deviceCount;
  std::optional<std::vector<DeviceLimitItem>> devices;

  static ReportDeviceResult succeeded(const QString& deviceId);
  static ReportDeviceResult failed(const QString& message);
  // The device-limit form of a refusal body: {code: "DEVICE_LIMIT_EXCEEDED", details: {devices,
  // deviceLimit (default 1), deviceCount (default 0)}}. None when the code differs or `details`
  // is no object; the caller checks that the status was 403.
  static std::optional<ReportDeviceResult> fromDeviceLimitBody(const ModelJson& body);

  ModelJson toJson() const;
  bool operator==(const ReportDeviceResult&) const = default;
};

// The home screen's first load: account, node list and subscription, in this order.
struct HomeBootstrapData {
  ApiResponse<UserMe> me;
  ApiResponse<NodeList> nodes;
  ApiResponse<SubscriptionLinks> subscription;

  ModelJson toJson() const;
};

}  // namespace corvane
