/*
 * Copies requests out of Qt's HTTP server into plain values and writes answers straight to a
 * socket. A caller can keep an HttpRequestData, let the server's request object go and answer
 * later with writeHttpReply(). Each answer ends its connection, so a socket serves one reply.
 */
#include "dev_support/local_http.h"

#include <QHttpServerRequest>
#include <QTcpSocket>

namespace corvane::devtools {
namespace {

QByteArray methodName(QHttpServerRequest::Method m) {
  switch (m) {
    case QHttpServerRequest::Method::Get:
      return "GET";
    case QHttpServerRequest::Method::Put:
      return "PUT";
    case QHttpServerRequest::Method::Delete:
      return "DELETE";
    case QHttpServerRequest::Method::Post:
      return "POST";
    case QHttpServerRequest::Method::Head:
      return "HEAD";
    case QHttpServerRequest::Method::Options:
      return "OPTIONS";
    case QHttpServerRequest::Method::Patch:
      return "PATCH";
    default:
      return "UNKNOWN";
  }
}

QByteArray reasonPhrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 409:
      return "Conflict";
    case 413:
      return "Payload Too Large";
    case 500:
      return "Internal Server Error";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 507:
      return "Insufficient Storage";
    default:
      // Stands in for codes not listed above; clients go by the number, not by this text.
      return "Status";
  }
}

}  // namespace

HttpRequestData HttpRequestData::from(const QHttpServerRequest& request) {
  HttpRequestData data;
  data.method = methodName(request.method());
  data.path = request.url().path();
  data.query = request.query();
  data.headers = request.headers();
  data.body = request.body();
  return data;
}

QByteArray HttpRequestData::header(const QByteArray& name) const {
  for (const auto& [key, value] : headers) {
    if (key.compare(name, Qt::CaseInsensitive) == 0) return value;
  }
  // A header that is present but has an empty value gives the same result as a missing one.
  return {};
}

// Written by hand rather than through a responder so an answer can go out long after the
// request object is gone; every answer closes the connection.
void writeHttpReply(QTcpSocket* socket, int status, const HttpHeaders& headers,
                    const QByteArray& body, bool announceLength) {
  if (!socket || socket->state() != QAbstractSocket::ConnectedState) return;
  QByteArray out = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) + "\r\n";
  // The caller's headers go out unchanged. Content-Length and Connection are added below, so a
  // caller that also passes them would send them twice.
  for (const auto& [name, value] : headers) out += name + ": " + value + "\r\n";
  if (announceLength) out += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
  out += "Connection: close\r\n\r\n";
  out += body;
  socket->write(out);
  // disconnectFromHost() lets the pending bytes go out before it closes, whereas abort() would cut
  // the answer short.
  socket->disconnectFromHost();
}

}  // namespace corvane::devtools
