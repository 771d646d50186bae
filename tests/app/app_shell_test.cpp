// The five-tab shell, the close dialog, the tray's presses and the exit sequence, through the
// real window (offscreen) with items found by objectName, in virtual time.
#include <QAccessible>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QKeyEvent>

#include <gtest/gtest.h>

#include "app_root_fixture.h"
#include "core/services/refresh_notifiers.h"
#include "core/utils/top_notice.h"

using namespace corvane;
using namespace corvane::test;

namespace {

// Drives the app root and the desktop shell together through the real window and checks both sides
// of each action: items found by objectName, and the router, the scripted connection, the fake
// tunnel host and the quit codes behind them. Two kinds of waiting alternate. spinUntil() lets the
// event loop and the scene catch up, while clock_->advance() moves the virtual time that the
// delays under test run on, so limits can be checked to the millisecond. Tests of the close dialog
// first give the desktop shell its window and call initWindowCloseToMinimize().
class AppShellTest : public AppRootFixture {
 protected:
  void SetUp() override {
    AppRootFixture::SetUp();
    // Replaces the events poll with a counter. It has to be set after the base SetUp(), which
    // creates app_.
    app_->setEventsPoll([this] { ++polls_; });
  }

  // Hidden tabs keep their pages in the visual tree, so finding an item by name does not prove
  // that it is shown. This returns the visible one, or null, which lets callers spin on it.
  QQuickItem* visiblePage(const QString& path) {
    for (QQuickItem* p : findAll("page:" + path)) {
      if (p->isVisible()) return p;
    }
    return nullptr;
  }

  // Sends the window manager's close request.
  void pressCloseButton() {
    QCloseEvent e;
    // sendEvent() delivers before it returns, so tests can check closeDialogOpen() on the next
    // line.
    QCoreApplication::sendEvent(window_->window(), &e);
  }

  // What a screen reader sees of an item, and its Press.
  static QAccessibleInterface* accessible(QQuickItem* item) {
    // A null item gives a null interface, so an item that was not found fails an assertion instead
    // of crashing in the query.
    return item ? QAccessible::queryAccessibleInterface(item) : nullptr;
  }
  static bool pressAction(QQuickItem* item) {
    QAccessibleInterface* a = accessible(item);
    // An item without a Press action gives false rather than being clicked some other way, so the
    // callers' ASSERT_TRUE also proves that a screen reader is offered the action.
    if (!a || !a->actionInterface() ||
        !a->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction())) {
      return false;
    }
    a->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    return true;
  }
  // A key typed into the window: it goes to the item with the keyboard focus.
  void key(int k) {
    // Both halves of the keystroke are sent, so a control may react to the press or to the
    // release.
    for (QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease}) {
      QKeyEvent e(type, k, Qt::NoModifier);
      QCoreApplication::sendEvent(window_->window(), &e);
    }
  }

  int polls_ = 0;
};

TEST_F(AppShellTest, TabStacksSurviveTabSwitches) {
  signIn();
  ASSERT_NE(showWindow(), nullptr);
  ASSERT_TRUE(spinUntil([&] { return find("mainShell") != nullptr; }));
  EXPECT_TRUE(spinUntil([&] { return visiblePage("/") != nullptr; }));

  click(find("tab4"));
  ASSERT_TRUE(spinUntil([&] { return visiblePage("/profile") != nullptr; }));
  wait(router().push("/profile/devices"));
  ASSERT_TRUE(spinUntil([&] { return visiblePage("/profile/devices") != nullptr; }));
  // The pointer is kept to compare identity later: a page built anew would have the same
  // objectName but would have lost its state.
  QQuickItem* devices = visiblePage("/profile/devices");

  click(find("tab1"));
  ASSERT_TRUE(spinUntil([&] { return visiblePage("/servers") != nullptr; }));
  // The page left behind is hidden, not removed; its stack stays with tab 4.
  EXPECT_FALSE(devices->isVisible());
  click(find("tab4"));
  ASSERT_TRUE(spinUntil([&] { return visiblePage("/profile/devices") != nullptr; }));
  EXPECT_EQ(visiblePage("/profile/devices"), devices) << "the same page, state kept";
  EXPECT_NE(find("tabLabel4"), nullptr);
  EXPECT_EQ(find("tab4")->property("selected").toBool(), true);
}

