/*
 * Ties the close button, the tray icon and the exit sequence of a VPN client together. Tray
 * presses, menu keys and close events become navigation through the router, a connect request over
 * the bridge, or a disconnect. Session loading, layout nudges and shutdown are coroutines, so a
 * QPointer to the shell is tested after their waits before members are used again. Once shutdown
 * starts, its flag holds back connect requests, resize nudges and the close dialog.
 */
#include "app/desktop_shell.h"

#include <QAction>
#include <QEvent>
#include <QIcon>
#include <QMenu>
#include <QQuickWindow>

#include <qcoro/qcorosignal.h>

#include "app/app_router.h"
#include "app/error_reporting.h"
#include "app/main_window.h"
#include "app/tray_connect_bridge.h"
#include "auth/auth_manager.h"
#include "core/services/tunnel_driver.h"
#include "core/time/clock.h"

namespace corvane {

namespace {

// Opens once: when the awaited work ends or its time limit passes, whichever comes first.
class WaitGate : public QObject {
  Q_OBJECT
 public:
  bool isOpen() const { return open_; }
  void open() {
    if (open_) return;
    open_ = true;
    Q_EMIT opened();
  }
 Q_SIGNALS:
  void opened();

 private:
  bool open_ = false;
};

}  // namespace

DesktopShell::DesktopShell(Services services, Quit quit, QObject* parent)
    : QObject(parent), s_(services), quit_(std::move(quit)) {}

DesktopShell::~DesktopShell() = default;

void DesktopShell::setWindow(MainWindow* window) {
  window_ = window;
  // The filter alone does not hold back a close: interceptClose_ stays false until
  // initWindowCloseToMinimize() sets it, and until then close events pass through.
  if (window_ && window_->window()) window_->window()->installEventFilter(this);
}

void DesktopShell::setNavigator(AppRouter* router) { router_ = router; }

bool DesktopShell::hasNavigationContext() const {
  return router_ && window_ && window_->window() && window_->routedContentShown();
}

QCoro::Task<> DesktopShell::initWindowCloseToMinimize() {
  try {
    if (window_ && window_->ensureInitialized()) {
      // The close button now asks instead of closing.
      window_->window()->installEventFilter(this);
      interceptClose_ = true;
    }
    if (!tray_) {
      tray_ = std::make_unique<QSystemTrayIcon>();
      connect(tray_.get(), &QSystemTrayIcon::activated, this,
              [this](QSystemTrayIcon::ActivationReason reason) {
                // X11 and Windows report a left click as Trigger; the menu pops by itself.
                if (reason == QSystemTrayIcon::Trigger) onTrayLeftPress();
              });
    }
    // Set only after the icon object exists; if creating it throws, _refreshTrayMenu() returns at
    // its first test and the menu stays empty.
    trayReady_ = true;
    if (!connectionListenerRegistered_) {
      connectionListenerRegistered_ = true;
      connect(&s_.connection, &TrayConnection::changed, this,
              [this] { spawnDetached(_refreshTrayMenu()); });
    }
    _applyTrayAppearance();
    tray_->setToolTip(kTrayTooltip);
    // Without a tray on this desktop the icon stays hidden and the client works without it.
    if (QSystemTrayIcon::isSystemTrayAvailable()) tray_->show();
  } catch (const std::exception& e) {
    qWarning("tray: set-up failed: %s", e.what());
  }
  co_await _refreshTrayMenu();
}

QIcon DesktopShell::trayIconImage() {
  QIcon icon;
  for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
    icon.addFile(QStringLiteral(":/assets/tray_icon_%1.png").arg(size), QSize(size, size));
  }
  return icon;
}

void DesktopShell::_applyTrayAppearance() {
  if (tray_) tray_->setIcon(trayIconImage());
}

QCoro::Task<> DesktopShell::_refreshTrayMenu() {
  if (!trayReady_) co_return;
  QPointer<DesktopShell> self(this);
  const TrayConnectionView view = s_.connection.view();
  const std::optional<AuthSession> session = co_await s_.auth.loadSession();
  // Shutdown can reset tray_ while the session loads, so the icon is tested again as well as the
  // shell.
  if (!self || !tray_) co_return;
  // The whole menu is replaced: of overlapping refreshes, the last to finish wins.
  menuItems_ = buildTrayMenu(view, session.has_value());
  auto menu = std::make_unique<QMenu>();
  for (const TrayMenuItem& item : menuItems_) {
    if (item.isSeparator()) {
      menu->addSeparator();
      continue;
    }
    QAction* action = menu->addAction(item.label);
    action->setObjectName(item.key);
    const QString key = item.key;
    connect(action, &QAction::triggered, this, [this, key] { onTrayMenuKey(key); });
  }
  // QSystemTrayIcon does not own its menu. The new one is attached before menu_ releases the old,
  // so the icon is not left pointing at a deleted menu.
  tray_->setContextMenu(menu.get());
  menu_ = std::move(menu);
}

