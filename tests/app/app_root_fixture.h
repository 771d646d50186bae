#pragma once

#include <QCoreApplication>
#include <QMouseEvent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

#include <memory>

#include <gtest/gtest.h>
#include <qcoro/qcorosignal.h>

#include "app/app_context.h"
#include "app/app_router.h"
#include "app/desktop_shell.h"
#include "app/main_window.h"
#include "app/vpn_client_app.h"
#include "auth/auth_manager.h"
#include "backend_double.h"
#include "fake_tunnel_host.h"
#include "manual_clock.h"
#include "task_wait.h"
#include "temp_env.h"
#include "test_app_context.h"

namespace corvane::test {

// A connection the test drives: its state, and a disconnect that answers at once or hangs
// until released.
class ScriptedConnection final : public TrayConnection {
  Q_OBJECT
 public:
  TrayConnectionView view() const override { return view_; }
  QCoro::Task<> disconnect() override {
    ++disconnects;
    if (hang) co_await qCoro(this, &ScriptedConnection::released);
    view_ = {};
    Q_EMIT changed();
  }
  void refuseConnects() override { refusing = true; }
  void set(TrayConnectionView v) {
    view_ = std::move(v);
    Q_EMIT changed();
  }
  int disconnects = 0;
  bool hang = false;
  bool refusing = false;

 Q_SIGNALS:
  void released();

 private:
  TrayConnectionView view_;
};

// The client's services over a manual clock, an in-memory encrypted store, a fake tunnel host
// and a backend double; the app root and the desktop shell as start-up builds them.
class AppRootFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(backend_.start());
    AppContext::Options o = testContextOptions(env_, backend_.baseUrl(), clock_, host_);
    o.executablePath = "/opt/corvane/corvane";
    context_ = startTestContext(std::move(o));
    desktop_ = std::make_unique<DesktopShell>(
        DesktopShell::Services{*clock_, context_->tunnelDriver(), context_->authManager(),
                               connection_, context_->trayConnectBridge()},
        [this](int code) { quitCodes_.push_back(code); });
    app_ = std::make_unique<VpnClientApp>(*context_, *desktop_);
  }

  void TearDown() override {
    app_.reset();
    desktop_.reset();
    window_.reset();
  }

  void signIn() {
    const QDateTime now = clock_->nowUtc();
    wait(context_->authManager().persistSession(
        AuthSession("access-1", "refresh-1", now.addSecs(3600), now.addDays(30),
                    AuthUser{"u1", "user@example.com", "p1"}, now)));
  }

  AppRouter& router() { return *app_->router(); }

  // Navigates and waits for the guard; the location where it ended.
  QString go(const QString& location, const QVariant& payload = {}) {
    wait(router().go(location, payload));
    return router().location();
  }

  // The real window with the app root inside, started at `initial`, the layout settled.
  QQuickWindow* showWindow(const QString& initial = QString()) {
    window_ = std::make_unique<MainWindow>();
    if (!window_->ensureInitialized()) return nullptr;
    app_->attachTo(*window_->engine());
    window_->setRootSource(QUrl(QStringLiteral("qrc:/Corvane/App/AppRoot.qml")));
    window_->initWindowEarly();
    app_->start(window_.get(), initial);
    QQuickWindow* w = window_->window();
    if (!spinUntil([&] { return window_->isFirstFrameShown(); })) return nullptr;
    // The layout fix: three nudges 50 and 100 ms apart.
    clock_->advance(50);
    clock_->advance(100);
    if (!spinUntil([&] { return window_->routedContentShown(); })) return nullptr;
    return w;
  }

  // Items by objectName, through the visual tree (pages built by a Repeater have no QObject
  // parent to find them by).
  QList<QQuickItem*> findAll(const QString& objectName, QQuickItem* from = nullptr) {
    QList<QQuickItem*> out;
    QList<QQuickItem*> todo{from ? from : window_->window()->contentItem()};
    while (!todo.isEmpty()) {
      QQuickItem* item = todo.takeFirst();
      if (item->objectName() == objectName) out << item;
      todo << item->childItems();
    }
    return out;
  }
  QQuickItem* find(const QString& objectName) { return findAll(objectName).value(0); }

  // A click in the middle of the item, as a person makes it. Sent to the window directly: the
  // offscreen screen is smaller than the window, and the system would drop a press off it.
  // A person clicks what is drawn: the tab row lays its tabs out when the next frame is
  // prepared, so under load an item can still sit at its unlaid position. Wait for that frame.
  static void click(QQuickItem* item) {
    QQuickWindow* window = item->window();
    bool drawn = false;
    const QMetaObject::Connection c =
        QObject::connect(window, &QQuickWindow::frameSwapped, [&drawn] { drawn = true; });
    window->update();
    spinUntil([&] { return drawn; });
    QObject::disconnect(c);
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    const QPointF global = item->window()->mapToGlobal(centre);
    for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
      QMouseEvent e(type, centre, centre, global, Qt::LeftButton,
                    type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, {});
      QCoreApplication::sendEvent(item->window(), &e);
    }
  }

  TempEnv env_;
  BackendDouble backend_;
  ManualClock* clock_ = nullptr;
  FakeTunnelHost* host_ = nullptr;
  ScriptedConnection connection_;
  std::unique_ptr<AppContext> context_;
  std::unique_ptr<MainWindow> window_;
  std::unique_ptr<DesktopShell> desktop_;
  std::unique_ptr<VpnClientApp> app_;
  std::vector<int> quitCodes_;
};

}  // namespace corvane::test
