// Buying a membership through the window, as a person with a screen reader does: a signed-in
// account without a membership opens "开通会员" (its connect attempt leads there), picks a
// device count, a plan and a payment method, and gets the pay screen with its QR code. The
// payer then confirms on the demo backend's payment page (its form request, as a browser sends
// it); the client sees the payment by itself, shows the success card, and after it is dismissed
// the home badge and the profile show the new membership.
#include <QDate>
#include <QRegularExpression>

#include "client_desktop_fixture.h"

namespace corvane::test {
namespace {

// The demo backend's payment page for `orderId`, its button pressed: the form's POST.
QString payOrder(const QString& base, const QString& orderId) {
  QNetworkAccessManager network;
  QNetworkRequest request(QUrl(base + QStringLiteral("/pay/") + orderId));
  request.setHeader(QNetworkRequest::ContentTypeHeader,
                    QStringLiteral("application/x-www-form-urlencoded"));
  QNetworkReply* reply = network.post(request, QByteArray());
  spinUntil([&] { return reply->isFinished(); }, 20000);
  const QString page = QString::fromUtf8(reply->readAll());
  reply->deleteLater();
  return page;
}

class ClientPayTest : public ClientAccessibilityTest {
 protected:
  // A new account (no membership), signed in as the client stores it.
  void signInNewAccount(const QString& url, const QString& email, const QString& password) {
    const std::optional<Json> created =
        postJson(url, ApiEndpoints::authRegister,
                 {{"email", email.toStdString()}, {"password", password.toStdString()}});
    ASSERT_TRUE(created.has_value()) << "registration at the demo backend";
    signInAs(url, email, password);
  }

  // The names of the showing labels.
  QStringList labels() {
    Json answer;
    if (!ui("read the labels", namesOf("label"), &answer)) return {};
    QStringList out;
    for (const Json& n : answer.value("names", Json::array())) {
      if (n.is_string()) out << QString::fromStdString(n.get<std::string>());
    }
    return out;
  }
};

TEST_F(ClientPayTest, BuysAMembershipAndTheClientSeesThePaymentByItself) {
  DemoBackendProcess backend(env_.path("demo-state"));
  ASSERT_TRUE(backend.start()) << backend.log().toStdString();
  const QString url = backend.url();
  signInNewAccount(url, QStringLiteral("buyer@example.com"), QStringLiteral("Buyer-pass-1"));
  if (HasFatalFailure()) return;
  startClient({"--bff", url}, QStringLiteral("/"), QStringLiteral("MainShell"));
  if (HasFatalFailure()) return;
  startDriver();
  if (HasFatalFailure()) return;
  const QString button = QStringLiteral("push button");
  const QString radio = QStringLiteral("radio button");

  ASSERT_TRUE(ui("the home badge reads 未开通", waitFor("label", "未开通", 60)));
  ASSERT_TRUE(ui("press 点击连接", press(button, "点击连接")));
  ASSERT_TRUE(ui("without a membership it leads to 开通会员", waitFor("heading", "开通会员", 60)));

  // The demo plans: 2, 3 and 5 devices; the quarterly plan has 3.
  ASSERT_TRUE(ui("the device counts show", waitFor("heading", "选择设备数")));
  ASSERT_TRUE(ui("pick 3 台设备", press(radio, "3 台设备")));
  const QString plan = QStringLiteral("3个月，季度会员 · 3 台设备，¥188.00，最受欢迎");
  ASSERT_TRUE(ui("the quarterly plan shows", waitFor(radio, plan)));
  ASSERT_TRUE(ui("pick the quarterly plan", press(radio, plan)));
  ASSERT_TRUE(ui("pick 微信支付", press(radio, "微信支付")));
  ASSERT_TRUE(ui("press 去扫码支付", press(button, "去扫码支付")));

  ASSERT_TRUE(ui("the pay screen shows", waitFor("heading", "支付详情", 60)));
  ASSERT_TRUE(ui("with the QR code", waitFor("image", "微信支付二维码，应付金额 ¥188.00")));
  ASSERT_TRUE(ui("and the payment page button", waitFor(button, "打开支付页面")));
  QString orderId;
  for (const QString& name : labels()) {
    if (name.startsWith(QLatin1String("ord-"))) orderId = name;
  }
  ASSERT_FALSE(orderId.isEmpty()) << "no session number on the pay screen";

  // The payer confirms on the payment page; nobody tells the client.
  const QString page = payOrder(url, orderId);
  ASSERT_TRUE(page.contains(QLatin1String("id=\"paid\""))) << page.toStdString();

  ASSERT_TRUE(ui("the client sees the payment: 开通成功!", waitFor("dialog", "开通成功!", 60)));
  ASSERT_TRUE(ui("it names the plan", waitFor("label", "套餐: 季度会员")));
  ASSERT_TRUE(ui("press 立即体验", press(button, "立即体验")));
  ASSERT_TRUE(ui("the card is gone", gone("dialog", "开通成功!")));
  // "回到首页" sits below the fold: Tab from "我已完成支付" brings it into view.
  ASSERT_TRUE(ui("focus 我已完成支付", focus(button, "我已完成支付")));
  ASSERT_TRUE(ui("Tab to the next control", keys({"Tab"})));
  ASSERT_TRUE(ui("press 回到首页", press(button, "回到首页")));
  ASSERT_TRUE(ui("home again", waitFor("page tab", "主页", 60)));

  // The quarterly plan: about 90 days from now.
  const QRegularExpression badge(QStringLiteral("^VIP (89|90)天$"));
  QStringList shown;
  const bool member = spinUntil(
      [&] {
        shown = labels();
        return !shown.filter(badge).isEmpty();
      },
      30000);
  EXPECT_TRUE(member) << "labels: " << shown.join(" | ").toStdString();
  EXPECT_FALSE(shown.contains(QStringLiteral("未开通")));

  // The profile names the new expiry date, about 90 days from today.
  QStringList days;
  for (int d = 88; d <= 91; ++d) {
    days << QDate::currentDate().addDays(d).toString(QStringLiteral("yyyy-MM-dd"));
  }
  const Json expiry =
      match("label", QStringLiteral("VIP 会员 - (%1) 到期").arg(days.join(QLatin1Char('|'))));
  ASSERT_TRUE(ui("press the tab 我的", press("page tab", "我的")));
  ASSERT_TRUE(ui("the profile shows the new expiry", expiry));
}

}  // namespace
}  // namespace corvane::test
