#include "app/session_end.h"

#include <QGuiApplication>
#include <QSessionManager>
#include <QSocketNotifier>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace corvane {

#ifdef Q_OS_UNIX
namespace {
// The write end of the self-pipe; the handler only writes one byte to it.
int g_termFd[2] = {-1, -1};

void onTerm(int) {
  const char byte = 1;
  [[maybe_unused]] const ssize_t n = ::write(g_termFd[0], &byte, 1);
}
}  // namespace
#endif

SessionEndWatcher::SessionEndWatcher(QObject* parent) : QObject(parent) {
  if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    connect(app, &QGuiApplication::commitDataRequest, this, [this](QSessionManager&) {
      Q_EMIT sessionEnding();
    });
  }
#ifdef Q_OS_UNIX
  if (g_termFd[0] < 0 && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_termFd) == 0) {
    ::fcntl(g_termFd[0], F_SETFL, O_NONBLOCK);
    ::fcntl(g_termFd[1], F_SETFL, O_NONBLOCK);
    struct sigaction sa {};
    sa.sa_handler = onTerm;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    // Ctrl+C, a closed terminal and Ctrl+\ would otherwise end the client with the desktop
    // proxy still pointing at the tunnel.
    for (const int signal : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) ::sigaction(signal, &sa, nullptr);
  }
  if (g_termFd[1] >= 0) {
    notifier_ = new QSocketNotifier(g_termFd[1], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] {
      char buf[16];
      while (::read(g_termFd[1], buf, sizeof buf) > 0) {
      }
      Q_EMIT sessionEnding();
    });
  }
#endif
}

SessionEndWatcher::~SessionEndWatcher() = default;

}  // namespace corvane
