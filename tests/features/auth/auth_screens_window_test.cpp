// The sign-in screens in the real window: the routes load them and they reach the services.
#include <QKeyEvent>

#include "auth_screens_fixture.h"
#include "core/api/api_endpoints.h"

namespace corvane::test {
namespace {

using namespace Qt::StringLiterals;

// Drives the real QML window with synthetic input and checks the outcome in the router and in the
// backend double's recorded requests. Tests look items up by object name, act on the one that is
// visible, and spin the event loop until the next screen shows, since routes and replies arrive
// later. Keys and mouse moves are sent to the window rather than to an item, so Qt's own focus and
// hit handling decide who receives them. A screen has to be waited for before its items are used.
class AuthScreensWindowTest : public AuthScreensFixture {
 protected:
  // Several screens can hold items with the same object name, so the first one actually showing
  // wins. Null means that none is showing, which tests also use to check that a screen or an error
  // has gone.
  QQuickItem* visible(const QString& objectName) {
    for (QQuickItem* item : findAll(objectName)) {
      if (item->isVisible()) return item;
    }
    return nullptr;
  }
  // Types into the field named `field` of the screen on top, as a person does.
  void type(const QString& field, const QString& text) {
    // value(0) gives null for an empty list, so a missing input ends in the assertion below and
    // not in an out-of-range access. That assertion leaves only this helper; the calling test runs
    // on.
    QQuickItem* input = findAll("input", visible(field)).value(0);
    ASSERT_NE(input, nullptr) << field.toStdString();
    input->forceActiveFocus();
    for (QChar c : text) {
      for (QEvent::Type t : {QEvent::KeyPress, QEvent::KeyRelease}) {
        // The key code is 0 and the character travels as the event's text, so characters without a
        // key of their own, such as the full-width colon, can be typed too.
        QKeyEvent e(t, 0, Qt::NoModifier, QString(c));
        QCoreApplication::sendEvent(window_->window(), &e);
      }
    }
  }
  // A press at the item's left edge, a move across it and a release at its right edge.
  static void dragAcross(QQuickItem* item) {
    QQuickWindow* window = item->window();
    const qreal y = item->height() / 2;
    // The positions stay two pixels inside the item, and the stop at a third of the width makes
    // the drag a movement in steps instead of one jump.
    const QList<std::pair<QEvent::Type, qreal>> steps = {
        {QEvent::MouseButtonPress, 2},
        {QEvent::MouseMove, item->width() / 3},
        {QEvent::MouseMove, item->width() - 2},
        {QEvent::MouseButtonRelease, item->width() - 2}};
    for (const auto& [type, x] : steps) {
      const QPointF at = item->mapToScene(QPointF(x, y));
      QMouseEvent e(type, at, at, window->mapToGlobal(at), Qt::LeftButton,
                    type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, {});
      QCoreApplication::sendEvent(window, &e);
    }
  }
  // Esc to the item with the focus.
  void escape() {
    for (QEvent::Type t : {QEvent::KeyPress, QEvent::KeyRelease}) {
      QKeyEvent e(t, Qt::Key_Escape, Qt::NoModifier);
      QCoreApplication::sendEvent(window_->window(), &e);
    }
  }
};

TEST_F(AuthScreensWindowTest, ANewUserSignsUpThroughTheSliderCheck) {
  ASSERT_NE(showWindow(), nullptr);
  ASSERT_TRUE(spinUntil([&] { return visible("loginScreen") != nullptr; }));
  click(visible("registerLink"));
  ASSERT_TRUE(spinUntil([&] { return visible("registerScreen") != nullptr; }));
  type("emailField", "fresh@example.com");
  type("passwordField", u"Pass：word1"_qs);  // the full-width colon becomes ":"
  // Typed with the plain colon, so the two fields agree only once the full-width one has been
  // converted.
  type("confirmationField", "Pass:word1");
  click(visible("consentBox"));
  QQuickItem* registerButton = visible("registerButton");
  // Focus is set explicitly so that the check after Esc has a known item to compare with.
  registerButton->forceActiveFocus();
  click(registerButton);
  ASSERT_TRUE(spinUntil([&] { return visible("captchaScreen") != nullptr; }));
  // Esc leaves the check; nothing is sent, and the keyboard is back on the button.
  escape();
  ASSERT_TRUE(spinUntil([&] { return visible("captchaScreen") == nullptr; }));
  EXPECT_EQ(backend_.requestCount(ApiEndpoints::authRegister), 0);
  EXPECT_EQ(window_->window()->activeFocusItem(), registerButton);

  click(visible("registerButton"));
  ASSERT_TRUE(spinUntil([&] { return visible("captchaSlider") != nullptr; }));
  dragAcross(visible("captchaSlider"));
  EXPECT_TRUE(spinUntil([&] { return router().location() == "/"; }));
  // Exactly one request must exist before the loop below, which would otherwise check nothing and
  // still pass.
  ASSERT_EQ(backend_.requestCount(ApiEndpoints::authRegister), 1);
  for (const RecordedRequest& r : backend_.requests()) {
    if (r.path == ApiEndpoints::authRegister) EXPECT_EQ(r.json()["password"], "Pass:word1");
  }
}

TEST_F(AuthScreensWindowTest, SignedOutTheWindowSignsInThroughTheLoginScreen) {
  accounts_.addAccount("a@example.com", "secret-123", "A");
  ASSERT_NE(showWindow(), nullptr);
  ASSERT_TRUE(spinUntil([&] { return visible("loginScreen") != nullptr; }));
  EXPECT_EQ(router().location(), "/login");

  // An empty form is refused in place.
  click(visible("loginButton"));
  ASSERT_TRUE(spinUntil([&] { return visible("errorText") != nullptr; }));
  EXPECT_EQ(visible("errorText")->property("text").toString(), "请输入邮箱");

  type("emailField", "a@example.com");
  type("passwordField", "secret-123");
  EXPECT_EQ(visible("errorText"), nullptr) << "editing the e-mail clears the error";
  click(visible("loginButton"));
  EXPECT_TRUE(spinUntil([&] { return router().location() == "/"; }));
  // The click on the empty form would have counted here too, so one request also shows that the
  // refusal never reached the backend.
  EXPECT_EQ(backend_.requestCount(ApiEndpoints::authLogin), 1);
}

TEST_F(AuthScreensWindowTest, LinksLeadToRegistrationAndReset) {
  ASSERT_NE(showWindow(), nullptr);
  ASSERT_TRUE(spinUntil([&] { return visible("loginScreen") != nullptr; }));
  click(visible("registerLink"));
  ASSERT_TRUE(spinUntil([&] { return visible("registerScreen") != nullptr; }));
  EXPECT_EQ(router().location(), "/register");
  click(visible("backButton"));
  // The reset link is looked up on the login screen, so the way back has to finish first.
  ASSERT_TRUE(spinUntil([&] { return visible("loginScreen") != nullptr; }));
  click(visible("forgotPasswordLink"));
  ASSERT_TRUE(spinUntil([&] { return visible("forgotPasswordScreen") != nullptr; }));
  EXPECT_EQ(router().location(), "/forgot-password");
  EXPECT_EQ(visible("sendCodeButton")->property("text").toString(), "发送验证码");
}

}  // namespace
}  // namespace corvane::test
