#pragma once

#include <QObject>
#include <QPointer>
#include <QQmlApplicationEngine>
#include <QQuickWindow>

#include <memory>

namespace corvane {

// Owns the QML engine and the client's one window.
class MainWindow : public QObject {
  Q_OBJECT
 public:
  static constexpr QSize kInitialSize{520, 900};
  static constexpr QSize kMinimumSize{400, 600};

  explicit MainWindow(QObject* parent = nullptr);
  ~MainWindow() override;

  // Creates the window (hidden) when it does not exist yet; true when it exists afterwards.
  bool ensureInitialized();
  QQuickWindow* window() const { return window_; }
  QQmlApplicationEngine* engine() const { return engine_.get(); }

  // Minimum size, size, centred, title, then shown and focused.
  void initWindowEarly();
  // Brings a hidden, minimised or covered window to the front.
  void showAndFocus();
  // Shows `source` (a qrc URL) inside the window.
  void setRootSource(const QUrl& source);

 private:
  std::unique_ptr<QQmlApplicationEngine> engine_;
  QPointer<QQuickWindow> window_;
};

}  // namespace corvane
