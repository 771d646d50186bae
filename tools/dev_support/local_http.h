#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrlQuery>

class QHttpServerRequest;
class QTcpSocket;

namespace corvane::devtools {

using HttpHeaders = QList<QPair<QByteArray, QByteArray>>;

// A request as a local server received it, copied out of the server's request object so it
// can outlive it.
struct HttpRequestData {
  QByteArray method;
  QString path;
  QUrlQuery query;
  HttpHeaders headers;
  QByteArray body;

  static HttpRequestData from(const QHttpServerRequest& request);
  // The first header of that name (case-insensitive), empty when there is none.
  QByteArray header(const QByteArray& name) const;
};

// Writes a whole HTTP/1.1 answer to `socket` and closes the connection. Without
// `announceLength` the body runs until the connection closes. Does nothing when the socket
// is gone or no longer connected.
void writeHttpReply(QTcpSocket* socket, int status, const HttpHeaders& headers,
                    const QByteArray& body, bool announceLength = true);

}  // namespace corvane::devtools
