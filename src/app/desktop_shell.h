#pragma once

#include <QObject>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

#include "app/tray_menu.h"

class QMenu;

namespace corvane {

class AppRouter;
class AuthManager;
class Clock;
class MainWindow;
class TrayConnectBridge;
class TunnelDriver;

// Everything between the desktop and the screens: the close button (ask: minimise to the tray
// or quit), the tray icon with its menu, the one exit sequence, and the window layout fix the
// app root waits for.
class DesktopShell : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("created by start-up")
  Q_PROPERTY(bool closeDialogOpen READ closeDialogOpen NOTIFY changed)
  Q_PROPERTY(bool shuttingDown READ shuttingDown NOTIFY changed)
  Q_PROPERTY(bool layoutReady READ layoutReady NOTIFY changed)
 public:
  static constexpr qint64 kDoublePressMs = 400;
  static constexpr qint64 kDisconnectLimitMs = 3000;
  static constexpr qint64 kWindowGoneWaitMs = 100;
  static constexpr qint64 kUninstallExtraWaitMs = 300;
  static constexpr qint64 kExitTimerMs = 500;
  static constexpr qint64 kConnectRequestDelayMs = 150;
  static constexpr qint64 kMoveNudgeDelayMs = 200;
  static inline const QString kTrayTooltip = QStringLiteral("Corvane VPN");

  struct Services {
    Clock& clock;
    TunnelDriver& tunnel;
    AuthManager& auth;
    TrayConnection& connection;
    TrayConnectBridge& connectBridge;
  };
  // Ends the process with a code (the event loop's exit in production).
  using Quit = std::function<void(int code)>;

  DesktopShell(Services services, Quit quit, QObject* parent = nullptr);
  ~DesktopShell() override;

  // The window, once it exists (none for the uninstall clean-up).
  void setWindow(MainWindow* window);
  // Where the tray and the close button navigate; the routed content is the "current context".
  void setNavigator(AppRouter* router);

  // Close handling, the tray and its menu. Platform errors are ignored: without a tray the
  // client still runs, and "最小化到托盘" then minimises to the task bar.
  QCoro::Task<> initWindowCloseToMinimize();
  // After the first frame: three resize nudges (50 and 100 ms apart), then layout ready. Also
  // nudges the window 200 ms after each move (Windows) or change of screen.
  void scheduleWindowsLayoutFix();

  QCoro::Task<> handleDesktopMenuAction(QString action, bool active);
  QCoro::Task<> requestAppExitForUninstall();
  // The exit sequence without the uninstall flag, not waited for.
  void _doExit();
  // Once per process; a second call returns at once.
  QCoro::Task<> _shutdownApp(bool forUninstall);

  // The close button was pressed.
  void onCloseRequested();
  // The close dialog's answer: 1 minimise to the tray, 0 quit, -1 none.
  Q_INVOKABLE void answerCloseDialog(int answer);
  // A left-button press on the tray icon; two within 400 ms show the window.
  void onTrayLeftPress();
  // A click on the tray menu entry `key`.
  void onTrayMenuKey(const QString& key);
  void _onWindowMoved();

  QCoro::Task<> _refreshTrayMenu();
  // The menu as last built (empty before the tray is ready).
  const std::vector<TrayMenuItem>& trayMenu() const { return menuItems_; }
  QSystemTrayIcon* trayIcon() const { return tray_.get(); }
  bool trayReady() const { return trayReady_; }

  bool closeDialogOpen() const { return closeDialogOpen_; }
  bool shuttingDown() const { return shuttingDown_; }
  bool layoutReady() const { return layoutReady_; }
  int resizeNudges() const { return resizeNudges_; }
  // The exit sequence reached its end (the exit timer is set).
  bool shutdownDone() const { return shutdownDone_; }

  // The tray icon of our own drawing, in every size the desktops ask for.
  static QIcon trayIconImage();

 Q_SIGNALS:
  void changed();
  // The close dialog should be shown (the routed content draws it).
  void closeDialogRequested();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  bool hasNavigationContext() const;
  void _showWindow();
  void _minimizeToTray();
  void _applyTrayAppearance();
  void _onConnectVpn();
  void _onDisconnectVpn();
  QCoro::Task<> _openMemberCenter();
  QCoro::Task<> _openChangePassword();
  QCoro::Task<> openSignedIn(QString path);
  void _doResize();
  QCoro::Task<> runLayoutFix();
  void setLayoutReady();

  Services s_;
  Quit quit_;
  QPointer<MainWindow> window_;
  QPointer<AppRouter> router_;
  std::unique_ptr<QSystemTrayIcon> tray_;
  std::unique_ptr<QMenu> menu_;
  std::vector<TrayMenuItem> menuItems_;
  bool trayReady_ = false;
  bool connectionListenerRegistered_ = false;
  bool interceptClose_ = false;
  bool closeDialogOpen_ = false;
  bool shuttingDown_ = false;
  bool shutdownStarted_ = false;
  bool shutdownDone_ = false;
  bool layoutReady_ = false;
  bool layoutFixScheduled_ = false;
  std::optional<qint64> lastTrayPressMs_;
  int resizeNudges_ = 0;
};

}  // namespace corvane
