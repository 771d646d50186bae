// What the snapshot runs share: letting the event loop run, waiting for a task, and a client of
// its own (private folders, an in-memory encrypted store, the app root on its window).
#pragma once

#include <QCoro/QCoroTask>
#include <QEventLoop>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <optional>

#include "app/app_context.h"

class QQuickItem;

namespace corvane {

class DesktopShell;
class MainWindow;
class VpnClientApp;

namespace snapshots {

// Lets the event loop run for `ms` (pages load, fades end).
void settle(int ms);
// Lets the event loop run until `done` holds or `limitMs` passed; whether it holds.
bool settleUntil(const std::function<bool()>& done, int limitMs);
// The first visible item under `from` with this object name, through the visual tree (pages
// built by a Repeater have no QObject parent to search).
QQuickItem* findVisibleItem(QQuickItem* from, const QString& objectName);

template <typename T>
T await(QCoro::Task<T> task) {
  std::optional<T> out;
  QEventLoop loop;
  [](QCoro::Task<T> t, std::optional<T>* o, QEventLoop* l) -> QCoro::Task<> {
    *o = co_await std::move(t);
    l->quit();
  }(std::move(task), &out, &loop);
  if (!out) loop.exec();
  return std::move(*out);
}

struct StagedClient {
  QTemporaryDir home;
  std::unique_ptr<AppContext> context;
  std::unique_ptr<DesktopShell> desktop;
  std::unique_ptr<VpnClientApp> root;
  std::unique_ptr<MainWindow> window;

  StagedClient();
  ~StagedClient();

  // `configure` adds to the options (backend, tunnel host); `beforeRoot` runs once the root is
  // attached to the engine, before the root page loads. False when the window cannot start.
  bool open(const std::function<void(AppContext::Options&)>& configure,
            const std::function<void()>& beforeRoot = {});
};

}  // namespace snapshots
}  // namespace corvane
