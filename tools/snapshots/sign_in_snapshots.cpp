/*
 * Draws the login, register and password-reset screens state by state, in one client against a
 * local backend that picks its reply from the request path and the email in the body. Each group
 * opens its screen anew, drives the view model directly and saves a shot after each step. The
 * steps build on one another: fields keep their values within a group, and the saved accounts must
 * be stored before the login screen that lists them is opened. A screen that does not appear costs
 * only its own group.
 */
#include "sign_in_snapshots.h"

#include <QAbstractHttpServer>
#include <QDir>
#include <QEventLoop>
#include <QHttpServerRequest>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTcpSocket>

#include <vector>

#include <nlohmann/json.hpp>

#include "app/app_context.h"
#include "app/app_router.h"
#include "app/main_window.h"
#include "app/vpn_client_app.h"
#include "dev_support/local_http.h"
#include "features/auth/forgot_password_screen_model.h"
#include "features/auth/login_screen_model.h"
#include "features/auth/register_screen_model.h"
#include "staging.h"

namespace corvane {

using snapshots::settle;

namespace {

using Json = nlohmann::ordered_json;

// The backend the sign-in states are drawn against: "full@example.com" meets the device limit,
// "slow@example.com" is never answered (busy), other sign-ins are refused, codes are sent.
class SignInBackend : public snapshots::LocalBackend {
 public:
 protected:
  // Returns true on every path, also for a held request, which tells the server that the socket is
  // taken care of.
  bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override {
    const devtools::HttpRequestData r = devtools::HttpRequestData::from(request);
    // Parsing without exceptions: an empty or broken body gives a value that is no object, and the
    // email stays empty.
    const Json body = Json::parse(r.body.toStdString(), nullptr, false);
    const std::string email = body.is_object() ? body.value("email", std::string()) : "";
    if (email == "slow@example.com") {
      // Comes before any path check, so this address hangs on login, registration and code
      // requests alike. The guarded pointer turns null if the socket is deleted first.
      held_.push_back(socket);
      return true;
    }
    const auto reply = [socket](int status, const Json& j) {
      devtools::writeHttpReply(socket, status, {{"Content-Type", "application/json"}},
                               QByteArray::fromStdString(j.dump()));
    };
    // Has to stand before the general login branch, which would refuse this address with 401.
    if (r.path.endsWith(u"/auth/login") && email == "full@example.com") {
      Json devices = Json::array();
      devices.push_back({{"id", "d1"},
                         {"deviceName", "DESKTOP-8F2K1"},
                         {"deviceType", "windows"},
                         {"lastActiveAt", "2026-03-07T09:05:00Z"}});
      devices.push_back({{"id", "d2"},
                         {"deviceName", "李雷的 MacBook Pro"},
                         {"deviceType", "macos"},
                         {"lastActiveAt", "2026-02-28T21:40:12Z"}});
      // Has no lastActiveAt, so the dialog is also drawn with a device whose last use is unknown.
      devices.push_back({{"id", "d3"}, {"deviceName", "Pixel 8"}, {"deviceType", "android"}});
      reply(403, {{"code", "DEVICE_LIMIT_EXCEEDED"},
                  {"details", {{"deviceLimit", 3}, {"deviceCount", 3}, {"devices", devices}}}});
    } else if (r.path.endsWith(u"/auth/login")) {
      reply(401, {{"message", "邮箱或密码错误"}});
    } else if (r.path.endsWith(u"/send-code")) {
      reply(200, {{"message", "验证码已发送"}});
    } else {
      reply(404, {{"message", "not here"}});
    }
    return true;
  }

