// What the snapshot runs share: letting the event loop run, waiting for a task, saving the window
// at both widths, the account steps (sign-in, a new account, a stored session) and a client of
// its own (private folders, an in-memory encrypted store, the app root on its window).
#pragma once

#include <QAbstractHttpServer>
#include <QCoro/QCoroTask>
#include <QEventLoop>
#include <QQuickItem>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <optional>

#include "app/app_context.h"
#include "auth/auth_api_result.h"

namespace corvane {

class AuthManager;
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

// What `window` shows, saved at 520x900 and 420x900 as `name(width)` in `outDir`, each after
// `settleMs` and then `arrange` (a scroll, say). Returns the number of files written.
int grabAtWidths(MainWindow& window, const QString& outDir, const std::function<QString(int)>& name,
                 int settleMs, const std::function<void()>& arrange = {});

// The device these runs sign in as (the account's devices list shows it as "snapshots").
LoginDevicePayload snapshotsDevice();
// Signs in as that device; whether the backend let it in.
bool signIn(AuthManager& auth, const QString& email, const QString& password);
// Registers a new account (no membership) named <prefix><now in ms>@example.com; whether it
// was made and signed in.
bool registerNewAccount(AuthManager& auth, const QString& emailPrefix);
// Stores a made-up session for user `id`, valid for a day: signed in without a backend that
// answers. Whether it was adopted.
bool storeSession(AuthManager& auth, const QString& id = QStringLiteral("s1"),
                  const QString& email = QStringLiteral("snapshot@example.com"));
// Ends the session (as one that expired elsewhere).
void signOut(AuthManager& auth);

// Aims `o` at the one backend `bff`, with the connection checks at a port where nothing answers
// (no network is probed).
void aimAt(AppContext::Options& o, const QString& bff);
// Gives `o` a tunnel host of type `Host` (the context owns it); returns it.
template <class Host>
Host* stageTunnelHost(AppContext::Options& o) {
  auto host = std::make_unique<Host>();
  Host* staged = host.get();
  o.tunnelHost = std::move(host);
  return staged;
}

// A scripted backend on a free local port: what it answers is up to handleRequest.
class LocalBackend : public QAbstractHttpServer {
 public:
  bool start();
  QString baseUrl() const;

 protected:
  void missingHandler(const QHttpServerRequest&, QTcpSocket*) override {}

 private:
  quint16 port_ = 0;
};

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
  // Starts `backend` and opens against it alone, the splash put away.
  bool openAt(LocalBackend& backend);
  // Starts the root at `location`; whether the router is there within 10 s.
  bool startAt(const QString& location);

  // The first visible item named `name` in the window.
  QQuickItem* visibleItem(const QString& name) const;
  // The view model named `name` (any, when empty) of the visible item `screen`; none while the
  // screen is not shown.
  template <class Model>
  Model* screenModel(const QString& screen, const QString& name = QString()) const {
    QQuickItem* item = visibleItem(screen);
    return item ? item->findChild<Model*>(name) : nullptr;
  }
};

// One group of states saved as <prefix><state>-<width>.png in `outDir`, and how many files.
struct Shots {
  QString outDir;
  QString prefix;
  int settleMs = 300;
  int written = 0;

  // Saves what `client`'s window shows at both widths; `arrange` as for grabAtWidths.
  void grab(StagedClient& client, const QString& state, const std::function<void()>& arrange = {});
};

}  // namespace snapshots
}  // namespace corvane
