// The profile tab and the screens it leads to, driven through the client's accessibility tree
// against the demo backend: the start-up switch writes and removes the XDG autostart entry, the
// diagnostics export goes through the save dialog into a file that holds no secret, another
// device is signed out, feedback reaches the backend, the password is changed and works, and
// signing out with the tunnel up takes the tunnel down first.

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTcpSocket>

#include "client_desktop_fixture.h"

namespace corvane::test {
namespace {

class ProfileDesktopTest : public ClientAccessibilityTest {
 protected:
  // Signed in as the client stores it, keeping the tokens to look for in the export.
  void signInKeepingTokens(DemoBackendProcess& backend) {
    signInAsTheClient(backend);
    if (HasFatalFailure()) return;
    KeychainSecureStore clientStore;
    SystemClock realClock;
    const std::optional<AuthSession> stored = wait(AuthStorage(clientStore, realClock).read());
    ASSERT_TRUE(stored.has_value()) << "the session the client starts with";
    accessToken_ = stored->accessToken();
    refreshToken_ = stored->refreshToken();
  }

  QString autostartDir() const {
    QString config = env_x_.value(QStringLiteral("XDG_CONFIG_HOME"));
    if (config.isEmpty())
      config = env_x_.value(QStringLiteral("HOME")) + QStringLiteral("/.config");
    return config + QStringLiteral("/autostart");
  }
  QStringList autostartEntries() const {
    return QDir(autostartDir()).entryList({QStringLiteral("*.desktop")}, QDir::Files);
  }

  // A control inside the dialog of that name (a row behind it may carry the same name).
  static Json pressIn(const QString& dialog, const QString& role, const QString& name) {
    Json r = press(role, name);
    r["op"] = "press_in";
    r["within_role"] = "dialog";
    r["within"] = dialog.toStdString();
    return r;
  }