TEST_F(AppShellTest, HomeTabTapRaisesTheRefreshAndPollsEvenWhenSelected) {
  signIn();
  ASSERT_NE(showWindow(), nullptr);
  ASSERT_TRUE(spinUntil([&] {
    // Also waits for the fade-in to finish, so the polls are counted from a settled window.
    return visiblePage("/") != nullptr && find("rootLoader")->opacity() == 1.0;
  })) << "the routed content faded in";
  RefreshNotifier& home = context_->refreshNotifiers().homeTabRefreshNotifier();
  ASSERT_EQ(router().currentTab(), 0);
  // (Activating the window polls too.)
  const int pollsBefore = polls_;

  // Tab 0 is already selected, so this tap changes no location, yet it has to raise the refresh
  // and poll.
  click(find("tab0"));
  EXPECT_EQ(home.value(), 1);
  EXPECT_EQ(polls_ - pollsBefore, 1);
  click(find("tab2"));
  EXPECT_EQ(home.value(), 1) << "other tabs raise nothing";
  EXPECT_EQ(polls_ - pollsBefore, 2) << "every tap polls";
  click(find("tab0"));
  EXPECT_EQ(home.value(), 2);
  EXPECT_EQ(router().location(), "/");
}

TEST_F(AppShellTest, CompactLayoutBelow450AndCentredColumnWhenWide) {
  signIn();
  QQuickWindow* w = showWindow();
  ASSERT_NE(w, nullptr);
  ASSERT_TRUE(spinUntil([&] { return find("mainShell") != nullptr; }));
  QQuickItem* shell = find("mainShell");
  QQuickItem* row = find("tabRow");
  EXPECT_FALSE(shell->property("compact").toBool());
  // The window opens 520 wide, above the 450 breakpoint, so the wide margin of 24 applies first.
  EXPECT_EQ(row->property("sideMargin").toInt(), 24);

  // 420 is below 450, so the shell turns compact, and the content column takes the full 420.
  w->resize(420, 900);
  ASSERT_TRUE(spinUntil([&] { return shell->property("compact").toBool(); }));
  EXPECT_EQ(row->property("sideMargin").toInt(), 12);
  EXPECT_EQ(find("shellContent")->width(), 420);

  // 1200 is above the 900 limit, so the column is 448 wide and its left edge lies at (1200 - 448)
  // / 2 = 376.
  w->resize(1200, 900);
  ASSERT_TRUE(spinUntil([&] { return find("shellContent")->width() == 448; }));
  EXPECT_EQ(find("shellContent")->x(), (1200 - 448) / 2) << "centred";
}

TEST_F(AppShellTest, SignedOutStartEndsOnTheLoginScreen) {
  ASSERT_NE(showWindow(), nullptr);
  ASSERT_TRUE(spinUntil([&] { return visiblePage("/login") != nullptr; }));
  EXPECT_TRUE(spinUntil([&] { return !findAll("loginScreen", visiblePage("/login")).isEmpty(); }));
  EXPECT_TRUE(findAll("placeholderPage", visiblePage("/login")).isEmpty());
}

TEST_F(AppShellTest, ToastsShowInTheWindowForTheirOwnTime) {
  signIn();
  ASSERT_NE(showWindow(), nullptr);
  app_->toasts()->showTopSnackBar("已复制");
  ASSERT_TRUE(spinUntil([&] { return find("toast") != nullptr; }));
  // Waiting for the toast to appear moves no virtual time, so its whole 2500 ms are still to run
  // here.
  clock_->advance(2500);
  EXPECT_TRUE(spinUntil([&] { return find("toast") == nullptr; }));
}

