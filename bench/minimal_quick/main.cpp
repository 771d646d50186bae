// The yardstick for the client's start-up: the least a Qt Quick program with one window, a
// rectangle and a Chinese text costs. With CORVANE_REPORT_FIRST_FRAME=1 it reports its first
// frame exactly as the client does.
#include <QDeadlineTimer>
#include <QFont>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickWindow>

#include <cstdio>

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  QFont font(QStringLiteral("Noto Sans CJK SC"));
  font.setStyleHint(QFont::SansSerif);
  QGuiApplication::setFont(font);
  QQmlApplicationEngine engine;
  engine.load(QUrl(QStringLiteral("qrc:/BenchMinimal/Main.qml")));
  if (engine.rootObjects().isEmpty()) return 1;
  auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().first());
  if (window && qEnvironmentVariable("CORVANE_REPORT_FIRST_FRAME") == QLatin1String("1")) {
    QObject::connect(
        window, &QQuickWindow::frameSwapped, &app,
        [] {
          static bool reported = false;
          if (reported) return;
          reported = true;
          std::fprintf(stderr, "corvane: first frame %lld\n",
                       static_cast<long long>(QDeadlineTimer::current().deadlineNSecs()));
          std::fflush(stderr);
        },
        Qt::QueuedConnection);
  }
  return app.exec();
}
