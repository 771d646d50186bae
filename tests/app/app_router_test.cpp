// The route table and its guard, the pay route's payload, the top toasts and the tray menu.
#include <gtest/gtest.h>

#include "app/app_routes.h"
#include "app/main_shell.h"
#include "app/tray_menu.h"
#include "app_root_fixture.h"
#include "core/utils/top_notice.h"

using namespace corvane;
using namespace corvane::test;

namespace {

// Tests that need the app's own guard, the launch flag or a signed-in user run on this fixture and
// move through go(), which waits for the guard before it reads the location. The redirect limit,
// the tab stacks, the layout numbers, the toasts and the tray menu need no app context: plain
// TESTs further down drive them with a guard lambda, a ManualClock or literal values.
class AppRouterTest : public AppRootFixture {};

// Every route, signed out and signed in: where the guard lets the user end.
TEST_F(AppRouterTest, GuardKeepsSignedOutUsersOnPublicPagesAndSignedInOffSignIn) {
  // Signed out has to come first: signIn() persists a session and nothing in the loop removes it,
  // so the second pass reuses the same router with the session in place.
  for (bool signedIn : {false, true}) {
    if (signedIn) signIn();
    for (const AppRoute& r : appRoutes()) {
      const QString path = r.path.toString();
      // These two do not end on their own path: the splash leads on to login or home, and pay
      // without a payload falls back to the subscribe screen. Their own tests follow.
      if (path == kSplashPath || path == kPayPath) continue;
      QString expected = path;
      // Signed out, "/security" is expected to end at "/login" while "/terms" stays; signed in,
      // both stay and a sign-in page turns into "/".
      if (!signedIn && !isSignInPage(path) && !_isPublicPage(path)) expected = "/login";
      if (signedIn && isSignInPage(path)) expected = "/";
      EXPECT_EQ(go(path), expected) << (signedIn ? "signed in: " : "signed out: ")
                                    << path.toStdString();
    }
  }
}

TEST_F(AppRouterTest, PublicPagesAreExactlyTheFourReadingPages) {
  QStringList open;
  for (const AppRoute& r : appRoutes()) {
    if (_isPublicPage(r.path)) open << r.path.toString();
  }
  // The comparison covers order as well, so moving one of these routes past another in the table
  // fails here too.
  EXPECT_EQ(open, (QStringList{"/terms", "/privacy", "/about", "/contact"}));
}

TEST_F(AppRouterTest, SplashSendsSignedOutUsersToLoginAndClearsTheAutoConnectFlag) {
  // The flag is set before start() so that the splash finds it there and has something to clear.
  context_->launchAtStartup().initializeLaunchAtStartupContext({"--auto-connect-on-launch"});
  wait(router().start(QStringLiteral("/")));
  EXPECT_EQ(router().location(), "/login");
  EXPECT_FALSE(context_->launchAtStartup().shouldAutoConnectOnStartupLaunch())
      << "signing in later must not start a connection";
}

TEST_F(AppRouterTest, SplashRestoresASignedInUserToHome) {
  signIn();
  context_->launchAtStartup().initializeLaunchAtStartupContext({"--auto-connect-on-launch"});
  wait(router().start());
  EXPECT_EQ(router().location(), "/");
  EXPECT_EQ(router().currentTab(), 0);
  // With a session the flag has to outlive the splash, unlike in the signed-out start above.
  EXPECT_TRUE(context_->launchAtStartup().shouldAutoConnectOnStartupLaunch());
}

TEST_F(AppRouterTest, SubscribeTakesItsSceneFromTheQuery) {
  signIn();
  // The location keeps its query, while the route is matched by the bare path and the scene
  // reaches the page as an argument.
  EXPECT_EQ(go("/subscribe?scene=renew"), "/subscribe?scene=renew");
  const RoutedPage* top = router().pages()->top();
  ASSERT_NE(top, nullptr);
  EXPECT_EQ(top->route->path, kSubscribePath);
  EXPECT_EQ(top->arguments.value("scene").toString(), "renew");
  go("/subscribe");
  // isValid() tells an absent scene from an empty one; toString() would give "" for both.
  EXPECT_FALSE(router().pages()->top()->arguments.value("scene").isValid()) << "absent: none";
}

TEST_F(AppRouterTest, PayRouteWithoutASessionShowsTheSubscribeScreen) {
  signIn();
  struct Case {
    const char* name;
    QVariant payload;
  };
  // The payload is an untyped QVariant, so each case breaks it one level deeper: nothing, no map,
  // no session key, a session that is a number, a session map lacking its id.
  const Case cases[] = {
      {"no payload", QVariant()},
      {"not a map", QVariant(QStringLiteral("session"))},
      {"no session", QVariantMap{{"planName", "月付"}}},
      {"session of the wrong type", QVariantMap{{"session", 42}}},
      {"session without an id", QVariantMap{{"session", QVariantMap{{"payUrl", "x"}}}}},
  };
  for (const Case& c : cases) {
    go("/subscribe/pay?scene=renew", c.payload);
    // Only "/subscribe" may be on the stack, with no pay page above it, and the scene given to the
    // pay route has to carry over to it.
    EXPECT_EQ(router().pages()->paths(), QStringList{"/subscribe"}) << c.name;
    EXPECT_EQ(router().pages()->top()->arguments.value("scene").toString(), "renew") << c.name;
  }
}

TEST_F(AppRouterTest, PayRouteReadsItsPayloadWithFallbacks) {
  signIn();
  PaymentSession session;
  session.id = "order-7";
  session.payUrl = "http://127.0.0.1/pay/order-7";
  // The values probe one fallback each: an empty planName gives the default title, the integer 30
  // reads as 30.0, and the text "yes" counts as false. prePayExpiresAt is left out on purpose to
  // test an absent key.
  go("/subscribe/pay", QVariantMap{{"session", QVariant::fromValue(session)},
                                   {"planName", ""},
                                   {"amountExpected", 30},
                                   {"prePayHadActive", "yes"},
                                   {"planIdSnapshot", ""}});
  EXPECT_EQ(router().pages()->paths(), (QStringList{"/subscribe", "/subscribe/pay"}))
      << "the pay screen lies above the subscribe screen";
  const QVariantMap args = router().pages()->top()->arguments;
  // The session goes in as a PaymentSession and is read back from the arguments as a map.
  EXPECT_EQ(args.value("session").toMap().value("id").toString(), "order-7");
  EXPECT_EQ(args.value("planName").toString(), "套餐");
  EXPECT_DOUBLE_EQ(args.value("amountExpected").toDouble(), 30.0) << "an integer is a number";
  EXPECT_FALSE(args.value("prePayHadActive").toBool()) << "a string is not a boolean";
  EXPECT_FALSE(args.value("prePayExpiresAt").isValid());
  EXPECT_FALSE(args.value("planIdSnapshot").isValid()) << "empty: none";
}

TEST_F(AppRouterTest, PayRouteSignedOutLeadsToLogin) {
  PaymentSession session;
  session.id = "order-7";
  // The session here is a usable one, so it is the guard and not the payload check that turns the
  // user away.
  EXPECT_EQ(go("/subscribe/pay", QVariantMap{{"session", QVariant::fromValue(session)}}),
            "/login");
}

TEST(AppRouterRedirects, AtMostFiveChainedRedirects) {
  // A chain of `redirects` hops: /hop0 → /hop1 → … → /about, a real page.
  auto guardOf = [](int redirects) {
    // A guard answers with the next location, or with nullopt to accept the one it was given. The
    // path is taken by value, so the coroutine keeps its own copy.
    return [redirects](QString path) -> QCoro::Task<std::optional<QString>> {
      if (path == "/about") co_return std::nullopt;
      // mid(4) drops "/hop" and leaves the number. With redirects = 5, /hop0 to /hop4 take four
      // redirects and n = 4 gives 5 < 5, false, so the fifth leads to /about.
      const int n = path.mid(4).toInt();
      co_return n + 1 < redirects ? QStringLiteral("/hop%1").arg(n + 1) : QStringLiteral("/about");
    };
  };
  {
    AppRouter router(guardOf(5));
    EXPECT_TRUE(wait(router.go("/hop0"))) << "five redirects are allowed";
    EXPECT_EQ(router.location(), "/about");
  }
  {
    AppRouter router(guardOf(6));
    EXPECT_FALSE(wait(router.go("/hop0"))) << "the sixth is refused";
    // A refused navigation leaves the location as it was, which is empty for a new router.
    EXPECT_EQ(router.location(), "");
  }
}

TEST(AppRouterStacks, TabStacksSurviveTabSwitchesAndBackPopsTheTab) {
  AppRouter router([](QString) -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; });
  wait(router.go("/profile/devices"));
  // Going straight to a nested page also puts its parent below it, which is what the last pop()
  // returns to.
  EXPECT_EQ(router.branch(4)->paths(), (QStringList{"/profile", "/profile/devices"}));
  router.goBranch(1);
  EXPECT_EQ(router.location(), "/servers");
  router.goBranch(4);
  EXPECT_EQ(router.location(), "/profile/devices") << "the tab's stack as it was left";
  wait(router.push("/subscribe"));
  EXPECT_EQ(router.pages()->count(), 2) << "the member centre opens above the shell";
  // The first pop() takes the page above the shell; with only the shell left, the next one pops
  // inside the current tab.
  router.pop();
  EXPECT_EQ(router.location(), "/profile/devices");
  router.pop();
  EXPECT_EQ(router.location(), "/profile");
}

