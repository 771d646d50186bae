// The client on a real X display: its own Xvfb with an XEmbed tray host (trayer). Signed in
// through the stored session against the demo backend it shows the shell; its tray icon sits
// in the tray host; SIGTERM (the session end) and the tray menu's exit entry both run the exit
// sequence, after which no process of the client is left and the desktop proxy settings are
// as they were.
//
// The accessibility cases drive the client as a person with a screen reader and a keyboard
// does: through the AT-SPI tree of this test's own D-Bus session (atspi_driver.py finds
// controls by role and name, presses them, types with xdotool, reads what the window shows).
// Each step has a name, and a failure says which step and what the window showed then.

#include "client_desktop_fixture.h"

namespace corvane::test {
namespace {

TEST_F(ClientDesktopTest, SignedInShellTrayIconAndSessionEndLeaveNothingBehind) {
  DemoBackendProcess backend(env_.path("demo-state"));
  ASSERT_TRUE(backend.start()) << backend.log().toStdString();
  ASSERT_TRUE(backend.password().has_value());
  signInAsTheClient(backend);
  if (HasFatalFailure()) return;

  startClient({"--bff", backend.url()}, QStringLiteral("/"), QStringLiteral("MainShell"));
  if (HasFatalFailure()) return;
  EXPECT_FALSE(err_.contains(QLatin1String("/login"))) << err_.toStdString();
  EXPECT_TRUE(spinUntil([&] { return !trayIconWindow().isEmpty(); }, 30000))
      << "no window of the client inside the tray host:\n"
      << windowTree().toStdString();

  // The session ends: SIGTERM runs the exit sequence, which ends the process by itself.
  const std::set<pid_t> before = childrenOf(::getpid());
  client_.terminate();
  expectCleanExit(before);
  EXPECT_FALSE(backend.log().contains(*backend.password()));
}

TEST_F(ClientDesktopTest, TrayMenuExitEndsTheClient) {
  // Signed out, against a closed local port: the sign-in page, and the tray all the same.
  startClient({"--bff", "http://127.0.0.1:9"}, QStringLiteral("/login"),
              QStringLiteral("LoginScreen"));
  if (HasFatalFailure()) return;
  QString icon;
  ASSERT_TRUE(spinUntil(
      [&] {
        icon = trayIconWindow();
        return !icon.isEmpty();
      },
      30000))
      << windowTree().toStdString();

  // A right click opens the tray menu; its last entry is "退出Corvane".
  const std::set<pid_t> before = childrenOf(::getpid());
  runTool(xdotool_, {"mousemove", "--window", icon, "10", "10", "click", "3"}, env_x_);
  ASSERT_TRUE(
      spinUntil([&] { return windowTree().count(QLatin1String("(\"corvane\"")) >= 3; }, 10000))
      << "no tray menu:\n"
      << windowTree().toStdString();
  runTool(xdotool_, {"key", "Up", "Return"}, env_x_);
  expectCleanExit(before, 15000);
}

TEST_F(ClientAccessibilityTest, ShellTabsAndTheCloseDialogByRoleAndName) {
  DemoBackendProcess backend(env_.path("demo-state"));
  ASSERT_TRUE(backend.start()) << backend.log().toStdString();
  signInAsTheClient(backend);
  if (HasFatalFailure()) return;
  startClient({"--bff", backend.url()}, QStringLiteral("/"), QStringLiteral("MainShell"));
  if (HasFatalFailure()) return;
  startDriver();
  if (HasFatalFailure()) return;

  const QString tab = QStringLiteral("page tab");
  for (const char* label : {"主页", "服务器", "选线", "安全", "我的"}) {
    ASSERT_TRUE(ui(std::string("the tab bar shows ") + label, waitFor(tab, label)));
  }
  // Each tab's page comes up with its title (the profile's own heading is "个人中心").
  const std::pair<const char*, const char*> pages[] = {
      {"服务器", "服务器"}, {"选线", "选线"}, {"安全", "安全"}, {"我的", "个人中心"}};
  for (const auto& [label, heading] : pages) {
    ASSERT_TRUE(ui(std::string("press the tab ") + label, press(tab, label)));
    ASSERT_TRUE(ui(std::string("the page title reads ") + heading, waitFor("heading", heading)));
  }
  ASSERT_TRUE(ui("press the tab 主页", press(tab, "主页")));
  ASSERT_TRUE(ui("the page of 我的 is gone", gone("heading", "个人中心")));

  // The close button asks; Esc closes the question with no answer and the window stays.
  const QString button = QStringLiteral("push button");
  ASSERT_TRUE(ui("press the window's close button", closeWindow()));
  ASSERT_TRUE(ui("the close dialog asks", waitFor("dialog", "关闭窗口")));
  ASSERT_TRUE(ui("it offers 最小化到托盘", waitFor(button, "最小化到托盘")));
  ASSERT_TRUE(ui("Esc closes the dialog", keys({"Escape"})));
  ASSERT_TRUE(ui("the dialog is gone", gone("dialog", "关闭窗口")));
  ASSERT_TRUE(ui("the window stays", waitFor("page tab", "主页")));

  // "最小化到托盘" hides the window to the tray; a second launch brings it back.
  ASSERT_TRUE(ui("press the window's close button again", closeWindow()));
  ASSERT_TRUE(ui("press 最小化到托盘", press(button, "最小化到托盘")));
  ASSERT_TRUE(ui("the window is hidden", gone("frame", "Corvane")));
  QProcess second;
  second.setProcessEnvironment(clientEnv());
  second.start(QStringLiteral(CORVANE_BIN_DIR "/corvane"), QStringList{});
  ASSERT_TRUE(second.waitForFinished(30000)) << "the second launch did not end";
  EXPECT_EQ(second.exitCode(), 0);
  ASSERT_TRUE(ui("a second launch shows the window", waitFor("frame", "Corvane")));

  // "退出程序" ends the client, leaving nothing behind.
  const std::set<pid_t> before = childrenOf(::getpid());
  ASSERT_TRUE(ui("press the window's close button once more", closeWindow()));
  ASSERT_TRUE(ui("press 退出程序", press(button, "退出程序")));
  expectCleanExit(before);
}

// A new user signs up through the window, signs out, signs in again by picking the saved
// account, frees a device slot in the device-limit dialog, and resets the password with the
// code from the demo backend's mailbox.
TEST_F(ClientAccessibilityTest, NewUserSignsUpComesBackFreesADeviceAndResetsThePassword) {
  DemoBackendProcess backend(env_.path("demo-state"));
  ASSERT_TRUE(backend.start()) << backend.log().toStdString();
  const QString url = backend.url();
  const QString email = QStringLiteral("new-user@example.com");
  const QString password = QStringLiteral("Pass-word-1");
  const QString newPassword = QStringLiteral("Fresh-pass-2");
  const QString field = QStringLiteral("text");
  // Hidden passwords: Qt gives a password-mode input a role of its own.
  const QString secret = QStringLiteral("password text");
  const QString button = QStringLiteral("push button");

  startClient({"--bff", url}, QStringLiteral("/login"), QStringLiteral("LoginScreen"));
  if (HasFatalFailure()) return;
  startDriver();
  if (HasFatalFailure()) return;

  // Sign up.
  ASSERT_TRUE(ui("open 注册", press("link", "快速注册")));
  ASSERT_TRUE(ui("the registration screen shows", waitFor("heading", "开启极速安全")));
  ASSERT_TRUE(ui("focus 邮箱地址", focus(field, "邮箱地址")));
  ASSERT_TRUE(ui("type the e-mail", type(email)));
  ASSERT_TRUE(ui("focus 设置密码", focus(secret, "设置密码")));
  ASSERT_TRUE(ui("type the password", type(password)));
  ASSERT_TRUE(ui("focus 确认密码", focus(secret, "确认密码")));
  ASSERT_TRUE(ui("type the confirmation", type(password)));
  ASSERT_TRUE(
      ui("tick the consent", press("check box", "我已阅读并同意《隐私协议》与《服务条款》")));
  ASSERT_TRUE(ui("press 完成注册", press(button, "完成注册")));
  ASSERT_TRUE(ui("the slider check opens", waitFor("dialog", "安全验证")));
  ASSERT_TRUE(ui("drag the slider to the end", drag("slider", "向右滑动验证", 1.0)));
  ASSERT_TRUE(ui("signed up: the home tab shows", waitFor("page tab", "主页", 60)));

  // Sign out on the client's own stores; the next start is signed out.
  restartSignedOut(url);
  if (HasFatalFailure()) return;

  // Sign in again with the saved account.
  signInWithSavedAccount(email);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(ui("signed in: the home tab shows", waitFor("page tab", "主页", 60)));

  // Another computer takes the account's one device slot while the client is signed out.
  stopClient();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(signOutWithCorvanectl(url));
  const Json other{{"email", email.toStdString()},
                   {"password", password.toStdString()},
                   {"deviceFingerprint", "device-other"},
                   {"deviceName", "另一台电脑"},
                   {"deviceType", "windows"}};
  std::optional<Json> taken = postJson(url, ApiEndpoints::authLogin, other);
  ASSERT_TRUE(taken.has_value()) << "the other computer's sign-in";
  if (taken->value("code", std::string()) == "DEVICE_LIMIT_EXCEEDED") {
    for (const Json& d : (*taken)["details"]["devices"]) {
      Json unbind{{"email", email.toStdString()},
                  {"password", password.toStdString()},
                  {"deviceFingerprint", d.value("id", std::string())}};
      ASSERT_TRUE(postJson(url, ApiEndpoints::authUnbindDeviceAtLogin, unbind).has_value());
    }
    taken = postJson(url, ApiEndpoints::authLogin, other);
  }
  ASSERT_TRUE(taken && taken->contains("accessToken")) << "the other computer holds the slot";

  // At the limit the dialog lists the other computer; freeing it lets the client in.
  startClient({"--bff", url}, QStringLiteral("/login"), QStringLiteral("LoginScreen"));
  if (HasFatalFailure()) return;
  startDriver();
  if (HasFatalFailure()) return;
  signInWithSavedAccount(email);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(ui("the device-limit dialog opens", waitFor("dialog", "设备已达上限")));
  ASSERT_TRUE(ui("select 另一台电脑", press("radio button", "另一台电脑")));
  ASSERT_TRUE(ui("press 解除此设备", press(button, "解除此设备")));
  ASSERT_TRUE(ui("the password prompt opens", waitFor("dialog", "确认身份")));
  ASSERT_TRUE(ui("focus 密码", focus(secret, "密码")));
  ASSERT_TRUE(ui("type the password", type(password)));
  ASSERT_TRUE(ui("press 确认", press(button, "确认")));
  ASSERT_TRUE(ui("freed and signed in: the home tab shows", waitFor("page tab", "主页", 60)));

  // Reset the password with the mailbox's code, then sign in with the new one.
  restartSignedOut(url);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(ui("open 忘记密码？", press("link", "忘记密码？")));
  ASSERT_TRUE(ui("the reset screen shows", waitFor("heading", "找回密码")));
  ASSERT_TRUE(ui("focus 注册邮箱", focus(field, "注册邮箱")));
  ASSERT_TRUE(ui("type the e-mail", type(email)));
  ASSERT_TRUE(ui("press 发送验证码", press(button, "发送验证码")));
  ASSERT_TRUE(ui("the cool-down runs", waitFor(button, "60s", 30)));
  const QString code = mailboxCode(url, email);
  ASSERT_EQ(code.size(), 6) << "no code in the demo mailbox";
  ASSERT_TRUE(ui("focus 6 位邮件验证码", focus(field, "6 位邮件验证码")));
  ASSERT_TRUE(ui("type the code", type(code)));
  ASSERT_TRUE(ui("focus 新密码（8-20 位）", focus(secret, "新密码（8-20 位）")));
  ASSERT_TRUE(ui("type the new password", type(newPassword)));
  ASSERT_TRUE(ui("focus 确认新密码", focus(secret, "确认新密码")));
  ASSERT_TRUE(ui("type the confirmation", type(newPassword)));
  ASSERT_TRUE(ui("press 重置密码", press(button, "重置密码")));
  ASSERT_TRUE(ui("back on the login screen", waitFor(button, "立即开启安全连接")));
  ASSERT_TRUE(ui("focus 您的邮箱地址", focus(field, "您的邮箱地址")));
  ASSERT_TRUE(ui("select the e-mail field's text", keys({"ctrl+a"})));
  ASSERT_TRUE(ui("type the e-mail", type(email)));
  ASSERT_TRUE(ui("focus 您的登录密码", focus(secret, "您的登录密码")));
  ASSERT_TRUE(ui("select the password field's text", keys({"ctrl+a"})));
  ASSERT_TRUE(ui("type the new password", type(newPassword)));
  ASSERT_TRUE(ui("press 立即开启安全连接", press(button, "立即开启安全连接")));
  ASSERT_TRUE(
      ui("signed in with the new password: the home tab shows", waitFor("page tab", "主页", 60)));
  EXPECT_FALSE(backend.log().contains(password));
  EXPECT_FALSE(backend.log().contains(newPassword));
  EXPECT_FALSE(err_.contains(password)) << "the client never prints the password";
  EXPECT_FALSE(err_.contains(newPassword));
}

}  // namespace
}  // namespace corvane::test