  QString accessToken_;
  QString refreshToken_;
};

TEST_F(ProfileDesktopTest, StartUpSwitchExportDevicesAndFeedbackFromTheProfile) {
  const QString stateDir = env_.path("demo-state");
  DemoBackendProcess backend(stateDir);
  ASSERT_TRUE(backend.start()) << backend.log().toStdString();
  const QString url = backend.url();
  signInKeepingTokens(backend);
  if (HasFatalFailure()) return;
  // Another computer of the account, to be signed out from here.
  const Json other{{"email", backend.email().toStdString()},
                   {"password", backend.password()->toStdString()},
                   {"deviceFingerprint", "device-other"},
                   {"deviceName", "另一台电脑"},
                   {"deviceType", "macos"}};
  const std::optional<Json> taken = postJson(url, ApiEndpoints::authLogin, other);
  ASSERT_TRUE(taken && taken->contains("accessToken")) << (taken ? taken->dump() : "no answer");

  startClient({"--bff", url}, QStringLiteral("/"), QStringLiteral("MainShell"));
  if (HasFatalFailure()) return;
  startDriver();
  if (HasFatalFailure()) return;
  const QString button = QStringLiteral("push button");

  ASSERT_TRUE(ui("press the tab 我的", press("page tab", "我的")));
  ASSERT_TRUE(ui("the profile shows", waitFor("heading", "个人中心")));
  ASSERT_TRUE(ui("the account shows", waitFor("label", backend.email())));

  // Start-up registration on and off.
  ASSERT_TRUE(autostartEntries().isEmpty()) << autostartDir().toStdString();
  ASSERT_TRUE(ui("turn 开机启动并自动连接 on", press("check box", "开机启动并自动连接")));
  EXPECT_TRUE(spinUntil([&] { return !autostartEntries().isEmpty(); }, 10000))
      << "no entry in " << autostartDir().toStdString();
  ASSERT_TRUE(ui("turn 开机启动并自动连接 off", press("check box", "开机启动并自动连接")));
  EXPECT_TRUE(spinUntil([&] { return autostartEntries().isEmpty(); }, 10000));

  // The diagnostics export, saved where the person says.
  ASSERT_TRUE(ui("turn the file log on", press("check box", "诊断日志写入本地文件")));
  const QString exportDir = env_.path("exports");
  ASSERT_TRUE(QDir().mkpath(exportDir));
  const QString target = exportDir + QStringLiteral("/corvane-diagnostics.txt");
  ASSERT_TRUE(ui("press 导出最近日志", press(button, "导出最近日志")));
  ASSERT_TRUE(ui("the save dialog opens", waitFor("dialog", "导出最近日志")));
  Json name = control("set_text", "text", "File name:");
  name["text"] = target.toStdString();
  ASSERT_TRUE(ui("type where to save", name));
  ASSERT_TRUE(ui("press Save", press(button, "Save")));
  ASSERT_TRUE(ui("the message names the file", waitFor("alert", "已生成：" + target)));
  QFile saved(target);
  ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
  const QString text = QString::fromUtf8(saved.readAll());
  EXPECT_TRUE(text.startsWith(QStringLiteral("Dezezidade diagnostic export (sanitized)")));
  EXPECT_FALSE(text.contains(accessToken_)) << "the access token";
  EXPECT_FALSE(text.contains(refreshToken_)) << "the refresh token";
  EXPECT_FALSE(text.contains(*backend.password())) << "the password";
  // No share-link credential: whatever stands between "://" and "@" is blanked.
  const QRegularExpression linkCredential(
      QStringLiteral("(vmess|vless|trojan)://(?!\\[redacted\\])[^\\s@/]+@"));
  EXPECT_FALSE(linkCredential.match(text).hasMatch())
      << linkCredential.match(text).captured(0).toStdString();
  EXPECT_FALSE(
      QRegularExpression(QStringLiteral("Bearer (?!\\[redacted\\])\\S")).match(text).hasMatch());

  // Sign the other computer out.
  ASSERT_TRUE(ui("open 设备管理", press(button, "设备管理")));
  ASSERT_TRUE(ui("the devices show", waitFor("heading", "已连接的设备")));
  ASSERT_TRUE(ui("the other computer is listed", waitFor("list item", "另一台电脑")));
  ASSERT_TRUE(ui("press its 退出登录", press(button, "退出登录 另一台电脑")));
  ASSERT_TRUE(ui("the unbind dialog asks", waitFor("dialog", "解除设备绑定")));
  ASSERT_TRUE(ui("press 解除绑定", pressIn("解除设备绑定", button, "解除绑定")));
  ASSERT_TRUE(ui("the other computer is gone", gone("list item", "另一台电脑")));
  ASSERT_TRUE(ui("the client's own device stays", waitFor("list item", "测试机")));
  ASSERT_TRUE(ui("back to the profile", press(button, "返回")));

  // Feedback through the about page.
  const QString feedback = QStringLiteral("slow at night e2e-feedback");
  ASSERT_TRUE(ui("open 关于我们", press(button, "关于我们")));
  ASSERT_TRUE(ui("open 意见反馈", press(button, "意见反馈")));
  ASSERT_TRUE(ui("choose 速度缓慢", press("radio button", "速度缓慢")));
  ASSERT_TRUE(ui("focus 问题描述", focus("text", "问题描述")));
  ASSERT_TRUE(ui("type the feedback", type(feedback)));
  ASSERT_TRUE(ui("press 提交反馈", press(button, "提交反馈")));
  ASSERT_TRUE(ui("the feedback is sent", waitFor("label", "反馈已提交")));
  QString stored;
  for (const QString& name : QDir(stateDir).entryList(QDir::Files)) {
    QFile f(QDir(stateDir).filePath(name));
    if (f.open(QIODevice::ReadOnly)) stored += QString::fromUtf8(f.readAll());
  }
  EXPECT_TRUE(stored.contains(feedback)) << "the demo backend keeps the feedback";
}

TEST_F(ProfileDesktopTest, NewPasswordThenSignOutWithTheTunnelUpTakesItDownFirst) {
  DemoBackendProcess backend(env_.path("demo-state"));
  ASSERT_TRUE(backend.start()) << backend.log().toStdString();
  const QString url = backend.url();
  signInKeepingTokens(backend);
  if (HasFatalFailure()) return;
  const QString password = *backend.password();
  const QString newPassword = QStringLiteral("Changed-pass-9");
  const QString button = QStringLiteral("push button");
  const QString secret = QStringLiteral("password text");

  startClient({"--bff", url}, QStringLiteral("/"), QStringLiteral("MainShell"));
  if (HasFatalFailure()) return;
  startDriver();
  if (HasFatalFailure()) return;

  // Change the password.
  ASSERT_TRUE(ui("press the tab 我的", press("page tab", "我的")));
  ASSERT_TRUE(ui("open 修改密码", press(button, "修改密码")));
  ASSERT_TRUE(ui("focus 当前密码", focus(secret, "当前密码")));
  ASSERT_TRUE(ui("type the current password", type(password)));
  ASSERT_TRUE(ui("focus 新密码", focus(secret, "新密码")));
  ASSERT_TRUE(ui("type the new password", type(newPassword)));
  ASSERT_TRUE(ui("focus 确认新密码", focus(secret, "确认新密码")));
  ASSERT_TRUE(ui("type the confirmation", type(newPassword)));
  ASSERT_TRUE(ui("press 确认修改", press(button, "确认修改")));
  // The session is still held: the guard leads from the sign-in page back to the shell.
  ASSERT_TRUE(ui("the change-password screen closes", gone(button, "确认修改")));

  // Connect in global mode.
  ASSERT_TRUE(ui("press the tab 主页", press("page tab", "主页")));
  ASSERT_TRUE(ui("choose 全局", press("radio button", "全局")));
  ASSERT_TRUE(ui("press 点击连接", press(button, "点击连接")));
  ASSERT_TRUE(ui("the tunnel is up", waitFor("label", "已连接", 90)));
  QTcpSocket probe;
  probe.connectToHost(QStringLiteral("127.0.0.1"), 10809);
  EXPECT_TRUE(probe.waitForConnected(5000)) << "the local proxy listens";
  probe.abort();

  // Sign out: the tunnel goes down before the sign-in page shows.
  ASSERT_TRUE(ui("press the tab 我的", press("page tab", "我的")));
  ASSERT_TRUE(ui("press 退出登录", press(button, "退出登录")));
  ASSERT_TRUE(ui("the sign-out dialog asks", waitFor("dialog", "退出登录")));
  ASSERT_TRUE(ui("confirm 退出登录", pressIn("退出登录", button, "退出登录")));
  ASSERT_TRUE(ui("the login screen shows", waitFor(button, "立即开启安全连接", 60)));
  err_ += QString::fromUtf8(client_.readAllStandardError());
  const qsizetype down = err_.indexOf(QStringLiteral("reason=userDisconnect"));
  const qsizetype login = err_.lastIndexOf(QStringLiteral("corvane: route /login LoginScreen"));
  EXPECT_GE(down, 0) << "no disconnect before the sign-out:\n" << err_.right(3000).toStdString();
  EXPECT_LT(down, login) << "the tunnel went down after the sign-in page showed";
  QTcpSocket after;
  after.connectToHost(QStringLiteral("127.0.0.1"), 10809);
  EXPECT_FALSE(after.waitForConnected(2000)) << "the local proxy still listens";

  // The new password signs in.
  ASSERT_TRUE(ui("focus 您的邮箱地址", focus("text", "您的邮箱地址")));
  ASSERT_TRUE(ui("select the e-mail field's text", keys({"ctrl+a"})));
  ASSERT_TRUE(ui("type the e-mail", type(backend.email())));
  ASSERT_TRUE(ui("focus 您的登录密码", focus(secret, "您的登录密码")));
  ASSERT_TRUE(ui("select the password field's text", keys({"ctrl+a"})));
  ASSERT_TRUE(ui("type the new password", type(newPassword)));
  ASSERT_TRUE(ui("press 立即开启安全连接", press(button, "立即开启安全连接")));
  ASSERT_TRUE(ui("signed in with the new password", waitFor("page tab", "主页", 60)));
  err_ += QString::fromUtf8(client_.readAllStandardError());
  EXPECT_FALSE(err_.contains(newPassword)) << "the client never prints the password";
  EXPECT_FALSE(backend.log().contains(newPassword));
}

}  // namespace
}  // namespace corvane::test