TEST(MainShellLayout, CompactBreakpointAndContentColumn) {
  EXPECT_TRUE(MainShell::isCompact(449));
  EXPECT_FALSE(MainShell::isCompact(450));
  struct Case {
    qreal available, column;
  };
  // At 380 the column stays 400, wider than the space; 420 and 900 are used in full; from 901 on
  // it drops to 448.
  for (const Case c : {Case{380, 400}, Case{420, 420}, Case{900, 900}, Case{901, 448},
                       Case{1400, 448}}) {
    EXPECT_EQ(MainShell::contentColumnWidth(c.available), c.column) << c.available;
  }
}

TEST(TopToasts, EachToastLivesItsOwn2500ms) {
  ManualClock clock;
  TopNotices toasts(clock);
  toasts.showTopSnackBar("已保存");
  // The first toast starts at 0 and the second at 1000, so they have to go at 2500 and 3500: both
  // are there at 2499, one at 2500 and at 3499, none at 3500.
  clock.advance(1000);
  toasts.showWeakNetworkSnackBar();
  EXPECT_EQ(toasts.count(), 2);
  EXPECT_EQ(toasts.messageAt(0), "网络较弱或请求超时，请检查网络后重试") << "newest on top";
  clock.advance(1499);
  EXPECT_EQ(toasts.count(), 2);
  clock.advance(1);
  ASSERT_EQ(toasts.count(), 1) << "the first went at its own 2500 ms";
  EXPECT_EQ(toasts.messageAt(0), "网络较弱或请求超时，请检查网络后重试");
  clock.advance(999);
  EXPECT_EQ(toasts.count(), 1);
  clock.advance(1);
  EXPECT_EQ(toasts.count(), 0);
  toasts.showWeakNetworkSnackBar("线路繁忙");
  EXPECT_EQ(toasts.messageAt(0), "线路繁忙");
}