TEST_F(AppShellTest, SecondCloseWhileTheDialogIsOpenDoesNothing) {
  signIn();
  ASSERT_NE(showWindow(), nullptr);
  desktop_->setWindow(window_.get());
  // From here on a close request opens the dialog instead of closing the window.
  wait(desktop_->initWindowCloseToMinimize());
  // The spy has to be in place before the first press, or that request would go uncounted.
  QSignalSpy asked(desktop_.get(), &DesktopShell::closeDialogRequested);

  pressCloseButton();
  ASSERT_TRUE(desktop_->closeDialogOpen());
  EXPECT_TRUE(window_->window()->isVisible()) << "the close button no longer closes";
  ASSERT_TRUE(spinUntil([&] { return find("closeDialog")->isVisible(); }));
  pressCloseButton();
  // Two presses, one signal: the second is dropped while the dialog is open.
  EXPECT_EQ(asked.count(), 1) << "one dialog at a time";

  // The answer closes the dialog at once, while the window itself may take a few turns of the
  // event loop to hide, hence the spin below.
  click(find("closeDialogMinimize"));
  EXPECT_FALSE(desktop_->closeDialogOpen());
  EXPECT_TRUE(spinUntil([&] {
    QQuickWindow* w = window_->window();
    return !w->isVisible() || (w->windowStates() & Qt::WindowMinimized);
  })) << "minimised to the tray (or the task bar without one)";
  // Minimising must leave the connection alone.
  EXPECT_EQ(connection_.disconnects, 0);
}

TEST_F(AppShellTest, ExitFromTheDialogStopsTheTunnelBeforeTheProcessEndsOnce) {
  signIn();
  ASSERT_NE(showWindow(), nullptr);
  desktop_->setWindow(window_.get());
  wait(desktop_->initWindowCloseToMinimize());
  // Gives the exit a live connection to take down.
  connection_.set({true, false, "东京", "", ""});

  pressCloseButton();
  ASSERT_TRUE(spinUntil([&] { return find("closeDialog")->isVisible(); }));
  click(find("closeDialogExit"));
  // The scripted disconnect answers at once here, so the exit goes on to the tunnel stop without
  // any virtual time passing.
  ASSERT_TRUE(spinUntil([&] { return host_->count("stopTunnel") == 1; }));
  EXPECT_EQ(connection_.disconnects, 1);
  EXPECT_TRUE(desktop_->shuttingDown());
  // Two more ways to ask for an exit while one is running. Both must return without starting a
  // second sequence.
  desktop_->_doExit();
  wait(desktop_->requestAppExitForUninstall());
  EXPECT_EQ(connection_.disconnects, 1) << "a second exit request has no effect";

  // The shutdown is done 100 ms after the tunnel stop, and the quit callback follows 500 ms later:
  // nothing at 499, code 0 at 500.
  clock_->advance(100);
  ASSERT_TRUE(spinUntil([&] { return desktop_->shutdownDone(); }));
  EXPECT_TRUE(quitCodes_.empty());
  clock_->advance(499);
  EXPECT_TRUE(quitCodes_.empty());
  clock_->advance(1);
  EXPECT_EQ(quitCodes_, std::vector<int>{0});
  EXPECT_EQ(host_->count("stopTunnel"), 1);
}

