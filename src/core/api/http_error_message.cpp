/*
 * Picks the one text shown for a failed request, from the most specific source to the least. A
 * message in the response body wins, then the 404 and 5xx texts, then the failure kind, and last
 * the bare status. A 500 that carries its own message therefore shows that message.
 */
#include "core/api/http_error_message.h"

#include "core/api/bff_failover.h"
#include "core/api/http_client.h"

namespace corvane {
namespace {

using Json = nlohmann::ordered_json;

}  // namespace

std::optional<QString> _messageFromApiBody(const Json& body) {
  if (!body.is_object()) return std::nullopt;
  for (const char* key : {"message", "msg", "error"}) {
    const auto it = body.find(key);
    // A missing, non-text or blank value moves on to the next key: a blank `message` beside an
    // `error` of "busy" gives "busy".
    if (it == body.end() || !it->is_string()) continue;
    const QString text = QString::fromStdString(it->get<std::string>()).trimmed();
    if (!text.isEmpty()) return text;
  }
  return std::nullopt;
}

QString parseHttpErrorMessage(const HttpFailure* failure) {
  if (!failure) return QStringLiteral("当前客户端无法连接 BFF，请前往官网重新下载客户端");
  if (const auto& response = failure->response()) {
    // A map body, or a text body that decodes to one; only maps carry a message.
    if (const std::optional<Json> map = _asMap(response->body)) {
      if (auto message = _messageFromApiBody(*map)) return *message;
    }
    if (response->status == 404) {
      return QStringLiteral(
          "无法访问接口（404）。请确认 BFF 公网域名与 Nginx 已将 /api 反代到 "
          "BFF；若仍失败请联系运维");
    }
    if (response->status >= 500) return QStringLiteral("服务端暂时不可用，请稍后重试");
  }
  const HttpFailureKind kind = failure->kind();
  if (kind == HttpFailureKind::CertificateRejected) {
    return QStringLiteral("安全连接验证失败，请检查系统时间、网络或联系客服");
  }
  if (isTransportFailure(kind)) return QStringLiteral("网络连接失败，请检查网络或稍后重试");
  if (kind != HttpFailureKind::ErrorStatus) return QStringLiteral("操作失败，请重试");
  // A 403 without a message ends here and shows its number; status() is 0 when there was no
  // response.
  if (failure->status() > 0) {
    return QStringLiteral("请求失败（HTTP %1），请稍后重试").arg(failure->status());
  }
  return QStringLiteral("操作失败，请重试");
}

}  // namespace corvane