 private:
  std::vector<QPointer<QTcpSocket>> held_;
};

}  // namespace

int shootSignInStates(const QString& outDir) {
  SignInBackend backend;
  snapshots::StagedClient client;
  // The client is declared after the backend, so it is destroyed first and its requests never
  // outlive the server.
  if (!client.openAt(backend)) return 0;
  AppContext& context = *client.context;
  VpnClientApp& root = *client.root;
  MainWindow& window = *client.window;
  root.start(&window, QStringLiteral("/login"));
  settle(800);

  snapshots::Shots shots{outDir, QStringLiteral("sign-in-"), 250};
  // Opens `path` afresh (through another route, so the screen is built anew) and returns its
  // view model.
  const auto open = [&](const QString& path, const QString& screen) -> QObject* {
    // The detour must be a different route from the target: /login is reached through /register,
    // and the other screens through /login.
    root.router()->goTo(path == u"/login" ? QStringLiteral("/register") : QStringLiteral("/login"));
    settle(300);
    root.router()->goTo(path);
    settle(500);
    QQuickItem* item = client.visibleItem(screen);
    // Null when the screen is not visible; the casts below then fail and skip the group.
    return item ? item->property("model").value<QObject*>() : nullptr;
  };

  if (auto* login = qobject_cast<LoginScreenModel*>(open("/login", "loginScreen"))) {
    shots.grab(client, "login-empty");
    login->setEmail("alice@example.com");
    login->setPassword("secret-123");
    shots.grab(client, "login-filled");
    // This address gets the 401 reply; the pause leaves time for it to arrive.
    login->login();
    settle(600);
    shots.grab(client, "login-error");
    // The password is still filled in from before. This login stays pending, which is why the next
    // group opens the screen again.
    login->setEmail("slow@example.com");
    login->login();
    settle(200);
    shots.grab(client, "login-busy");
  }
  if (auto* login = qobject_cast<LoginScreenModel*>(open("/login", "loginScreen"))) {
    login->setEmail("alice@g");
    QQuickItem* field = client.visibleItem(QStringLiteral("emailField"));
    // The focus goes to the inner "input" item, as emailField is only the item around it.
    if (QQuickItem* input = field ? snapshots::findVisibleItem(field, "input") : nullptr)
      input->forceActiveFocus();
    settle(100);
    shots.grab(client, "login-suggestions");
  }
  for (const char* email : {"bob@qq.com", "carol@outlook.com", "alice@example.com"}) {
    bool done = false;
    QEventLoop loop;
    // The lambda captures nothing and takes all it needs as parameters, which live in the
    // coroutine's frame; captures would die with the temporary lambda. The pointers to locals hold
    // because the loop below waits for the end.
    [](SecureStorage& s, QString e, bool* d, QEventLoop* l) -> QCoro::Task<> {
      co_await s.addOrUpdateSavedAccount(e, QStringLiteral("saved-password"));
      *d = true;
      l->quit();
    }(context.secureStorage(), QString::fromUtf8(email), &done, &loop);
    // If the store finished without suspending, quit() came before exec() and had no effect, so
    // entering the loop then would wait forever.
    if (!done) loop.exec();
  }
  if (auto* login = qobject_cast<LoginScreenModel*>(open("/login", "loginScreen"))) {
    login->toggleAccountList();
    shots.grab(client, "login-accounts");
    login->setEmail("full@example.com");
    login->login();
    settle(800);
    if (DeviceLimitExceededDialogModel* dialog = login->deviceLimitDialog()) {
      shots.grab(client, "login-device-limit");
      // Index 1 is the second device in the backend's reply, "d2".
      dialog->select(1);
      dialog->unbind();
      shots.grab(client, "login-device-password");
      // Answers the prompt with false and no password: the backend has no reply of its own for an
      // unbind.
      dialog->answerPasswordPrompt(false, QString());
      dialog->select(-1);
    }
  }
  if (auto* reg = qobject_cast<RegisterScreenModel*>(open("/register", "registerScreen"))) {
    shots.grab(client, "register-empty");
    reg->setEmail("newuser@example.com");
    reg->setPassword("secret-123");
    // One character short of the password, so the first submit meets a mismatch; with "secret-123"
    // below the second one gets as far as the slider.
    reg->setConfirmation("secret-12");
    reg->setConsent(true);
    shots.grab(client, "register-filled");
    reg->_onSubmit();
    shots.grab(client, "register-error");
    reg->setConfirmation("secret-123");
    reg->_onSubmit();
    if (CaptchaScreenModel* captcha = reg->captcha()) {
      captcha->setPosition(0.42);
      shots.grab(client, "register-captcha");
    }
    // Changed while the slider is still open, so that the request sent once it reaches 1.0 carries
    // the address that is never answered.
    reg->setEmail("slow@example.com");
    if (CaptchaScreenModel* captcha = reg->captcha()) captcha->setPosition(1.0);
    settle(200);
    shots.grab(client, "register-busy");
  }
  if (auto* reset = qobject_cast<ForgotPasswordScreenModel*>(
          open("/forgot-password", "forgotPasswordScreen"))) {
    shots.grab(client, "reset-empty");
    reset->setEmail("alice@example.com");
    reset->setCode("12345");
    reset->setNewPassword("new-secret-1");
    reset->setConfirmation("new-secret-1");
    reset->submit();
    shots.grab(client, "reset-error");
    // The backend answers send-code with 200, which lets the cool-down start; the pause covers the
    // round trip.
    reset->sendCode();
    settle(600);
    shots.grab(client, "reset-cooldown");
  }
  return shots.written;
}

}  // namespace corvane