TEST_F(AppShellTest, TrayExitAbandonsAHangingDisconnectAfterThreeSeconds) {
  // The tray can ask for an exit when there is no window, so the sequence has to run without one.
  desktop_->setWindow(nullptr);
  connection_.set({false, true, "", "正在连接", ""});
  // Must be set before the exit: disconnect() reads it on entry and then waits for released().
  connection_.hang = true;
  desktop_->onTrayMenuKey("exit_app");
  EXPECT_EQ(connection_.disconnects, 1);
  clock_->advance(2999);
  // The result is ignored on purpose. The spin only gives a tunnel stop that came too early the
  // chance to show up before the count is checked.
  spinUntil([&] { return host_->count("stopTunnel") > 0; }, 100);
  EXPECT_EQ(host_->count("stopTunnel"), 0) << "still waiting for the disconnect";
  // 2999 + 1 = 3000 ms: the disconnect is given up and the tunnel is stopped without its answer.
  clock_->advance(1);
  ASSERT_TRUE(spinUntil([&] { return host_->count("stopTunnel") == 1; }));
  // The abandoned disconnect() is still suspended on this signal; emitting it lets the coroutine
  // run to its end while the connection still exists.
  Q_EMIT connection_.released();
}

TEST_F(AppShellTest, UninstallExitWaitsAFurther300ms) {
  wait(desktop_->initWindowCloseToMinimize());
  bool done = false;
  // Started without wait(), since the clock has to be advanced while the request is suspended. The
  // pointers are parameters and not captures: a coroutine copies its parameters into its frame,
  // but captures would go with the temporary lambda.
  [](DesktopShell* d, bool* flag) -> QCoro::Task<> {
    co_await d->requestAppExitForUninstall();
    *flag = true;
  }(desktop_.get(), &done);
  ASSERT_TRUE(spinUntil([&] { return host_->count("stopTunnel") == 1; }));
  // Advanced in separate steps, because the further 300 ms start only when the first 100 ms are
  // over: 299 is still too early, 300 completes the request.
  clock_->advance(100);
  clock_->advance(299);
  EXPECT_FALSE(done);
  clock_->advance(1);
  EXPECT_TRUE(spinUntil([&] { return done; }));
  clock_->advance(500);
  // The uninstall exit also ends in a single quit with code 0.
  EXPECT_EQ(quitCodes_, std::vector<int>{0});
}

TEST_F(AppShellTest, TwoTrayPressesWithin400msOpenTheWindow) {
  ASSERT_NE(showWindow(), nullptr);
  desktop_->setWindow(window_.get());
  struct Case {
    qint64 gapMs;
    bool opens;
  };
  // The limit is exclusive: 399 ms opens the window and 400 ms does not. Cases that open and cases
  // that don't alternate, so a window left open by one would show up in the next.
  for (const Case c : {Case{300, true}, Case{500, false}, Case{399, true}, Case{400, false}}) {
    // Each case starts from a hidden window, with the last press at least 1000 ms back, so only
    // the gap between its own two presses counts.
    window_->window()->hide();
    clock_->advance(1000);
    desktop_->onTrayLeftPress();
    clock_->advance(c.gapMs);
    desktop_->onTrayLeftPress();
    EXPECT_EQ(window_->window()->isVisible(), c.opens) << c.gapMs << " ms apart";
    // Forget the last press.
    clock_->advance(1000);
    // This press comes too late to pair with the one before it, and the 1000 ms after it keep it
    // from pairing with the first press of the next case.
    desktop_->onTrayLeftPress();
    clock_->advance(1000);
  }
}

TEST_F(AppShellTest, ToggleWhileConnectingDisconnectsAndConnectGoesHomeThenAsksTheBridge) {
  signIn();
  ASSERT_NE(showWindow(), nullptr);
  desktop_->setWindow(window_.get());
  wait(desktop_->initWindowCloseToMinimize());

  connection_.set({false, true, "", "", ""});
  // The menu is rebuilt after the connection reports its change. The size is checked first so that
  // index 5, the toggle, can be read.
  ASSERT_TRUE(spinUntil([&] {
    return desktop_->trayMenu().size() == 11 && desktop_->trayMenu()[5].label == "断开 VPN";
  }));
  desktop_->onTrayMenuKey("vpn_toggle");
  EXPECT_EQ(connection_.disconnects, 1) << "while connecting the toggle stops the attempt";
  // The scripted disconnect clears its view and emits changed(), and that signal is what turns the
  // label back.
  EXPECT_TRUE(spinUntil([&] { return desktop_->trayMenu()[5].label == "连接 VPN"; }))
      << "rebuilt on the connection change";

  int requests = 0;
  // Takes the place of the home screen's handler, so a request is only counted.
  context_->trayConnectBridge().setHandler([&] { ++requests; });
  // Starts away from home, so that the toggle's navigation to "/" can be seen.
  wait(router().go("/security"));
  wait(desktop_->handleDesktopMenuAction("toggleVpn", false));
  EXPECT_TRUE(spinUntil([&] { return router().location() == "/"; }));
  // The bridge is asked 150 ms after the toggle and not together with the navigation: none at 149,
  // one at 150.
  clock_->advance(149);
  EXPECT_EQ(requests, 0);
  clock_->advance(1);
  EXPECT_EQ(requests, 1);
}