TEST(TopToasts, TimeoutOrWeakNetworkReadsTheLowerCasedMessage) {
  struct Case {
    QString message;
    bool weak;
  };
  const Case cases[] = {
      {QString(), false},
      {"", false},
      {"请求超时", true},
      {"Request TIMEOUT", true},
      {"CONNECTION refused", true},
      {"网络不可用", true},
      {"连接失败", true},
      {"密码错误", false},
      {"HTTP 500", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isTimeoutOrWeakNetwork(c.message), c.weak) << c.message.toStdString();
  }
}

// Flattens the menu to "key=label" strings with "-" for separators, so one list comparison checks
// keys, labels and order and a failure prints readably.
QStringList labels(const std::vector<TrayMenuItem>& items) {
  QStringList out;
  for (const TrayMenuItem& i : items) out << (i.isSeparator() ? "-" : i.key + "=" + i.label);
  return out;
}

TEST(TrayMenu, ItemsAndLabelsPerConnectionState) {
  struct Case {
    const char* name;
    TrayConnectionView view;
    bool signedIn;
    QString status, toggle, member;
  };
  // The padded names and messages are expected back trimmed, and a name of spaces counts as no
  // name. While connecting, the toggle already offers to disconnect.
  const Case cases[] = {
      {"connected with a node", {true, false, "  香港 01 ", "", ""}, true, "已连接 · 香港 01",
       "断开 VPN", "开通/续费会员"},
      {"connected without a name", {true, false, "  ", "", ""}, true, "已连接", "断开 VPN",
       "开通/续费会员"},
      {"connecting with a notice", {false, true, "", " 正在检测线路 ", ""}, true,
       "正在检测线路", "断开 VPN", "开通/续费会员"},
      {"connecting", {false, true, "", "", ""}, false, "连接中...", "断开 VPN",
       "登录后开通会员"},
      {"after a proxy error", {false, false, "", "", "代理启动失败 "}, false,
       "未连接 · 代理启动失败", "连接 VPN", "登录后开通会员"},
      {"disconnected", {}, false, "未连接", "连接 VPN", "登录后开通会员"},
  };
  for (const Case& c : cases) {
    // The menu has 11 entries in each state, with vpn_toggle at index 5; the shell tests rely on
    // that position.
    EXPECT_EQ(labels(buildTrayMenu(c.view, c.signedIn)),
              (QStringList{"status=" + c.status, "-", "member_center=" + c.member,
                           "change_password=修改密码", "-", "vpn_toggle=" + c.toggle, "-",
                           "show_window=打开窗口", "hide_window=最小化窗口", "-",
                           "exit_app=退出Corvane"}))
        << c.name;
  }
}

}  // namespace
