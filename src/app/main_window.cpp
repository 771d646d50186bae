#include "app/main_window.h"

#include <QGuiApplication>
#include <QScreen>

#include "app/flag_image_provider.h"

namespace corvane {

MainWindow::MainWindow(QObject* parent) : QObject(parent) {}

MainWindow::~MainWindow() = default;

bool MainWindow::ensureInitialized() {
  if (window_) return true;
  if (!engine_) {
    engine_ = std::make_unique<QQmlApplicationEngine>();
    // The engine owns the provider.
    engine_->addImageProvider(QLatin1String(FlagImageProvider::kProviderId), new FlagImageProvider);
  }
  engine_->load(QUrl(QStringLiteral("qrc:/Corvane/App/Main.qml")));
  const auto roots = engine_->rootObjects();
  if (!roots.isEmpty()) window_ = qobject_cast<QQuickWindow*>(roots.first());
  return window_ != nullptr;
}

void MainWindow::initWindowEarly() {
  if (!ensureInitialized()) return;
  QQuickWindow* w = window_;
  w->setMinimumSize(kMinimumSize);
  w->setWindowStates(Qt::WindowNoState);
  w->resize(kInitialSize);
  if (QScreen* screen = w->screen() ? w->screen() : QGuiApplication::primaryScreen()) {
    QRect frame(QPoint(), kInitialSize);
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

}  // namespace corvane