// Once the exit sequence runs, the connection refuses connects and the tray's connect (even one
// asked for just before) never reaches the home screen.
TEST_F(AppShellTest, TheExitSequenceLetsNoConnectThrough) {
  signIn();
  ASSERT_NE(showWindow(), nullptr);
  desktop_->setWindow(window_.get());
  wait(desktop_->initWindowCloseToMinimize());
  int requests = 0;
  context_->trayConnectBridge().setHandler([&] { ++requests; });

  // This connect is asked for before the exit and its delay is still running when the sequence
  // starts.
  wait(desktop_->handleDesktopMenuAction("toggleVpn", false));
  // Holds the exit sequence at its disconnect, so the checks below run in the middle of it.
  connection_.hang = true;
  desktop_->_doExit();
  // Connects are refused as soon as the exit begins, before the disconnect has answered.
  EXPECT_TRUE(connection_.refusing);
  clock_->advance(DesktopShell::kConnectRequestDelayMs);
  // A second connect, asked for during the exit. After its delay too has passed, the single check
  // on requests covers both.
  wait(desktop_->handleDesktopMenuAction("toggleVpn", false));
  clock_->advance(DesktopShell::kConnectRequestDelayMs);
  EXPECT_EQ(requests, 0);
  // Lets the held disconnect finish before the fixture is torn down.
  Q_EMIT connection_.released();
}

TEST_F(AppShellTest, MemberCentreOpensAboveTheCurrentPageOrLoginWhenSignedOut) {
  ASSERT_NE(showWindow(), nullptr);
  desktop_->setWindow(window_.get());
  ASSERT_TRUE(spinUntil([&] { return router().location() == "/login"; }));
  // The member centre is not a public page, so signed out the user ends on login again.
  wait(desktop_->handleDesktopMenuAction("member_center", false));
  EXPECT_TRUE(spinUntil([&] { return router().location() == "/login"; }));

  signIn();
  // Persisting a session does not move the router in this test, so home is opened explicitly to
  // put the shell at the bottom of the stack.
  wait(router().go("/"));
  wait(desktop_->handleDesktopMenuAction("openSubscription", false));
  ASSERT_TRUE(spinUntil([&] { return router().location() == "/subscribe"; }));
  EXPECT_EQ(router().pages()->count(), 2) << "above the shell";
}

TEST_F(AppShellTest, WindowMoveNudgesTheSizeOnce200msLater) {
  ASSERT_NE(showWindow(), nullptr);
  const int before = desktop_->resizeNudges();
  // The three nudges belong to showWindow(), so the move below is measured from this count and not
  // from zero.
  EXPECT_EQ(before, 3) << "the first-layout fix";
  desktop_->_onWindowMoved();
  // The delay is exclusive at 199 ms and due at 200, and one move adds one nudge.
  clock_->advance(199);
  EXPECT_EQ(desktop_->resizeNudges(), before);
  clock_->advance(1);
  EXPECT_EQ(desktop_->resizeNudges(), before + 1);
  // A nudge must leave no trace: the window is back at its opening size.
  EXPECT_EQ(window_->window()->size(), QSize(520, 900));
}

}  // namespace

