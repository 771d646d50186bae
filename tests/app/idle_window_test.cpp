// An idle window draws nothing: the splash turns only while start-up work is in progress and
// the window can be seen, and the reduced-motion preference turns its decoration off.
#include <QAbstractAnimation>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QTest>

#include <atomic>

#include <gtest/gtest.h>

#include "app/main_window.h"
#include "temp_env.h"

using namespace corvane;
using corvane::test::spinUntil;

namespace {

class IdleWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Offscreen has no GPU: the software scene graph, as on any machine without a render node.
    if (QQuickWindow::graphicsApi() != QSGRendererInterface::Software) {
      QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    }
  }

  QQuickWindow* show() {
    window_.initWindowEarly();
    QQuickWindow* w = window_.window();
    if (!w) return nullptr;
    QObject::connect(w, &QQuickWindow::frameSwapped, w, [this] { ++frames_; },
                     Qt::DirectConnection);
    if (!spinUntil([w] { return w->property("firstFrameShown").toBool(); })) return nullptr;
    return w;
  }

  // Frames drawn over a bounded number of event-loop turns of 10 ms each (an animation asks
  // for a frame every 16 ms).
  int framesOver(int turns = 30) {
    const int before = frames_;
    for (int i = 0; i < turns; ++i) QTest::qWait(10);
    return frames_ - before;
  }

  bool running(const char* objectName) {
    auto* a = window_.window()->findChild<QObject*>(objectName);
    EXPECT_NE(a, nullptr) << objectName;
    return a && a->property("running").toBool();
  }

  MainWindow window_;
  std::atomic<int> frames_{0};
};

TEST_F(IdleWindowTest, SplashTurnsOnlyWhileBusyAndVisible) {
  QQuickWindow* w = show();
  ASSERT_NE(w, nullptr);
  EXPECT_TRUE(running("splashSpinnerTurn")) << "start-up work is in progress";
  EXPECT_GT(framesOver(), 0) << "a turning spinner draws frames";

  w->hide();
  EXPECT_TRUE(spinUntil([&] { return !running("splashSpinnerTurn"); }))
      << "nobody sees a hidden window";
  window_.showAndFocus();
  EXPECT_TRUE(spinUntil([&] { return running("splashSpinnerTurn"); }));

  window_.setBusy(false);
  EXPECT_FALSE(running("splashSpinnerTurn"));
  // The spinner fades out, then the window rests.
  EXPECT_TRUE(spinUntil([&] { return !running("splashSpinnerFade"); }));
  framesOver(2);
  EXPECT_EQ(framesOver(), 0) << "the idle window still draws";
}

TEST_F(IdleWindowTest, ReducedMotionDropsTheDecorativeFade) {
  window_.setReduceMotion(true);
  QQuickWindow* w = show();
  ASSERT_NE(w, nullptr);
  auto* spinner = w->findChild<QObject*>("splashSpinner");
  ASSERT_NE(spinner, nullptr);
  window_.setBusy(false);
  EXPECT_EQ(spinner->property("opacity").toDouble(), 0.0) << "no fade: gone at once";
  framesOver(2);
  EXPECT_EQ(framesOver(), 0);
}

TEST_F(IdleWindowTest, RoutedScreenLoadsOnlyAfterTheFirstFrame) {
  // Asked for before the window exists: it must not load with the splash.
  window_.setRootSource(QUrl(QStringLiteral("qrc:/Corvane/App/Splash.qml")));
  auto* loader = window_.window()->findChild<QObject*>("rootLoader");
  ASSERT_NE(loader, nullptr);
  EXPECT_FALSE(loader->property("active").toBool());
  ASSERT_NE(show(), nullptr);
  EXPECT_TRUE(spinUntil([&] { return loader->property("status").toInt() == 1; }))
      << "Loader.Ready after the first frame";
}

// The refresh signals' second raise: after the next frame of a window on screen, and on the
// next turn of the event loop when the window is hidden (no frame would ever come).
TEST_F(IdleWindowTest, AfterNextFrameWaitsForAFrameOrTheNextTurn) {
  QQuickWindow* w = show();
  ASSERT_NE(w, nullptr);
  window_.setBusy(false);
  ASSERT_TRUE(spinUntil([&] { return !running("splashSpinnerFade"); }));
  framesOver(2);
  QObject context;
  int runs = 0;
  const int before = frames_;
  window_.afterNextFrame(&context, [&] {
    ++runs;
    EXPECT_GT(frames_.load(), before);
  });
  EXPECT_EQ(runs, 0);
  ASSERT_TRUE(spinUntil([&] { return runs == 1; }));
  EXPECT_EQ(framesOver(), 0) << "one frame asked for, then idle again";

  w->hide();
  window_.afterNextFrame(&context, [&] { ++runs; });
  EXPECT_EQ(runs, 1);
  ASSERT_TRUE(spinUntil([&] { return runs == 2; }));
}

}  // namespace
