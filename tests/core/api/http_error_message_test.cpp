/*
 * Checks how a failed HTTP call is turned into a text for the user, whether it justifies trying
 * another base, and what the failure says about itself. The tables build their failures with
 * failureOf, which combines a failure kind with an optional status and body, and pass them to
 * parseHttpErrorMessage or isFailoverError. No network is involved. The last test builds a failure
 * by hand, with secrets in it, and checks the text of what().
 */
#include <gtest/gtest.h>

#include "core/api/bff_failover.h"
#include "core/api/http_client.h"
#include "core/api/http_error_message.h"

using namespace corvane;
using Json = nlohmann::ordered_json;

namespace {

// Without a status there is no response at all, as when the connection fails before an answer.
// With a status but no body, the body is JSON null.
HttpFailure failureOf(HttpFailureKind kind, std::optional<int> status = std::nullopt,
                      Json body = Json()) {
  std::optional<HttpResponse> response;
  if (status) {
    response = HttpResponse{};
    response->status = *status;
    response->body = std::move(body);
  }
  HttpRequest request;
  request.path = "/api/client/auth/me";
  return HttpFailure(kind, request, response);
}

// The texts are written out here and not taken from the parser, so changing the wording there has
// to be matched here.
const char kNoBff[] = "当前客户端无法连接 BFF，请前往官网重新下载客户端";
const char k404[] =
    "无法访问接口（404）。请确认 BFF 公网域名与 Nginx 已将 /api 反代到 BFF；若仍失败请联系运维";
const char kServer[] = "服务端暂时不可用，请稍后重试";
const char kCert[] = "安全连接验证失败，请检查系统时间、网络或联系客服";
const char kNetwork[] = "网络连接失败，请检查网络或稍后重试";
const char kRetry[] = "操作失败，请重试";

using K = HttpFailureKind;

// A text from the backend comes first: message, then msg, then error, skipping blanks and values
// that are not text. It beats the status, so a 500 with a message shows that message. Without one,
// 404 and 5xx have texts of their own, other statuses name their number, and failures without a
// response go by their kind.
TEST(HttpErrorMessageTest, EveryRowOfTheTable) {
  struct Case {
    const char* name;
    std::optional<HttpFailure> failure;
    const char* expected;
  };
  const Case cases[] = {
      {"no failure", std::nullopt, kNoBff},
      {"message, trimmed", failureOf(K::ErrorStatus, 400, {{"message", "  邮箱已注册 "}}),
       "邮箱已注册"},
      {"msg when message is blank",
       failureOf(K::ErrorStatus, 400, {{"message", "  "}, {"msg", "验证码错误"}}), "验证码错误"},
      {"error when message is not a text",
       failureOf(K::ErrorStatus, 409, {{"message", 12}, {"error", "冲突"}}), "冲突"},
      {"message wins over a 500", failureOf(K::ErrorStatus, 500, {{"message", "库存不足"}}),
       "库存不足"},
      {"JSON sent as text", failureOf(K::ErrorStatus, 502, "  {\"error\":\"网关错误\"}"),
       "网关错误"},
      {"text that does not decode", failureOf(K::ErrorStatus, 500, "{oops"), kServer},
      {"404 with a text body", failureOf(K::ErrorStatus, 404, "Not Found"), k404},
      {"404 with a code only", failureOf(K::ErrorStatus, 404, {{"code", "NOT_FOUND"}}), k404},
      {"503 without a body", failureOf(K::ErrorStatus, 503), kServer},
      {"certificate rejected", failureOf(K::CertificateRejected), kCert},
      {"connect time-out", failureOf(K::ConnectTimeout), kNetwork},
      {"send time-out", failureOf(K::SendTimeout), kNetwork},
      {"receive time-out", failureOf(K::ReceiveTimeout), kNetwork},
      {"connection error", failureOf(K::ConnectionError), kNetwork},
      {"cancelled", failureOf(K::Cancelled), kRetry},
      {"other", failureOf(K::Other), kRetry},
      {"418 with plain text", failureOf(K::ErrorStatus, 418, "I'm a teapot"),
       "请求失败（HTTP 418），请稍后重试"},
      {"401 with an empty map", failureOf(K::ErrorStatus, 401, Json::object()),
       "请求失败（HTTP 401），请稍后重试"},
      {"error status without a response", failureOf(K::ErrorStatus), kRetry},
      {"message in a list body is ignored", failureOf(K::ErrorStatus, 400, Json::array({"x"})),
       "请求失败（HTTP 400），请稍后重试"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty optional stands for having no failure at all, which the parser receives as a null
    // pointer.
    EXPECT_EQ(parseHttpErrorMessage(c.failure ? &*c.failure : nullptr),
              QString::fromUtf8(c.expected));
  }
}

// Time-outs and connection errors move on to another base, and so do 404 and 5xx unless the body
// shows that the backend itself answered. A message or a text code does that: 500 with code 1
// moves on, with code "X" it does not. The other 4xx rows stay, 499 included.
TEST(HttpErrorMessageTest, FailoverDecisionFollowsKindStatusAndBody) {
  struct Case {
    const char* name;
    HttpFailure failure;
    bool failsOver;
  };
  const Case cases[] = {
      {"connect time-out", failureOf(K::ConnectTimeout), true},
      {"send time-out", failureOf(K::SendTimeout), true},
      {"receive time-out", failureOf(K::ReceiveTimeout), true},
      {"connection error", failureOf(K::ConnectionError), true},
      {"cancelled", failureOf(K::Cancelled), false},
      {"certificate rejected", failureOf(K::CertificateRejected), false},
      {"other without response", failureOf(K::Other), false},
      {"401", failureOf(K::ErrorStatus, 401), false},
      {"403", failureOf(K::ErrorStatus, 403), false},
      {"404", failureOf(K::ErrorStatus, 404), true},
      {"404 with a message", failureOf(K::ErrorStatus, 404, {{"message", "没有这个订单"}}), false},
      {"521", failureOf(K::ErrorStatus, 521), true},
      {"524", failureOf(K::ErrorStatus, 524), true},
      {"500 numeric code", failureOf(K::ErrorStatus, 500, {{"code", 1}}), true},
      {"500 text code", failureOf(K::ErrorStatus, 500, {{"code", "X"}}), false},
      {"500 blank message", failureOf(K::ErrorStatus, 500, {{"message", " "}}), true},
      {"503 message as text body", failureOf(K::ErrorStatus, 503, " {\"msg\":\"维护\"}"), false},
      {"400", failureOf(K::ErrorStatus, 400), false},
      {"499", failureOf(K::ErrorStatus, 499), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(isFailoverError(c.failure), c.failsOver);
  }
}

TEST(HttpErrorMessageTest, FailureTextNamesNoHeadersOrBodies) {
  HttpRequest request;
  request.method = "POST";
  request.path = "/api/client/auth/refresh";
  // Marked values sit in the request header, the request body and the response body, the three
  // places a careless text could copy from.
  request.setHeader("Authorization", "Bearer secret-access");
  request.body = Json{{"refreshToken", "secret-refresh"}};
  HttpResponse response;
  response.status = 500;
  response.body = Json{{"accessToken", "secret-new"}};
  // what() points into a temporary failure, so the text is copied into a string before that object
  // is gone.
  const std::string text = HttpFailure(K::ErrorStatus, request, response).what();
  // Compared in full, so any addition to the text fails here.
  EXPECT_EQ(text, "HTTP failure (error status): POST /api/client/auth/refresh, status 500");
}

}  // namespace