// The tray and the guard wait for the splash's first frame; a window that never draws holds
// them back 2 s at most.
TEST_F(AppShellTest, StartWaitsForTheFirstFrameButNotForever) {
  // Built by hand because showWindow() shows the window and waits for its first frame, which must
  // not come here. attachTo() still goes before setRootSource(), as it does there, so the engine
  // is prepared when the QML loads.
  window_ = std::make_unique<MainWindow>();
  ASSERT_TRUE(window_->ensureInitialized());
  app_->attachTo(*window_->engine());
  window_->setRootSource(QUrl(QStringLiteral("qrc:/Corvane/App/AppRoot.qml")));
  // Never shown: no frame will come.
  app_->start(window_.get(), QString());
  // The condition is never true, so this simply runs the event loop for a while and gives a guard
  // that does not wait the chance to move on.
  spinUntil([] { return false; }, 200);
  EXPECT_NE(router().location(), "/login") << "the guard waits for the first frame";

  // 1999 ms is still inside the limit; one more makes 2000, and the signed-out start goes on to
  // login without a frame.
  clock_->advance(1999);
  spinUntil([] { return false; }, 100);
  EXPECT_NE(router().location(), "/login");
  clock_->advance(1);
  EXPECT_TRUE(spinUntil([&] { return router().location() == "/login"; }));
}

TEST_F(AppShellTest, ShellControlsHaveRoleAndNameAndPressActsLikeAClick) {
  signIn();
  ASSERT_NE(showWindow(), nullptr);
  ASSERT_TRUE(spinUntil([&] { return visiblePage("/") != nullptr; }));
  struct Case {
    const char* object;
    QAccessible::Role role;
    QString name;
  };
  const Case cases[] = {
      {"tabRow", QAccessible::PageTabList, "导航"},     {"tab0", QAccessible::PageTab, "主页"},
      {"tab1", QAccessible::PageTab, "服务器"},         {"tab2", QAccessible::PageTab, "选线"},
      {"tab3", QAccessible::PageTab, "安全"},           {"tab4", QAccessible::PageTab, "我的"},
      {"closeDialog", QAccessible::Dialog, "关闭窗口"},
  };
  for (const Case& c : cases) {
    // find() walks hidden items as well, so the dialog's role and name can be read though it was
    // never opened.
    QAccessibleInterface* a = accessible(find(c.object));
    ASSERT_NE(a, nullptr) << c.object;
    EXPECT_EQ(a->role(), c.role) << c.object;
    EXPECT_EQ(a->text(QAccessible::Name), c.name) << c.object;
  }
  EXPECT_TRUE(accessible(find("tab0"))->state().selected);

  // Press on a tab is a tap: it polls the events and shows the tab with its titled page.
  RefreshNotifier& home = context_->refreshNotifiers().homeTabRefreshNotifier();
  const int pollsBefore = polls_;
  ASSERT_TRUE(pressAction(find("tab1")));
  EXPECT_EQ(router().currentTab(), 1);
  // Press has to take the same path as a tap: one poll and the tab switch.
  EXPECT_EQ(polls_ - pollsBefore, 1);
  ASSERT_TRUE(spinUntil([&] { return visiblePage("/servers") != nullptr; }));
  // Searched below the visible page, since kept pages of other tabs may carry a title too.
  QAccessibleInterface* title = accessible(findAll("pageTitle", visiblePage("/servers")).value(0));
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(title->role(), QAccessible::Heading);
  EXPECT_EQ(title->text(QAccessible::Name), "服务器列表");
  EXPECT_TRUE(accessible(find("tab1"))->state().selected);
  EXPECT_FALSE(accessible(find("tab0"))->state().selected);

  // Enter on the home tab, from the keyboard: a tap with its refresh.
  find("tab0")->forceActiveFocus(Qt::TabFocusReason);
  // The key is sent to the window and reaches the tab through the focus set just before.
  key(Qt::Key_Return);
  EXPECT_EQ(router().currentTab(), 0);
  // This is the first tap on the home tab in this test, so the value is 1; the Press on tab 1
  // raised nothing.
  EXPECT_EQ(home.value(), 1);

  // The back button of a page above another: "返回", and Press goes back.
  ASSERT_TRUE(pressAction(find("tab4")));
  wait(router().push("/profile/devices"));
  ASSERT_TRUE(spinUntil([&] { return visiblePage("/profile/devices") != nullptr; }));
  // A stack's hidden pages can have back buttons as well, so only the visible page is searched.
  QQuickItem* back = findAll("backButton", visiblePage("/profile/devices")).value(0);
  ASSERT_NE(accessible(back), nullptr);
  EXPECT_EQ(accessible(back)->role(), QAccessible::Button);
  EXPECT_EQ(accessible(back)->text(QAccessible::Name), "返回");
  ASSERT_TRUE(pressAction(back));
  EXPECT_TRUE(spinUntil([&] { return visiblePage("/profile") != nullptr; }));

  // A toast is an alert that reads its message.
  app_->toasts()->showTopSnackBar("已复制");
  ASSERT_TRUE(spinUntil([&] { return find("toast") != nullptr; }));
  EXPECT_EQ(accessible(find("toast"))->role(), QAccessible::AlertMessage);
  EXPECT_EQ(accessible(find("toast"))->text(QAccessible::Name), "已复制");
}

