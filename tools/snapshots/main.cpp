// corvane-snapshots: renders the splash and every route of the client into PNG files, signed out
// (the sign-in and public pages) and, given an account, signed in, at 520×900 and 420×900.
#include <QtQml/qqmlextensionplugin.h>
#include <QCommandLineParser>
#include <QDir>
#include <QQuickWindow>

#include <cstdio>

#include "app/app_context.h"
#include "app/app_router.h"
#include "app/error_reporting.h"
#include "app/main_window.h"
#include "app/vpn_client_app.h"
#include "auth/auth_manager.h"
#include "home_states.h"
#include "profile_snapshots.h"
#include "purchase_snapshots.h"
#include "security_states.h"
#include "servers_states.h"
#include "sign_in_snapshots.h"
#include "staging.h"

// The QML modules are linked in statically, and these references keep the linker from dropping
// their plugins; without them the engine would not find the modules.
Q_IMPORT_QML_PLUGIN(Corvane_AppPlugin)
Q_IMPORT_QML_PLUGIN(Corvane_WidgetsPlugin)

using namespace corvane;
using snapshots::await;
using snapshots::settle;

namespace {

QString fileName(const QString& path, bool signedIn, int width) {
  // "/" has no name of its own and becomes "home"; other slashes turn into underscores to keep the
  // files in one folder. A path "/a/b" signed in at width 520 gives "in-a_b-520.png".
  QString name = path == u"/" ? QStringLiteral("home") : path.mid(1);
  name.replace(QLatin1Char('/'), QLatin1Char('_'));
  return QStringLiteral("%1-%2-%3.png").arg(signedIn ? "in" : "out", name).arg(width);
}

}  // namespace

// One client goes through the splash, the signed-out pages, the sign-in and the signed-in routes,
// in that order. The state functions at the end then add their own files and counts.
int main(int argc, char** argv) {
  // Has to be set before Qt Quick chooses its renderer. The software backend draws without a GPU,
  // which suits the offscreen platform.
  qputenv("QT_QUICK_BACKEND", "software");
  CorvaneApplication app(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("corvane-snapshots"));
  QCommandLineParser cli;
  cli.setApplicationDescription(QStringLiteral(
      "Renders the splash and every route of the client into PNG files at 520x900 and 420x900: "
      "the sign-in and public pages signed out, and every route signed in when an account is "
      "given. Run under QT_QPA_PLATFORM=offscreen. The password is read from "
      "CORVANE_SNAPSHOT_PASSWORD."));
  cli.addHelpOption();
  cli.addOption({"out", "Folder for the PNG files.", "DIR", "build/snapshots"});
  cli.addOption({"bff", "Backend base URLs, comma-separated.", "URLS"});
  cli.addOption({"email", "Account to sign in with.", "EMAIL"});
  cli.process(app);

  // SkipEmptyParts makes a missing option an empty list, and the client then keeps its own
  // addresses. Otherwise the first URL is passed apart from the rest.
  const QStringList bff = cli.value("bff").split(QLatin1Char(','), Qt::SkipEmptyParts);
  snapshots::StagedClient client;
  const bool opened = client.open([&](AppContext::Options& o) {
    if (!bff.isEmpty()) o.bffAddresses = BffBuiltinAddresses{bff.first(), bff.mid(1), QString()};
  });
  if (!opened) return 1;
  AppContext& context = *client.context;
  VpnClientApp& root = *client.root;
  MainWindow& window = *client.window;

  const QString outDir = cli.value("out");
  QDir().mkpath(outDir);
  int written = 0;
  // What the window shows now, at both widths; `name(width)` names the file.
  auto grab = [&](const std::function<QString(int)>& name) {
    written += snapshots::grabAtWidths(window, outDir, name, 250);
  };
  // The splash, busy, as the first frame shows it: drawn in place before any route loads.
  window.setBusy(true);
  grab([](int width) { return QStringLiteral("splash-%1.png").arg(width); });
  window.setBusy(false);
  root.start(&window, QStringLiteral("/login"));
  auto shoot = [&](const QString& path, bool signedIn) {
    // A route whose navigation does not succeed gets no file and is missing from the count.
    if (!await(root.router()->go(path))) return;
    grab([&](int width) { return fileName(path, signedIn, width); });
  };

  settle(800);
  // This pass has to come before the login below, because both use the same client and its
  // session.
  for (const AppRoute& r : appRoutes()) {
    const QString path = r.path.toString();
    if (isSignInPage(path) || _isPublicPage(path)) shoot(path, false);
  }

  const QString email = cli.value("email");
  // Taken from the environment so that it does not show on the command line.
  const QString password = qEnvironmentVariable("CORVANE_SNAPSHOT_PASSWORD");
  if (!email.isEmpty()) {
    const AuthSessionResult r =
        await(context.authManager().login(email, password, snapshots::snapshotsDevice()));
    if (!r.success) {
      std::fprintf(stderr, "snapshots: sign-in failed: %s\n",
                   qPrintable(r.message.value_or(QString())));
      // Ends the run before any of the state functions, though the signed-out files are already on
      // disk.
      return 1;
    }
    for (const AppRoute& r2 : appRoutes()) {
      const QString path = r2.path.toString();
      // The splash and the sign-in pages have had their turn. Public pages are not skipped, so
      // they appear twice, with "out" and with "in" in the name.
      if (path == kSplashPath || isSignInPage(path)) continue;
      shoot(path, true);
    }
  }
  written += shootSignInStates(outDir);
  // value(0) gives an empty string when no URL was passed, where first() would need a non-empty
  // list. shootHomeStates() takes an empty URL as a sign to leave out the states that need a
  // backend.
  written += shootHomeStates({bff.value(0), email, password, outDir});
  written += shootServersStates({bff.value(0), email, password, outDir});
  written += shootSecurityStates({bff.value(0), email, password, outDir});
  written += shootProfileStates({bff.value(0), email, password, outDir});
  written += shootPurchaseStates(outDir);
  std::fprintf(stdout, "%d snapshots in %s\n", written, qPrintable(outDir));
  // States that could not be shown do not change the exit code; they show up as a lower count in
  // the line above.
  return 0;
}
