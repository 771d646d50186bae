// A tunnel host that runs until it is killed: the crash-repair tests start it, let it set the
// desktop proxy (GNOME) and start the core, then end it with SIGKILL and check that the next
// host repairs what it left; the owner tests check that a second host leaves it alone.
//
// Usage: tunnel_host_child <core> <state dir> [<nft>]; the configuration comes on standard
// input. With <nft> (a stand-in) the start asks for the kill switch.
// Prints "started <core pid>" once the start was accepted and "status <state>" per report.

#include <QCoreApplication>
#include <QFile>
#include <QTextStream>
#include <QTimer>

#include <cstdio>

#include "core/time/system_clock.h"
#include "platform/linux/linux_tunnel_host.h"

using namespace corvane;

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QStringList args = QCoreApplication::arguments();
  if (args.size() != 3 && args.size() != 4) {
    std::fprintf(stderr, "usage: tunnel_host_child <core> <state dir> [<nft>]\n");
    return 2;
  }
  QFile input;
  if (!input.open(stdin, QIODevice::ReadOnly)) return 2;
  const QString config = QString::fromUtf8(input.readAll());

  SystemClock clock;
  LinuxTunnelHostOptions options;
  options.desktopProxy = DesktopProxyChoice::Gnome;
  const bool killSwitch = args.size() == 4;
  options.nftProgram = killSwitch ? args.at(3) : QString();
  options.kdeNotifyProgram.clear();
  LinuxTunnelHost host(clock, args.at(1), args.at(2), options);

  QTextStream out(stdout);
  QObject::connect(&host, &TunnelHost::statusReport, [&out](const QVariantMap& status) {
    out << "status " << status.value(QStringLiteral("state")).toString() << Qt::endl;
  });
  const QString method = QStringLiteral("startTunnel");
  const QVariantMap startArguments{{QStringLiteral("config"), config},
                                   {QStringLiteral("killSwitch"), killSwitch}};
  auto start = [&]() -> QCoro::Task<> {
    try {
      co_await host.handle(method, startArguments);
      out << "started " << host.corePid() << Qt::endl;
    } catch (const PlatformError& e) {
      out << "failed " << e.code() << Qt::endl;
      QCoreApplication::exit(1);
    }
  };
  QTimer::singleShot(0, &app, [&] { start(); });
  return app.exec();
}