TEST_F(AppShellTest, CloseDialogAnswersFromTheKeyboardAndAScreenReader) {
  signIn();
  ASSERT_NE(showWindow(), nullptr);
  desktop_->setWindow(window_.get());
  wait(desktop_->initWindowCloseToMinimize());
  // Both answers exist before the dialog is first opened, and the same items serve both openings
  // below.
  QQuickItem* minimize = find("closeDialogMinimize");
  QQuickItem* exit = find("closeDialogExit");
  ASSERT_NE(minimize, nullptr);
  ASSERT_NE(exit, nullptr);
  EXPECT_EQ(accessible(minimize)->text(QAccessible::Name), "最小化到托盘");
  EXPECT_EQ(accessible(exit)->text(QAccessible::Name), "退出程序");

  // The focus starts on the first answer and Tab stays between the two.
  pressCloseButton();
  ASSERT_TRUE(spinUntil([&] { return find("closeDialog")->isVisible(); }));
  EXPECT_TRUE(minimize->hasActiveFocus());
  key(Qt::Key_Tab);
  EXPECT_TRUE(exit->hasActiveFocus());
  // Tab on the last answer wraps to the first instead of leaving the dialog.
  key(Qt::Key_Tab);
  EXPECT_TRUE(minimize->hasActiveFocus());

  // Esc: no answer, which does nothing.
  key(Qt::Key_Escape);
  // Leaving without an answer closes the dialog only: the window is neither hidden nor minimised
  // and no exit starts.
  EXPECT_FALSE(desktop_->closeDialogOpen());
  EXPECT_TRUE(window_->window()->isVisible());
  EXPECT_FALSE(window_->window()->windowStates() & Qt::WindowMinimized);
  EXPECT_FALSE(desktop_->shuttingDown());

  // Press on "最小化到托盘" answers as a click does.
  pressCloseButton();
  // The dialog opening again also shows that Esc had reset the one-dialog-at-a-time state.
  ASSERT_TRUE(spinUntil([&] { return find("closeDialog")->isVisible(); }));
  ASSERT_TRUE(pressAction(minimize));
  EXPECT_FALSE(desktop_->closeDialogOpen());
  EXPECT_TRUE(spinUntil([&] {
    QQuickWindow* w = window_->window();
    return !w->isVisible() || (w->windowStates() & Qt::WindowMinimized);
  }));
  EXPECT_FALSE(desktop_->shuttingDown());
}
