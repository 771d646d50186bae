/*
 * Keeps the fixed table of pages and answers what navigation asks of it: which route a path has,
 * which QML file draws it, and which paths are open without a session. It also converts the pay
 * screen's arguments in both directions, from the loosely typed navigation payload to PayRouteArgs
 * and from there to the map that QML reads. Both directions use the same keys, so a key renamed in
 * one must be renamed in the other.
 */
#include "app/app_routes.h"

#include <QJsonDocument>

#include <array>

#include "core/api/bounded_json.h"

namespace corvane {

namespace {

using P = RoutePlacement;

// The columns are path, screen, title, placement and tab. The array size must follow the number of
// rows: too small does not compile, too large adds rows with an empty path. Navigation compares
// routes by address, so the entries must not be copied.
constexpr std::array<AppRoute, 18> kRoutes{{
    {u"/splash", u"SplashScreen", u"启动", P::TopLevel},
    {u"/login", u"LoginScreen", u"登录", P::TopLevel},
    {u"/register", u"RegisterScreen", u"注册", P::TopLevel},
    {u"/forgot-password", u"ForgotPasswordScreen", u"找回密码", P::TopLevel},
    {u"/", u"HomeScreen", u"主页", P::ShellTab, 0},
    {u"/servers", u"ServersScreen", u"服务器", P::ShellTab, 1},
    {u"/lines", u"LineSelectionScreen", u"选线", P::ShellTab, 2},
    {u"/security", u"SecurityScreen", u"安全", P::ShellTab, 3},
    {u"/profile", u"ProfileScreen", u"我的", P::ShellTab, 4},
    {u"/profile/change-password", u"ChangePasswordScreen", u"修改密码", P::InsideTab, 4},
    {u"/profile/devices", u"DevicesScreen", u"设备管理", P::InsideTab, 4},
    {u"/subscribe", u"SubscribeScreen", u"开通会员", P::TopLevel},
    {u"/subscribe/pay", u"PayScreen", u"支付订单", P::TopLevel},
    {u"/terms", u"TermsScreen", u"服务条款", P::TopLevel},
    {u"/privacy", u"PrivacyScreen", u"隐私政策", P::TopLevel},
    {u"/about", u"AboutScreen", u"关于我们", P::TopLevel},
    {u"/contact", u"ContactScreen", u"联系客服", P::TopLevel},
    {u"/feedback", u"FeedbackScreen", u"意见反馈", P::TopLevel},
}};

}  // namespace

std::span<const AppRoute> appRoutes() {
  return kRoutes;
}

const AppRoute* findRoute(QStringView path) {
  for (const AppRoute& r : kRoutes) {
    if (r.path == path) return &r;
  }
  return nullptr;
}

// The Auth, Profile and Subscribe groups put the screen name into the file name, so DevicesScreen
// is drawn by DevicesScreen.qml in the Profile folder. A name with no branch here falls through to
// the placeholder.
QString screenSource(QStringView screen) {
  // Each screen's issue adds its file here.
  if (screen == u"MainShell") return QStringLiteral("qrc:/Corvane/App/MainShell.qml");
  if (screen == u"SplashScreen") return QStringLiteral("qrc:/Corvane/App/SplashScreen.qml");
  if (screen == u"LoginScreen" || screen == u"RegisterScreen" ||
      screen == u"ForgotPasswordScreen") {
    return QStringLiteral("qrc:/Corvane/Features/Auth/%1.qml").arg(screen);
  }
  if (screen == u"HomeScreen") return QStringLiteral("qrc:/Corvane/Features/Home/HomeScreen.qml");
  if (screen == u"SecurityScreen") {
    return QStringLiteral("qrc:/Corvane/Features/Security/SecurityScreen.qml");
  }
  if (screen == u"ProfileScreen" || screen == u"ChangePasswordScreen" ||
      screen == u"DevicesScreen" || screen == u"FeedbackScreen" || screen == u"AboutScreen" ||
      screen == u"ContactScreen" || screen == u"PrivacyScreen" || screen == u"TermsScreen") {
    return QStringLiteral("qrc:/Corvane/Features/Profile/%1.qml").arg(screen);
  }
  if (screen == u"SubscribeScreen" || screen == u"PayScreen") {
    return QStringLiteral("qrc:/Corvane/Features/Subscribe/%1.qml").arg(screen);
  }
  if (screen == u"ServersScreen") {
    return QStringLiteral("qrc:/Corvane/Features/Servers/ServersScreen.qml");
  }
  if (screen == u"LineSelectionScreen") {
    return QStringLiteral("qrc:/Corvane/Features/LineSelection/LineSelectionScreen.qml");
  }
  return QStringLiteral("qrc:/Corvane/App/PlaceholderPage.qml");
}

bool _isPublicPage(QStringView path) {
  return path == u"/contact" || path == u"/terms" || path == u"/privacy" || path == u"/about";
}

bool isSignInPage(QStringView path) {
  return path == u"/login" || path == u"/register" || path == u"/forgot-password";
}

QVariantMap PayRouteArgs::toVariantMap() const {
  QVariantMap m;
  // The session passes through JSON text because its own JSON type and Qt's are different
  // libraries; QML then gets plain maps, lists and values.
  const std::string text = session.toJson().dump();
  m[QStringLiteral("session")] =
      QJsonDocument::fromJson(QByteArray::fromStdString(text)).toVariant();
  m[QStringLiteral("planName")] = planName;
  // An absent optional is stored as an invalid QVariant, so the key is present in the map either
  // way.
  m[QStringLiteral("amountExpected")] = amountExpected ? QVariant(*amountExpected) : QVariant();
  m[QStringLiteral("prePayHadActive")] = prePayHadActive;
  m[QStringLiteral("prePayExpiresAt")] = prePayExpiresAt ? QVariant(*prePayExpiresAt) : QVariant();
  m[QStringLiteral("planIdSnapshot")] = planIdSnapshot ? QVariant(*planIdSnapshot) : QVariant();
  return m;
}

namespace {

// A PaymentSession value is taken as it is. A map has to survive the JSON parse and yield a
// non-empty id, otherwise there is no session.
std::optional<PaymentSession> readSession(const QVariant& v) {
  if (v.metaType() == QMetaType::fromType<PaymentSession>()) return v.value<PaymentSession>();
  if (v.metaType() != QMetaType::fromType<QVariantMap>()) return std::nullopt;
  // A map from QML: read it as the backend's JSON, through the one bounded parse.
  const QByteArray text = QJsonDocument::fromVariant(v).toJson(QJsonDocument::Compact);
  const std::optional<ModelJson> json = parseBoundedJson(text);
  if (!json || !json->is_object()) return std::nullopt;
  PaymentSession s = PaymentSession::fromJson(*json);
  if (s.id.isEmpty()) return std::nullopt;
  return s;
}

// Tests the stored type, not convertibility: QVariant would also turn the string 12.5 or the value
// true into a double, and those are refused here.
bool isNumber(const QVariant& v) {
  switch (v.metaType().id()) {
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
      return true;
    default:
      return false;
  }
}

}  // namespace

// Only the session is required. A missing key reads as an invalid QVariant and fails the type
// check just as a wrong type does, so either one leaves the field at its default instead of
// rejecting the payload.
std::optional<PayRouteArgs> readPayRoutePayload(const QVariant& payload) {
  if (payload.metaType() != QMetaType::fromType<QVariantMap>()) return std::nullopt;
  const QVariantMap m = payload.toMap();
  std::optional<PaymentSession> session = readSession(m.value(QStringLiteral("session")));
  if (!session) return std::nullopt;
  PayRouteArgs a;
  a.session = std::move(*session);
  const QVariant planName = m.value(QStringLiteral("planName"));
  a.planName =
      planName.metaType() == QMetaType::fromType<QString>() ? planName.toString() : QString();
  if (a.planName.isEmpty()) a.planName = QStringLiteral("套餐");
  const QVariant amount = m.value(QStringLiteral("amountExpected"));
  if (isNumber(amount)) a.amountExpected = amount.toDouble();
  const QVariant hadActive = m.value(QStringLiteral("prePayHadActive"));
  // Only a real bool counts: the string true gives false, where toBool alone would give true.
  a.prePayHadActive = hadActive.metaType() == QMetaType::fromType<bool>() && hadActive.toBool();
  const QVariant expiresAt = m.value(QStringLiteral("prePayExpiresAt"));
  if (expiresAt.metaType() == QMetaType::fromType<QString>())
    a.prePayExpiresAt = expiresAt.toString();
  const QVariant planId = m.value(QStringLiteral("planIdSnapshot"));
  // An empty plan id counts as absent, whereas an empty prePayExpiresAt above is kept as an empty
  // string.
  if (planId.metaType() == QMetaType::fromType<QString>() && !planId.toString().isEmpty()) {
    a.planIdSnapshot = planId.toString();
  }
  return a;
}

}  // namespace corvane