void DesktopShell::onTrayLeftPress() {
  const qint64 now = s_.clock.monotonicMs();
  // Presses at 1000 and 1300 ms are 300 apart and show the window; the reset then makes a third at
  // 1500 the first of a new pair. Presses at 1000 and 1400 are exactly 400 apart, which is too
  // slow, so the second becomes the new first press.
  if (lastTrayPressMs_ && now - *lastTrayPressMs_ < kDoublePressMs) {
    lastTrayPressMs_.reset();
    _showWindow();
    return;
  }
  lastTrayPressMs_ = now;
}

void DesktopShell::onTrayMenuKey(const QString& key) {
  if (key == u"member_center") {
    spawnDetached(_openMemberCenter());
  } else if (key == u"change_password") {
    spawnDetached(_openChangePassword());
  } else if (key == u"vpn_toggle") {
    // A connection still being set up counts as active, so the toggle cancels it instead of asking
    // for a second connect.
    const TrayConnectionView v = s_.connection.view();
    spawnDetached(handleDesktopMenuAction(key, v.countsAsUp || v.connecting));
  } else if (key == u"show_window") {
    _showWindow();
  } else if (key == u"hide_window") {
    if (window_ && window_->window()) window_->window()->hide();
  } else if (key == u"exit_app") {
    _doExit();
  }
}

QCoro::Task<> DesktopShell::handleDesktopMenuAction(QString action, bool active) {
  if (action == u"openSubscription" || action == u"member_center") {
    co_await _openMemberCenter();
  } else if (action == u"openChangePassword" || action == u"change_password") {
    co_await _openChangePassword();
  } else if (action == u"toggleVpn" || action == u"vpn_toggle") {
    if (active) {
      _onDisconnectVpn();
    } else {
      _onConnectVpn();
    }
  }
}

void DesktopShell::_showWindow() {
  if (window_) window_->showAndFocus();
}

void DesktopShell::_minimizeToTray() {
  if (!window_ || !window_->window()) return;
  if (tray_ && tray_->isVisible()) {
    window_->window()->hide();
  } else {
    // No tray to come back from: the task bar keeps the window reachable.
    window_->window()->showMinimized();
  }
}

void DesktopShell::_onConnectVpn() {
  if (shuttingDown_ || s_.connection.view().countsAsUp) return;
  // Showing the window also loads it if it does not exist yet, so the navigation context is tested
  // only afterwards.
  _showWindow();
  if (!hasNavigationContext()) return;
  router_->goTo(kHomePath.toString());
  TrayConnectBridge* bridge = &s_.connectBridge;
  s_.clock.singleShot(kConnectRequestDelayMs, this, [this, bridge] {
    // Shutdown may have begun during the delay, so the flag is read again when the timer fires.
    if (!shuttingDown_) bridge->requestConnect();
  });
}

void DesktopShell::_onDisconnectVpn() {
  const TrayConnectionView v = s_.connection.view();
  if (!v.countsAsUp && !v.connecting) return;
  spawnDetached(s_.connection.disconnect());
}

QCoro::Task<> DesktopShell::_openMemberCenter() {
  co_await openSignedIn(kSubscribePath.toString());
}

QCoro::Task<> DesktopShell::_openChangePassword() {
  co_await openSignedIn(QStringLiteral("/profile/change-password"));
}

QCoro::Task<> DesktopShell::openSignedIn(QString path) {
  QPointer<DesktopShell> self(this);
  _showWindow();
  bool signedIn = s_.auth.currentSession().has_value();
  if (!signedIn) signedIn = (co_await s_.auth.loadSession()).has_value();
  if (!self || !hasNavigationContext()) co_return;
  if (signedIn) {
    router_->pushTo(path);
  } else {
    router_->goTo(kLoginPath.toString());
  }
}

void DesktopShell::onCloseRequested() {
  // A close pressed while shutdown still waits for the disconnect removes the window at once,
  // without a dialog.
  if (shuttingDown_) {
    if (window_ && window_->window()) window_->window()->destroy();
    return;
  }
  if (closeDialogOpen_) return;
  if (!hasNavigationContext()) {
    _minimizeToTray();
    return;
  }
  // Set before the signals, so further close presses are ignored until answerCloseDialog() clears
  // it.
  closeDialogOpen_ = true;
  Q_EMIT changed();
  Q_EMIT closeDialogRequested();
}

void DesktopShell::answerCloseDialog(int answer) {
  if (!closeDialogOpen_) return;
  closeDialogOpen_ = false;
  Q_EMIT changed();
  if (answer == 1) {
    _minimizeToTray();
  } else if (answer == 0) {
    _doExit();
  }
}

bool DesktopShell::eventFilter(QObject* watched, QEvent* event) {
  if (window_ && watched == window_->window()) {
    if (event->type() == QEvent::Close && interceptClose_) {
      // Both steps matter: ignoring the event tells Qt that the window must stay, and returning
      // true keeps the event from the window's own handling.
      event->ignore();
      onCloseRequested();
      return true;
    }
#ifdef Q_OS_WIN
    // The end of a move, possibly onto a monitor of another scale.
    if (event->type() == QEvent::Move && layoutFixScheduled_) _onWindowMoved();
#endif
  }
  return QObject::eventFilter(watched, event);
}

