#pragma once

#include <QObject>
#include <QPointer>
#include <QQmlApplicationEngine>
#include <QQuickWindow>

#include <functional>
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
  // Shows `source` (a qrc URL) inside the window, once the first frame is on screen.
  void setRootSource(const QUrl& source);
  // Whether start-up work is in progress: the splash animates only then.
  void setBusy(bool busy);
  // The user's reduced-motion preference: decorative animations off.
  void setReduceMotion(bool on);
  // The first layout has settled: the routed content replaces the splash placeholder.
  void setLayoutReady(bool ready);
  bool isFirstFrameShown() const;
  // The routed content is on screen (loaded, and the layout ready).
  bool routedContentShown() const;
  // Runs `fn` (in `context`) after the window's next frame while it is on screen; a hidden
  // window draws none, so then on the next turn of the event loop. For the refresh signals'
  // second raise.
  void afterNextFrame(QObject* context, std::function<void()> fn);

  // With CORVANE_REPORT_FIRST_FRAME=1 in the environment, the first frame on screen prints
  // "corvane: first frame <ns>" (CLOCK_MONOTONIC) to standard error, for the start-up benchmark.
  static constexpr char kReportFirstFrameVar[] = "CORVANE_REPORT_FIRST_FRAME";

 Q_SIGNALS:
  void firstFrameShown();

 private:
  void onFrameSwapped();

  std::unique_ptr<QQmlApplicationEngine> engine_;
  QPointer<QQuickWindow> window_;
};

}  // namespace corvane
