#pragma once

#include <QObject>
#include <QTcpServer>
#include <QTcpSocket>

namespace corvane::test {

// Accepts and drops every connection, as a server that closes at once would: connections left
// pending fill the listen backlog, and later probes would hang until their time-out.
inline void acceptAndDrop(QTcpServer& server) {
  QObject::connect(&server, &QTcpServer::newConnection, &server, [&server] {
    while (QTcpSocket* accepted = server.nextPendingConnection()) {
      accepted->abort();
      accepted->deleteLater();
    }
  });
}

}  // namespace corvane::test
