/*
 * Loads the QML root window on first need and passes state to it as properties. Most setters go
 * through ensureInitialized(), so the first of them creates the engine and the window, and does
 * nothing if loading fails. The first drawn frame is noted once and announced by a signal.
 */
#include "app/main_window.h"

#include <QGuiApplication>
#include <QDeadlineTimer>
#include <QScreen>

#include <cstdio>
#include <utility>

#include "app/flag_image_provider.h"

namespace corvane {

MainWindow::MainWindow(QObject* parent) : QObject(parent) {}

MainWindow::~MainWindow() = default;

bool MainWindow::ensureInitialized() {
  if (window_) return true;
  // After a failed load the engine is kept, so the next call tries the load again without adding
  // the import path and provider twice.
  if (!engine_) {
    engine_ = std::make_unique<QQmlApplicationEngine>();
    // The static modules (Corvane.App, Corvane.Widgets) keep their qmldir under qrc:/<URI>/.
    engine_->addImportPath(QStringLiteral("qrc:/"));
    // The engine owns the provider.
    engine_->addImageProvider(QLatin1String(FlagImageProvider::kProviderId), new FlagImageProvider);
  }
  engine_->load(QUrl(QStringLiteral("qrc:/Corvane/App/Main.qml")));
  const auto roots = engine_->rootObjects();
  if (!roots.isEmpty()) window_ = qobject_cast<QQuickWindow*>(roots.first());
  if (!window_) return false;
  // Queued to this thread: the render thread may emit it.
  connect(window_, &QQuickWindow::frameSwapped, this, &MainWindow::onFrameSwapped,
          Qt::QueuedConnection);
  return true;
}

void MainWindow::onFrameSwapped() {
  // More frames may already be queued when the first is handled; the property makes this slot
  // ignore them.
  if (!window_ || window_->property("firstFrameShown").toBool()) return;
  if (qEnvironmentVariable(kReportFirstFrameVar) == QLatin1String("1")) {
    std::fprintf(stderr, "corvane: first frame %lld\n",
                 static_cast<long long>(QDeadlineTimer::current().deadlineNSecs()));
    std::fflush(stderr);
  }
  // Set before the signal, so isFirstFrameShown() is already true in the connected slots.
  window_->setProperty("firstFrameShown", true);
  disconnect(window_, &QQuickWindow::frameSwapped, this, &MainWindow::onFrameSwapped);
  Q_EMIT firstFrameShown();
}

bool MainWindow::isFirstFrameShown() const {
  return window_ && window_->property("firstFrameShown").toBool();
}

bool MainWindow::routedContentShown() const {
  return window_ && window_->property("routedContentShown").toBool();
}

void MainWindow::setLayoutReady(bool ready) {
  if (ensureInitialized()) window_->setProperty("layoutReady", ready);
}

void MainWindow::initWindowEarly() {
  if (!ensureInitialized()) return;
  QQuickWindow* w = window_;
  w->setMinimumSize(kMinimumSize);
  w->setWindowStates(Qt::WindowNoState);
  w->resize(kInitialSize);
  if (QScreen* screen = w->screen() ? w->screen() : QGuiApplication::primaryScreen()) {
    QRect frame(QPoint(), kInitialSize);
    // The available area leaves out task bars and docks, so the window is centred in the usable
    // part of the screen.
    frame.moveCenter(screen->availableGeometry().center());
    w->setPosition(frame.topLeft());
  }
  w->setTitle(QStringLiteral("Corvane"));
  w->show();
  w->raise();
  w->requestActivate();
}

void MainWindow::showAndFocus() {
  if (!ensureInitialized()) return;
  QQuickWindow* w = window_;
  if (w->windowStates() & Qt::WindowMinimized) {
    // Only the minimised bit is cleared, so a maximised window comes back maximised.
    w->setWindowStates(w->windowStates() & ~Qt::WindowMinimized);
  }
  w->show();
  w->raise();
  w->requestActivate();
}

void MainWindow::setRootSource(const QUrl& source) {
  if (!ensureInitialized()) return;
  window_->setProperty("rootSource", source);
}

void MainWindow::setBusy(bool busy) {
  if (ensureInitialized()) window_->setProperty("busy", busy);
}

void MainWindow::setReduceMotion(bool on) {
  if (ensureInitialized()) window_->setProperty("reduceMotion", on);
}

void MainWindow::afterNextFrame(QObject* context, std::function<void()> fn) {
  QQuickWindow* shown = window_;
  // A hidden or unexposed window may draw no frame at all, so the function is queued to run
  // without one.
  if (!shown || !shown->isVisible() || !shown->isExposed()) {
    QMetaObject::invokeMethod(context, std::move(fn), Qt::QueuedConnection);
    return;
  }
  // The next frame, or the window going away before it is drawn; whichever comes first.
  struct Pending {
    std::function<void()> fn;
    QMetaObject::Connection frame, hidden;
  };
  auto pending = std::make_shared<Pending>();
  pending->fn = std::move(fn);
  const auto run = [pending] {
    QObject::disconnect(pending->frame);
    QObject::disconnect(pending->hidden);
    // Emptied before the call, so the function runs once even if both signals were already queued.
    if (auto f = std::exchange(pending->fn, nullptr)) f();
  };
  pending->frame = connect(shown, &QQuickWindow::frameSwapped, context, run, Qt::QueuedConnection);
  pending->hidden = connect(
      shown, &QWindow::visibleChanged, context,
      [run](bool visible) {
        if (!visible) run();
      },
      Qt::QueuedConnection);
  // An idle scene draws nothing new by itself; this asks for the frame being waited for.
  shown->update();
}

}  // namespace corvane
