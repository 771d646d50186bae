// The sign-in screens' view models against the backend double over real HTTP, on the manual
// clock.
#include <QSignalSpy>

#include "auth_screens_fixture.h"
#include "core/api/api_endpoints.h"
#include "features/auth/forgot_password_screen_model.h"
#include "features/auth/login_screen_model.h"
#include "features/auth/register_screen_model.h"
#include "flaky_secure_store.h"

namespace corvane::test {
namespace {

using Json = nlohmann::ordered_json;

// Drives the login, registration and password-reset models the way their screens would. A test
// opens a model with the fixture's services, fills in fields and then either calls an action such
// as login() and waits with finish() until the model is no longer busy, or waits for the
// underlying call such as _onLogin() itself. Results are read from the model, from the requests
// that reached the backend double, and from the navigations, toasts and counters the fixture
// records. DeviceLimitTest and RegisterFlowTest do the first steps in SetUp, so their tests begin
// with the dialog or the slider already open.
class LoginScreenTest : public AuthScreensFixture {};
class RegisterScreenTest : public AuthScreensFixture {};
class ForgotPasswordScreenTest : public AuthScreensFixture {};

// --- Login ----------------------------------------------------------------------------------

TEST_F(LoginScreenTest, EmptyFieldsAreRefusedBeforeAnythingIsSent) {
  struct Case {
    const char* email;
    const char* password;
    const char* error;
  };
  // The row of blanks shows that the e-mail is trimmed for the check. The field itself must keep
  // the blanks, as the comparison at the end of the loop demands.
  const Case cases[] = {
      {"", "secret-1", "请输入邮箱"},
      {"   ", "secret-1", "请输入邮箱"},
      {"a@example.com", "", "请输入密码"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    auto screen = open<LoginScreenModel>();
    screen->setEmail(c.email);
    screen->setPassword(c.password);
    wait(screen->_onLogin());
    EXPECT_EQ(screen->errorText(), c.error);
    EXPECT_FALSE(screen->busy());
    EXPECT_EQ(screen->email(), c.email);
    EXPECT_EQ(screen->password(), c.password);
  }
  // The count covers all paths and all rows, so a single request from any of the refused attempts
  // would show.
  EXPECT_EQ(backend_.requestCount(), 0);
}

TEST_F(LoginScreenTest, RefusalsShowTheirTextAndKeepWhatWasTyped) {
  struct Case {
    const char* what;
    ScriptedReply reply;
    QString error;
  };
  // The rows differ in where the text comes from. The 401 brings its own message, which is shown
  // as it is. An unreadable answer, a 502 without a message and no answer at all each get a text
  // from the client.
  const Case cases[] = {
      {"wrong password", ScriptedReply::json(401, {{"message", "邮箱或密码错误"}}),
       "邮箱或密码错误"},
      {"garbage", ScriptedReply::text(200, "<html>oops</html>", "text/html"), "登录失败"},
      {"server error", ScriptedReply::json(502, Json::object()), "服务端暂时不可用，请稍后重试"},
      {"no answer", ScriptedReply::silence(), "网络连接失败，请检查网络或稍后重试"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    backend_.on("POST", ApiEndpoints::authLogin, c.reply);
    auto screen = open<LoginScreenModel>();
    screen->setEmail(" a@example.com ");
    screen->setPassword("secret-1");
    screen->login();
    // The model must be busy as soon as login() returns, before the event loop has run; this is
    // what blocks a second tap.
    EXPECT_TRUE(screen->busy());
    // Only the silent reply lets the clock run on to the time-outs; the other rows wait for a
    // reply that is really on its way.
    ASSERT_TRUE(finish([&] { return !screen->busy(); }, c.reply.never)) << "never left busy";
    EXPECT_EQ(screen->errorText(), c.error);
    // The blanks around the address are still there, so a refused attempt does not tidy the field.
    EXPECT_EQ(screen->email(), " a@example.com ");
    EXPECT_EQ(screen->password(), "secret-1");
    EXPECT_TRUE(navigations_.isEmpty());
    // Editing the e-mail clears the error.
    screen->setEmail("b@example.com");
    EXPECT_EQ(screen->errorText(), "");
  }
}

TEST_F(LoginScreenTest, ASecondTapWhileBusySendsNothingMore) {
  accounts_.addAccount("a@example.com", "secret-1", "A");
  auto screen = open<LoginScreenModel>();
  screen->setEmail("a@example.com");
  screen->setPassword("secret-1");
  screen->login();
  // No event loop runs between the two calls, so the second one meets a model that is still busy
  // and must be ignored. The request count of 1 below proves it.
  screen->login();
  ASSERT_TRUE(finish([&] { return !screen->busy(); }));
  EXPECT_EQ(backend_.requestCount(ApiEndpoints::authLogin), 1);
  EXPECT_EQ(navigations_, QStringList{"go /"});
  EXPECT_EQ(runtimeRefreshes_, 1);
  EXPECT_EQ(screen->errorText(), "");
}

TEST_F(LoginScreenTest, SavedAccountsFillPickAndRemove) {
  // No saved accounts: empty fields, and the list does not open.
  {
    auto screen = open<LoginScreenModel>();
    screen->toggleAccountList();
    EXPECT_FALSE(screen->accountListOpen());
    EXPECT_EQ(screen->email(), "");
  }
  // The list is given newest first, and saveAccounts stores it from the back. The first address is
  // thus saved last, and it is the one the screen fills in.
  saveAccounts({{"first@example.com", "pw-first"},
                {"second@example.com", "pw-second"},
                {"third@example.com", "pw-third"}});
  auto screen = open<LoginScreenModel>();
  // The accounts are read asynchronously after the model is attached, so the fields may be checked
  // only once the list is there.
  ASSERT_TRUE(spinUntil([&] { return screen->savedAccounts().size() == 3; }));
  EXPECT_EQ(screen->email(), "first@example.com");
  EXPECT_EQ(screen->password(), "pw-first");

  // The focus is set now so that taking it away further down is a real change.
  screen->setEmailFocused(true);
  screen->toggleAccountList();
  EXPECT_TRUE(screen->accountListOpen());
  // The index counts in the order of the saved list, newest first, so 1 is the second address.
  // Picking replaces the password as well and closes the list.
  screen->pickAccount(1);
  EXPECT_EQ(screen->email(), "second@example.com");
  EXPECT_EQ(screen->password(), "pw-second");
  EXPECT_FALSE(screen->accountListOpen());

  // Losing the focus closes the list; so does taking a suggestion, which also clears the error.
  screen->toggleAccountList();
  screen->setEmailFocused(false);
  EXPECT_FALSE(screen->accountListOpen());
  screen->toggleAccountList();
  // The argument is the complete address, not just the suffix.
  screen->takeSuggestion("second@qq.com");
  EXPECT_FALSE(screen->accountListOpen());
  EXPECT_EQ(screen->email(), "second@qq.com");

  // Removing an account that is not in the field leaves the fields alone.
  screen->setEmail("second@example.com");
  wait(screen->_removeAccount("third@example.com"));
  // The remaining accounts keep their order.
  EXPECT_EQ(screen->savedAccountEmails(), QStringList({"first@example.com", "second@example.com"}));
  EXPECT_EQ(screen->email(), "second@example.com");

  // Removing the one in the field, in other letter case, refills from the first remaining.
  screen->setEmail("  Second@Example.com ");
  // The field holds the same address with blanks and capitals, and it must still count as the
  // removed account. Otherwise the form would go on showing an account that is no longer saved.
  wait(screen->_removeAccount("second@example.com"));
  EXPECT_EQ(screen->email(), "first@example.com");
  EXPECT_EQ(screen->password(), "pw-first");

  // The last one: both fields cleared, nothing left to open.
  wait(screen->_removeAccount("first@example.com"));
  EXPECT_EQ(screen->email(), "");
  EXPECT_EQ(screen->password(), "");
  screen->toggleAccountList();
  EXPECT_FALSE(screen->accountListOpen());
  // Reads the store itself, to show that the removals were saved and not just taken off the
  // model's list.
  const std::vector<SavedAccount> left = wait(context_->secureStorage().getSavedAccounts());
  EXPECT_TRUE(left.empty());
}

TEST_F(LoginScreenTest, TextTypedBeforeTheSavedAccountsArriveIsKept) {
  // A keyring that answers late: the person has typed an address by then.
  MemorySecureStore memory;
  // The wrappers are declared before the screen, so they are destroyed after it. The screen keeps
  // a pointer to the storage and must not outlive it.
  FlakySecureStore slow(memory);
  QSettings plain(env_.path("plain.ini"), QSettings::IniFormat);
  SecureStorage storage(slow, plain);
  wait(storage.addOrUpdateSavedAccount("first@example.com", "pw-first"));
  // This is set after the account was saved, so that the one held read is the one the screen
  // makes.
  slow.holdReads = 1;
  auto screen = std::make_unique<LoginScreenModel>();
  AuthScreenServices s = services();
  // Only the storage is exchanged; the other services stay those of the fixture.
  s.secureStorage = &storage;
  screen->attach(s);
  // Proves that the read has started and is waiting. Without it, the text might be typed before
  // there was any race to test.
  ASSERT_EQ(slow.heldReads, 1);
  screen->setEmail("typed@example.com");
  slow.releaseReads();
  ASSERT_TRUE(spinUntil([&] { return screen->savedAccounts().size() == 1; }));
  EXPECT_EQ(screen->email(), "typed@example.com");
  // The password stays empty too: a saved password must not end up beside an address it does not
  // belong to.
  EXPECT_EQ(screen->password(), "");
}

TEST_F(LoginScreenTest, ASuccessfulSignInIsOfferedNextTime) {
  accounts_.addAccount("new@example.com", "secret-1", "N");
  auto screen = open<LoginScreenModel>();
  screen->setEmail("new@example.com");
  screen->setPassword("secret-1");
  screen->login();
  ASSERT_TRUE(finish([&] { return !screen->busy(); }));
  ASSERT_EQ(navigations_, QStringList{"go /"}) << screen->errorText().toStdString();
  // A second model has nothing in common with the first except the services, so what it fills in
  // must have been saved by the sign-in.
  auto next = open<LoginScreenModel>();
  ASSERT_TRUE(spinUntil([&] { return !next->savedAccounts().empty(); }));
  EXPECT_EQ(next->email(), "new@example.com");
  EXPECT_EQ(next->password(), "secret-1");
}

// --- Device limit ------------------------------------------------------------------------------

class DeviceLimitTest : public AuthScreensFixture {
 protected:
  // Brings the login screen to the open device-limit dialog. The account allows 2 devices and
  // already has 2, so a sign-in from this device is one too many. If an ASSERT fails here, the
  // test body is not run, which matters because dialog() dereferences the pointer without a check.
  void SetUp() override {
    AuthScreensFixture::SetUp();
    accounts_.addAccount("full@example.com", "secret-1", "F", 2);
    accounts_.bindDevice("full@example.com", {"old-pc", "Office PC", "2026-03-07T09:05:00Z"});
    accounts_.bindDevice("full@example.com", {"old-mac", "MacBook", ""});
    screen_ = open<LoginScreenModel>();
    // The blank at the end is deliberate: the account must be found all the same, and a later test
    // expects the field to keep it.
    screen_->setEmail("full@example.com ");
    screen_->setPassword("secret-1");
    screen_->login();
    ASSERT_TRUE(finish([&] { return !screen_->busy(); }));
    ASSERT_NE(screen_->deviceLimitDialog(), nullptr) << screen_->errorText().toStdString();
  }
  // Looks the dialog up again on each call. The pointer is null once the dialog has closed, so
  // this must not be called after a successful unbinding or a cancel.
  DeviceLimitExceededDialogModel& dialog() { return *screen_->deviceLimitDialog(); }

  std::unique_ptr<LoginScreenModel> screen_;
};

TEST_F(DeviceLimitTest, TheDialogListsTheBoundDevices) {
  EXPECT_EQ(dialog().deviceCount(), 2);
  EXPECT_EQ(dialog().message(),
            "您的账号已绑定 2 台设备，达到上限。请选择一台设备解除绑定后，方可在此设备登录。");
  const QVariantList rows = dialog().devicesVariant();
  ASSERT_EQ(rows.size(), 2);
  EXPECT_EQ(rows[0].toMap()["deviceName"], "Office PC");
  EXPECT_EQ(rows[0].toMap()["icon"], "desktop");
  EXPECT_EQ(rows[0].toMap()["lastActive"], "3/7 09:05");
  // A device without a last-active time gets an empty text, not a made-up one.
  EXPECT_EQ(rows[1].toMap()["lastActive"], "");
  // The limit is told by the dialog alone; the screen shows no error next to it.
  EXPECT_EQ(screen_->errorText(), "");
  EXPECT_TRUE(navigations_.isEmpty());
}

TEST_F(DeviceLimitTest, UnbindingAsksForThePasswordThenSignsIn) {
  // No device is selected yet, so this ends with an error and the password prompt stays shut.
  dialog().unbind();
  EXPECT_EQ(dialog().errorText(), "请选择要解除的设备");
  EXPECT_FALSE(dialog().passwordPromptOpen());

  dialog().select(0);
  // "取消" in the prompt, or an empty answer, ends it silently.
  for (const bool confirmed : {false, true}) {
    dialog().unbind();
    ASSERT_TRUE(dialog().passwordPromptOpen());
    // The answer is empty in both rounds: once with the prompt cancelled, once with it confirmed.
    dialog().answerPasswordPrompt(confirmed, "");
    EXPECT_FALSE(dialog().passwordPromptOpen());
    EXPECT_FALSE(dialog().busy());
  }
  // None of the attempts so far may have reached the backend.
  EXPECT_EQ(backend_.requestCount(ApiEndpoints::authUnbindDeviceAtLogin), 0);

  dialog().unbind();
  dialog().answerPasswordPrompt(true, "secret-1");
  EXPECT_TRUE(dialog().busy());
  // Success closes the dialog, so the wait looks at the pointer. Waiting for dialog().busy() would
  // dereference null at the moment it succeeds.
  ASSERT_TRUE(finish([&] { return screen_->deviceLimitDialog() == nullptr; }));
  // The number is 2 again because one device left and the sign-in that followed bound this one.
  // The next check shows that the selected device is the one that went.
  EXPECT_EQ(accounts_.boundDevices("full@example.com").size(), 2);
  EXPECT_FALSE(accounts_.boundDevices("full@example.com").contains("old-pc"));
  EXPECT_EQ(navigations_, QStringList{"go /"});
  EXPECT_EQ(eventPolls_, 1);
  EXPECT_EQ(runtimeRefreshes_, 1);
}

TEST_F(DeviceLimitTest, FailuresStayInTheDialog) {
  // A QPointer becomes null when the dialog is destroyed, so the test can notice a dialog that
  // closed although it should have stayed.
  QPointer<DeviceLimitExceededDialogModel> d = &dialog();
  d->select(1);
  // A wrong password: the backend's text.
  wait(d->_unbindWithPassword("wrong"));
  // The dialog remains usable after a refusal, with the second device still selected for the next
  // attempts.
  EXPECT_EQ(d->errorText(), "邮箱或密码错误");
  EXPECT_FALSE(d->busy());

  // Unbound, but the account is still full when signing in again.
  backend_.on("POST", ApiEndpoints::authUnbindDeviceAtLogin,
              ScriptedReply::json({{"success", true}}));
  // The scripted reply reports success, but the accounts double is not touched and still has both
  // devices. The sign-in that follows therefore runs into the limit again.
  d->unbind();
  d->answerPasswordPrompt(true, "secret-1");
  ASSERT_TRUE(finish([&] { return !d->busy(); }));
  ASSERT_TRUE(d);
  EXPECT_EQ(d->errorText(), "仍达设备上限，请重试或再解绑一台");

  // A refusal without text of its own: the client's text for the status.
  backend_.on("POST", ApiEndpoints::authUnbindDeviceAtLogin,
              ScriptedReply::json(400, Json::object()));
  wait(d->_unbindWithPassword("secret-1"));
  // The reply has no message, so the text is built from the status code.
  EXPECT_EQ(d->errorText(), "请求失败（HTTP 400），请稍后重试");
  EXPECT_TRUE(navigations_.isEmpty());

  // "取消" closes it and leaves the login screen as it was.
  d->cancel();
  EXPECT_EQ(screen_->deviceLimitDialog(), nullptr);
  EXPECT_EQ(screen_->email(), "full@example.com ");
  EXPECT_EQ(screen_->password(), "secret-1");
}

TEST_F(LoginScreenTest, ADeviceLimitWithoutDetailsStillOpensTheDialog) {
  // The reply holds the code and nothing else. The code alone must open the dialog, with a count
  // of 0 and an empty device list.
  backend_.on("POST", ApiEndpoints::authLogin,
              ScriptedReply::json(403, {{"code", "DEVICE_LIMIT_EXCEEDED"}}));
  auto screen = open<LoginScreenModel>();
  screen->setEmail("a@example.com");
  screen->setPassword("secret-1");
  wait(screen->_onLogin());
  ASSERT_NE(screen->deviceLimitDialog(), nullptr);
  EXPECT_EQ(screen->deviceLimitDialog()->deviceCount(), 0);
  EXPECT_TRUE(screen->deviceLimitDialog()->devices().empty());
}

TEST_F(DeviceLimitTest, ClosingTheLoginScreenWhileUnbindingTouchesNothing) {
  // The answer comes (in real time) after the screen is gone.
  backend_.on("POST", ApiEndpoints::authUnbindDeviceAtLogin,
              ScriptedReply::json({{"success", true}}).delayed(150));
  dialog().select(0);
  dialog().answerPasswordPrompt(true, "secret-1");  // no prompt open: ignored
  EXPECT_FALSE(dialog().busy());
  dialog().unbind();
  dialog().answerPasswordPrompt(true, "secret-1");
  ASSERT_TRUE(dialog().busy());
  // Waits until the request has arrived at the backend, so that the screen is closed while the
  // answer is still on its way. Closing it earlier might mean that nothing was ever sent.
  ASSERT_TRUE(
      spinUntil([&] { return backend_.requestCount(ApiEndpoints::authUnbindDeviceAtLogin) == 1; }));
  screen_.reset();
  // The condition never holds, so the loop runs for the full 500, well past the delay of 150. A
  // late answer gets its chance to do harm.
  spinUntil([] { return false; }, 500);
  EXPECT_TRUE(navigations_.isEmpty());
  // The one sign-in counted is that of SetUp.
  EXPECT_EQ(backend_.requestCount(ApiEndpoints::authLogin), 1) << "no sign-in after the close";
}

// --- Registration -----------------------------------------------------------------------------

TEST_F(RegisterScreenTest, ChecksInOrderBeforeTheSliderOpens) {
  struct Case {
    const char* email;
    QString password;
    QString confirmation;
    bool consent;
    const char* error;  // empty: the slider check opens
  };
  // The lengths lie on both sides of each limit: 7 and 21 are refused, 8 and 20 pass.
  const QString p7 = "abcdefg", p8 = "abcdefgh", p20 = QString(20, 'x'), p21 = QString(21, 'x');
  // The rows follow the order of the checks, and the early ones have several faults at once. The
  // second row lacks the consent as well as the password, yet the password is what gets reported.
  const Case cases[] = {
      {" ", "", "", false, "请输入邮箱"},
      {"a@example.com", "", "", false, "请输入密码"},
      {"a@example.com", p7, p7, true, "密码长度需在 8-20 位之间"},
      {"a@example.com", p21, p21, true, "密码长度需在 8-20 位之间"},
      {"a@example.com", p8, "abcdefgX", true, "两次密码不一致"},
      {"a@example.com", p8, p8, false, "请先同意隐私协议与服务条款"},
      {"a@example.com", p8, p8, true, ""},
      {"a@example.com", p20, p20, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.email << " " << c.password.size() << " " << c.error);
    auto screen = open<RegisterScreenModel>();
    screen->setEmail(c.email);
    screen->setPassword(c.password);
    screen->setConfirmation(c.confirmation);
    screen->setConsent(c.consent);
    screen->_onSubmit();
    EXPECT_EQ(screen->errorText(), c.error);
    // The slider opens exactly when there is no error, so a refused form can never get as far as
    // the slider.
    EXPECT_EQ(screen->captcha() != nullptr, QString(c.error).isEmpty());
    EXPECT_EQ(screen->password(), c.password);
  }
  EXPECT_EQ(backend_.requestCount(), 0);
}

class RegisterFlowTest : public AuthScreensFixture {
 protected:
  // Fills in a valid form and submits it, which leaves the slider open and nothing sent. Tests
  // that need a refusal change the backend after this.
  void SetUp() override {
    AuthScreensFixture::SetUp();
    screen_ = open<RegisterScreenModel>();
    screen_->setEmail("fresh@example.com");
    screen_->setPassword("secret-123");
    screen_->setConfirmation("secret-123");
    screen_->setConsent(true);
    screen_->_onSubmit();
    ASSERT_NE(screen_->captcha(), nullptr);
  }
  std::unique_ptr<RegisterScreenModel> screen_;
};

TEST_F(RegisterFlowTest, TheSliderPassesAt085OnceAndRegistersOnce) {
  // Passing the slider closes it, and the object may be destroyed with it. The QPointer lets the
  // test ask whether it still exists before touching it again.
  QPointer<CaptchaScreenModel> captcha = screen_->captcha();
  // Just below the limit: the slider is not passed and stays open.
  captcha->setPosition(0.84);
  EXPECT_FALSE(captcha->verified());
  EXPECT_EQ(screen_->captcha(), captcha.data());
  // The refresh button starts over.
  captcha->refresh();
  EXPECT_EQ(captcha->position(), 0.0);
  captcha->setPosition(0.85);
  EXPECT_TRUE(captcha->verified());
  EXPECT_EQ(screen_->captcha(), nullptr) << "closed by the success action";
  if (captcha) captcha->setPosition(1.0);  // further movement does nothing more
  // Registration starts with the slider's success, without another tap on the form.
  EXPECT_TRUE(screen_->busy());
  ASSERT_TRUE(finish([&] { return !screen_->busy(); }));
  // The extra movement to 1.0 must not have started a second registration.
  EXPECT_EQ(backend_.requestCount(ApiEndpoints::authRegister), 1);
  EXPECT_EQ(navigations_, QStringList{"go /"});
  EXPECT_EQ(eventPolls_, 1);
  EXPECT_EQ(runtimeRefreshes_, 1);
}

TEST_F(RegisterFlowTest, CancellingTheSliderSendsNothing) {
  screen_->captcha()->cancel();
  EXPECT_EQ(screen_->captcha(), nullptr);
  // Gives the event loop some time, so that a request started by mistake would reach the backend
  // before the count is read.
  spinUntil([] { return false; }, 50);
  EXPECT_EQ(backend_.requestCount(), 0);
  EXPECT_FALSE(screen_->busy());
}

TEST_F(RegisterFlowTest, RefusalsShowTheirTextAndKeepWhatWasTyped) {
  struct Case {
    const char* what;
    std::optional<ScriptedReply> reply;  // none: the accounts double (already registered)
    const char* error;
  };
  // The address is taken only now, after SetUp has filled in the form with it.
  accounts_.addAccount("fresh@example.com", "other", "X");
  // The row without a scripted reply has to stay first. It relies on the answer of the accounts
  // double, and the replies the later rows install for the same path would take its place.
  const Case cases[] = {
      {"taken", std::nullopt, "该邮箱已注册"},
      {"garbage", ScriptedReply::text(200, "not json"), "注册失败"},
      {"no answer", ScriptedReply::silence(), "网络连接失败，请检查网络或稍后重试"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.reply) backend_.on("POST", ApiEndpoints::authRegister, *c.reply);
    // The same screen is used for all rows, so each round also shows that a refused registration
    // can be submitted again, with a new slider.
    screen_->_onSubmit();
    ASSERT_NE(screen_->captcha(), nullptr);
    screen_->captcha()->setPosition(0.9);
    // A row without a scripted reply must not be asked for its never flag, so the optional is
    // tested first.
    ASSERT_TRUE(finish([&] { return !screen_->busy(); }, c.reply && c.reply->never));
    EXPECT_EQ(screen_->errorText(), c.error);
    EXPECT_EQ(screen_->email(), "fresh@example.com");
    EXPECT_EQ(screen_->password(), "secret-123");
    EXPECT_EQ(screen_->confirmation(), "secret-123");
  }
  EXPECT_TRUE(navigations_.isEmpty());
}

// --- Password reset ---------------------------------------------------------------------------

TEST_F(ForgotPasswordScreenTest, SendCodeChecksTheAddressFirst) {
  // The last two rows each lack one part of a valid address: "alice@mail" has no dot in the
  // domain, and "alice.mail.com" has no "@".
  const std::pair<const char*, const char*> cases[] = {{"", "请输入邮箱"},
                                                       {"  ", "请输入邮箱"},
                                                       {"alice", "邮箱格式不正确"},
                                                       {"alice@mail", "邮箱格式不正确"},
                                                       {"alice.mail.com", "邮箱格式不正确"}};
  auto screen = open<ForgotPasswordScreenModel>();
  for (const auto& [email, error] : cases) {
    screen->setEmail(email);
    wait(screen->_sendCode());
    EXPECT_EQ(screen->errorText(), error) << email;
  }
  EXPECT_EQ(backend_.requestCount(), 0);
}

TEST_F(ForgotPasswordScreenTest, TheSendButtonCoolsDownForSixtySeconds) {
  backend_.on("POST", ApiEndpoints::authForgotPasswordSendCode,
              ScriptedReply::json({{"message", "验证码已发送至邮箱"}}));
  auto screen = open<ForgotPasswordScreenModel>();
  // The client's services may have timers of their own, so the later checks compare with this
  // number and not with zero.
  const int timersBefore = clock_->activeTimerCount();
  screen->setEmail(" alice@example.com ");
  EXPECT_EQ(screen->sendButtonText(), "发送验证码");
  screen->sendCode();
  EXPECT_TRUE(screen->sending());
  // The button is blocked twice in a row: first while the request is under way, then by the
  // cool-down.
  EXPECT_FALSE(screen->canSend());
  ASSERT_TRUE(finish([&] { return !screen->sending(); }));
  EXPECT_EQ(screen->errorText(), "");
  // The address is sent without the blanks that were typed around it.
  EXPECT_EQ(backend_.requests().back().json()["email"], "alice@example.com");
  EXPECT_EQ(toasts_, QStringList{"验证码已发送至邮箱"});
  // The cool-down starts when the answer has arrived, and the clock has not moved since, so it
  // shows the full 60.
  EXPECT_EQ(screen->sendButtonText(), "60s");
  EXPECT_FALSE(screen->canSend());

  wait(screen->_sendCode());  // cannot be tapped during the cool-down
  EXPECT_EQ(backend_.requestCount(), 1);

  // The label counts whole seconds on the manual clock: after 1000 it shows 59s, after another
  // 58000 it shows 1s, and the last 1000 brings the normal text back.
  clock_->advance(1000);
  EXPECT_EQ(screen->sendButtonText(), "59s");
  clock_->advance(58000);
  EXPECT_EQ(screen->sendButtonText(), "1s");
  clock_->advance(1000);
  EXPECT_EQ(screen->sendButtonText(), "发送验证码");
  EXPECT_TRUE(screen->canSend());
  EXPECT_EQ(clock_->activeTimerCount(), timersBefore) << "the timer stops at 0";
  // More time must not take the counter below 0.
  clock_->advance(5000);
  EXPECT_EQ(screen->coolDown(), 0);

  // A second send starts a fresh cool-down, with the standard text when the backend gives none.
  backend_.on("POST", ApiEndpoints::authForgotPasswordSendCode,
              ScriptedReply::json(Json::object()));
  // The cool-down has run out, so this send is accepted and the count starts at 60 again.
  screen->sendCode();
  ASSERT_TRUE(finish([&] { return !screen->sending(); }));
  EXPECT_EQ(toasts_.last(), "验证码已发送");
  EXPECT_EQ(screen->sendButtonText(), "60s");

  // Closing the screen stops its timer.
  const int running = clock_->activeTimerCount();
  screen.reset();
  // Exactly one timer goes with the screen; one left behind would go on firing for a model that no
  // longer exists.
  EXPECT_EQ(clock_->activeTimerCount(), running - 1);
}

TEST_F(ForgotPasswordScreenTest, ARefusedSendShowsItsTextAndDoesNotCoolDown) {
  struct Case {
    ScriptedReply reply;
    const char* error;
  };
  // One refusal comes from the backend with its own text, the other is the client's text after the
  // time-outs. Neither may start the cool-down, so that the person can try again at once.
  const Case cases[] = {
      {ScriptedReply::json(429, {{"message", "发送过于频繁"}}), "发送过于频繁"},
      {ScriptedReply::silence(), "网络连接失败，请检查网络或稍后重试"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    backend_.on("POST", ApiEndpoints::authForgotPasswordSendCode, c.reply);
    auto screen = open<ForgotPasswordScreenModel>();
    screen->setEmail("alice@example.com");
    screen->sendCode();
    ASSERT_TRUE(finish([&] { return !screen->sending(); }, c.reply.never));
    EXPECT_EQ(screen->errorText(), c.error);
    EXPECT_EQ(screen->coolDown(), 0);
    EXPECT_TRUE(screen->canSend());
  }
  // A toast is kept for success; these failures appear as error text only.
  EXPECT_TRUE(toasts_.isEmpty());
}

TEST_F(ForgotPasswordScreenTest, ResetChecksInOrderThenResets) {
  struct Case {
    const char* email;
    const char* code;
    const char* password;
    const char* confirmation;
    const char* error;
  };
  // Each row passes the checks before the one it fails. The code must have exactly 6 digits, so
  // both 5 and 7 are refused.
  const Case cases[] = {
      {"", "123456", "secret-12", "secret-12", "请输入邮箱"},
      {"a@example.com", "12345", "secret-12", "secret-12", "请输入 6 位验证码"},
      {"a@example.com", "1234567", "secret-12", "secret-12", "请输入 6 位验证码"},
      {"a@example.com", "123456", "short", "short", "密码长度需在 8-20 位之间"},
      {"a@example.com", "123456", "secret-12", "secret-13", "两次密码不一致"},
  };
  auto screen = open<ForgotPasswordScreenModel>();
  for (const Case& c : cases) {
    screen->setEmail(c.email);
    screen->setCode(c.code);
    screen->setNewPassword(c.password);
    screen->setConfirmation(c.confirmation);
    wait(screen->_submit());
    EXPECT_EQ(screen->errorText(), c.error);
  }
  EXPECT_EQ(backend_.requestCount(), 0);

  // The replies are used in this order, one for each request: a refusal with a text, one without,
  // then success. A request too many would use up a reply and shift the texts expected below.
  backend_.onSequence(
      "POST", ApiEndpoints::authForgotPasswordVerifyAndReset,
      {ScriptedReply::json(400, {{"message", "验证码错误"}}),
       ScriptedReply::json(400, Json::object()), ScriptedReply::json({{"success", true}})});
  // The last row left a valid form except for the confirmation, so this one change makes it ready
  // to send.
  screen->setConfirmation("secret-12");
  for (const char* error : {"验证码错误", "请求失败（HTTP 400），请稍后重试"}) {
    screen->submit();
    screen->submit();  // ignored while submitting
    ASSERT_TRUE(finish([&] { return !screen->submitting(); }));
    EXPECT_EQ(screen->errorText(), error);
    EXPECT_EQ(screen->newPassword(), "secret-12");
  }
  // Four calls of submit() made two requests, as the second call of each round was ignored.
  EXPECT_EQ(backend_.requestCount(), 2);
  screen->submit();
  ASSERT_TRUE(finish([&] { return !screen->submitting(); }));
  // The last request is the successful one; it must carry the code and the new password as they
  // were typed.
  const Json body = backend_.requests().back().json();
  EXPECT_EQ(body["code"], "123456");
  EXPECT_EQ(body["newPassword"], "secret-12");
  EXPECT_EQ(toasts_, QStringList{"密码已重置"});
  // A reset does not sign the person in: it leads back to the login screen.
  EXPECT_EQ(navigations_, QStringList{"go /login"});
}

}  // namespace
}  // namespace corvane::test