void DesktopShell::_doExit() { spawnDetached(_shutdownApp(false)); }

QCoro::Task<> DesktopShell::requestAppExitForUninstall() { co_await _shutdownApp(true); }

// New connects are refused first, then the connection and the tunnel are stopped, and only then
// does the window go. If both stops are instant, the exit timer is set after 100 ms and fires at
// about 600; for an uninstall that is 400 and 900. A hanging disconnect adds up to 3000 ms.
QCoro::Task<> DesktopShell::_shutdownApp(bool forUninstall) {
  if (shutdownStarted_) co_return;
  shutdownStarted_ = true;
  QPointer<DesktopShell> self(this);
  Clock& clock = s_.clock;

  shuttingDown_ = true;
  // A connect arriving during the sequence would start a core after its final disconnect.
  s_.connection.refuseConnects();
  Q_EMIT changed();

  // A disconnect that hangs is abandoned after 3 s.
  {
    // Shared by the timer, the disconnect task and this coroutine, so whichever finishes late
    // still finds it alive, and its second open() does nothing.
    auto gate = std::make_shared<WaitGate>();
    clock.singleShot(kDisconnectLimitMs, gate.get(), [gate] { gate->open(); });
    // The lambda captures nothing because its closure is gone after this statement while the
    // coroutine may still be suspended; parameters live on in the coroutine frame.
    spawnDetached([](TrayConnection* c, std::shared_ptr<WaitGate> g) -> QCoro::Task<> {
      try {
        co_await c->disconnect();
      } catch (...) {
        // The next steps stop the tunnel anyway.
      }
      g->open();
    }(&s_.connection, gate));
    // QCoro tasks start running at once, so the disconnect may already have finished. Awaiting a
    // signal that was emitted earlier would never resume.
    if (!gate->isOpen()) co_await qCoro(gate.get(), &WaitGate::opened);
  }
  if (!self) co_return;

  try {
    co_await s_.tunnel.disconnectV2Ray();
  } catch (...) {
  }
  if (!self) co_return;

  interceptClose_ = false;
  QQuickWindow* w = window_ ? window_->window() : nullptr;
  if (w) w->hide();
  if (tray_) {
    tray_->hide();
    tray_.reset();
    menu_.reset();
  }
  co_await clock.sleep(kWindowGoneWaitMs);
  if (!self) co_return;
  w = window_ ? window_->window() : nullptr;
  if (w) w->destroy();
  if (forUninstall) {
    co_await clock.sleep(kUninstallExtraWaitMs);
    if (!self) co_return;
  }
  shutdownDone_ = true;
  Quit quit = quit_;
  clock.singleShot(kExitTimerMs, this, [quit] {
    if (quit) quit(0);
  });
  Q_EMIT changed();
}

void DesktopShell::scheduleWindowsLayoutFix() {
  if (layoutFixScheduled_ || !window_ || !window_->ensureInitialized()) return;
  layoutFixScheduled_ = true;
  QQuickWindow* w = window_->window();
  // Linux has no end-of-move event; a change of screen is what needs the nudge there.
  connect(w, &QWindow::screenChanged, this, [this] { _onWindowMoved(); });
  // onFrameSwapped() emits the signal only for the first frame, so a window that has already drawn
  // one must start the nudges directly.
  if (window_->isFirstFrameShown()) {
    spawnDetached(runLayoutFix());
  } else {
    connect(window_, &MainWindow::firstFrameShown, this,
            [this] { spawnDetached(runLayoutFix()); }, Qt::SingleShotConnection);
  }
}

// The nudges fall at about 0, 50 and 150 ms. During shutdown they do nothing, but the layout is
// still reported ready.
QCoro::Task<> DesktopShell::runLayoutFix() {
  QPointer<DesktopShell> self(this);
  _doResize();
  co_await s_.clock.sleep(50);
  if (!self) co_return;
  _doResize();
  co_await s_.clock.sleep(100);
  if (!self) co_return;
  _doResize();
  setLayoutReady();
}

void DesktopShell::setLayoutReady() {
  layoutReady_ = true;
  if (window_) window_->setLayoutReady(true);
  Q_EMIT changed();
}

void DesktopShell::_onWindowMoved() {
  // Each move has its own nudge.
  s_.clock.singleShot(kMoveNudgeDelayMs, this, [this] { _doResize(); });
}

void DesktopShell::_doResize() {
  if (!window_ || !window_->window() || shuttingDown_) return;
  QQuickWindow* w = window_->window();
  const QSize size = w->size();
  // One pixel larger and straight back, for example 800x600 to 801x601 to 800x600, so the window
  // is laid out anew but keeps its size.
  w->resize(size + QSize(1, 1));
  w->resize(size);
  ++resizeNudges_;
}

}  // namespace corvane

#include "desktop_shell.moc"
