/*
 * Sends the account requests and turns the answers into sessions, messages or typed failures. All
 * but logout go through walkCandidates, which tries the backend base URLs in order, one at a time,
 * until a callback settles the result. The callbacks hold the differences between operations:
 * which answers count, which failures end the walk, and when a base URL is made the active one.
 * Sign-in, registration and password reset share postToCandidates, while refresh brings stricter
 * callbacks of its own. Logout makes a single request to the current base URL and ignores its
 * outcome.
 */
#include "auth/auth_api.h"

#include <memory>

#include "core/api/api_endpoints.h"
#include "core/api/bff_failover.h"
#include "core/api/http_error_message.h"
#include "core/services/runtime_bff_config_service.h"
#include "core/storage/app_preferences.h"
#include "core/time/clock.h"

namespace corvane {
namespace {

using Json = nlohmann::ordered_json;

const QString kSessionExpired = QStringLiteral("登录已过期");

// A text field trimmed; none when missing, not a text or blank.
std::optional<QString> trimmedText(const Json& map, const char* key) {
  const auto it = map.find(key);
  if (it == map.end() || !it->is_string()) return std::nullopt;
  const QString text = QString::fromStdString(it->get<std::string>()).trimmed();
  if (text.isEmpty()) return std::nullopt;
  return text;
}

// A failure without a response, or with a body that is not an object, gives an empty object, so
// callers can look up fields without further checks.
Json bodyMap(const HttpFailure& failure) {
  if (!failure.response()) return Json::object();
  return _asMap(failure.response()->body).value_or(Json::object());
}

// One header (built outside the coroutines: GCC 12 cannot take a braced list of literals there).
HttpHeaders header(const char* name, const QByteArray& value) {
  HttpHeaders headers;
  headers.append({QByteArray(name), value});
  return headers;
}

bool isClientError(int status) {
  return status >= 400 && status <= 499;
}

// Missing or null gives the fallback and leaves `ok` alone. Another type, such as "3" or 2.5,
// clears `ok` and gives none. Since `ok` is never set back to true, one flag can gather several
// reads, but it must be checked before the results are dereferenced.
std::optional<qint64> strictInt(const Json& map, const char* key, qint64 fallback, bool& ok) {
  const auto it = map.find(key);
  if (it == map.end() || it->is_null()) return fallback;
  if (!it->is_number_integer()) {
    ok = false;
    return std::nullopt;
  }
  return it->get<qint64>();
}

}  // namespace

QString toString(AuthApiFailureKind kind) {
  switch (kind) {
    case AuthApiFailureKind::unauthorized:
      return QStringLiteral("unauthorized");
    case AuthApiFailureKind::business:
      return QStringLiteral("business");
    case AuthApiFailureKind::transient:
      return QStringLiteral("transient");
    case AuthApiFailureKind::unknown:
      // Leaves the switch for the final return, which also serves a value outside the enumeration.
      break;
  }
  return QStringLiteral("unknown");
}

Json LoginDevicePayload::toLoginJson() const {
  return Json{{"deviceId", deviceId.toStdString()},
              {"deviceName", deviceName.toStdString()},
              {"deviceType", deviceType.toStdString()},
              {"deviceFingerprint", deviceFingerprint.toStdString()}};
}

AuthApi::AuthApi(HttpClientContext http, RuntimeBffConfigService& runtime,
                 AppPreferences& preferences, Clock& clock)
    : http_(std::move(http)), runtime_(runtime), preferences_(preferences), clock_(clock) {}

std::unique_ptr<HttpClient> AuthApi::candidateClient(const QString& base, int index) const {
  std::unique_ptr<HttpClient> client = createHttpClient(http_, base);
  // The timeouts depend on the candidate's place in the list, so each attempt needs its own
  // client, set up before its request.
  applyPerAttemptTimeouts(client->options(), index, /*withSend=*/false);
  return client;
}

// Reads the form with separate access and refresh tokens. Both tokens and a user object are
// required; one `ok` flag gathers the text reads, so a malformed expiry field refuses the session
// as well.
std::optional<AuthSession> AuthApi::parseSession(const Json& body, const QDateTime& now) {
  if (!body.is_object()) return std::nullopt;
  bool ok = true;
  const QString access = strictTextField(body, "accessToken", ok).value_or(QString());
  const QString refresh = strictTextField(body, "refreshToken", ok).value_or(QString());
  const std::optional<QString> expiresAt = strictTextField(body, "expiresAt", ok);
  const std::optional<QString> refreshExpiresAt = strictTextField(body, "refreshExpiresAt", ok);
  const auto user = body.find("user");
  if (!ok || access.isEmpty() || refresh.isEmpty() || user == body.end() || !user->is_object()) {
    return std::nullopt;
  }
  std::optional<AuthUser> parsedUser = AuthUser::fromJson(*user);
  if (!parsedUser) return std::nullopt;
  const std::optional<QDateTime> accessExpiry =
      expiresAt ? tryParseIso8601(*expiresAt) : std::nullopt;
  // A missing or unreadable access expiry becomes `now` plus the default lifetime, whereas the
  // refresh expiry is left empty in that case.
  return AuthSession(access, refresh, accessExpiry.value_or(now.addMSecs(kDefaultAccessLifetimeMs)),
                     refreshExpiresAt ? tryParseIso8601(*refreshExpiresAt) : std::nullopt,
                     std::move(*parsedUser), now);
}

// Reads the form with one token, which then serves as both access and refresh token. The expiry is
// counted from `now`, and no refresh expiry is set.
std::optional<AuthSession> AuthApi::parseSingleTokenSession(const Json& body,
                                                            const QDateTime& now) {
  if (!body.is_object()) return std::nullopt;
  bool ok = true;
  const QString token = strictTextField(body, "token", ok).value_or(QString());
  const auto user = body.find("user");
  if (!ok || token.isEmpty() || user == body.end() || !user->is_object()) return std::nullopt;
  std::optional<AuthUser> parsedUser = AuthUser::fromJson(*user);
  if (!parsedUser) return std::nullopt;
  return AuthSession(token, token, now.addMSecs(kSingleTokenLifetimeMs), std::nullopt,
                     std::move(*parsedUser), now);
}

// Recognises the one failure that login reports with data instead of a plain message. None means
// "not this case" and leaves the failure to the general handling in postToCandidates.
std::optional<AuthSessionResult> AuthApi::deviceLimitResult(const HttpFailure& failure) {
  if (failure.status() != 403) return std::nullopt;
  const Json body = bodyMap(failure);
  if (trimmedText(body, "code") != QStringLiteral("DEVICE_LIMIT_EXCEEDED")) return std::nullopt;
  bool ok = true;
  // Absent details are accepted: a 403 with just the code gives limit 1, count 0, no devices and
  // the default message. Details of the wrong type are not, and the failure is then treated as an
  // ordinary one.
  Json details = Json::object();
  if (const auto it = body.find("details"); it != body.end() && !it->is_null()) {
    if (!it->is_object()) return std::nullopt;
    details = *it;
  }
  std::vector<Json> devices;
  if (const auto it = details.find("devices"); it != details.end() && !it->is_null()) {
    if (!it->is_array()) return std::nullopt;
    for (const Json& device : *it) {
      // Entries that are not objects are dropped, so the list can be shorter than the reported
      // count.
      if (device.is_object()) devices.push_back(device);
    }
  }
  const std::optional<qint64> limit = strictInt(details, "deviceLimit", 1, ok);
  const std::optional<qint64> count = strictInt(details, "deviceCount", 0, ok);
  // Must come before the dereferences below, since a number of the wrong type leaves its optional
  // empty.
  if (!ok) return std::nullopt;
  return AuthSessionResult::deviceLimitExceededResult(
      trimmedText(body, "message").value_or(QStringLiteral("设备已达上限")), *limit, *count,
      std::move(devices));
}

// Both callbacks answer with a result to end the walk or with none to try the next candidate.
// `exhaustedKind` is the kind of failure reported when no candidate settled it.
template <typename T>
QCoro::Task<AuthApiResult<T>> AuthApi::walkCandidates(QString path, Json body, HttpHeaders headers,
                                                      OnAnswer<T> onAnswer, OnFailure<T> onFailure,
                                                      AuthApiFailureKind exhaustedKind) {
  const QStringList candidates = runtime_.orderedConnectionCandidates();
  std::optional<HttpFailure> last;
  for (int index = 0; index < candidates.size(); ++index) {
    const QString base = candidates.at(index);
    std::unique_ptr<HttpClient> client = candidateClient(base, index);
    // Declared outside the try block so that onAnswer runs after it; an exception from onAnswer is
    // then not mistaken for a failed request.
    std::optional<HttpResponse> response;
    try {
      // Path, body and headers are not moved, because the next candidate needs them again.
      response = co_await client->post(path, body, headers);
    } catch (const HttpFailure& failure) {
      if (std::optional<AuthApiResult<T>> result = onFailure(failure)) co_return *result;
      last = failure;
      continue;
    }
    // A turned-down answer does not touch `last`. If the first candidate times out and the second
    // gives an unusable answer, the final message still describes the timeout.
    if (std::optional<AuthApiResult<T>> result = onAnswer(_asMap(response->body), base)) {
      co_return *result;
    }
  }
  // The pointer is null when the list was empty or when each candidate answered but none was
  // accepted.
  co_return AuthApiResult<T>::fail(parseHttpErrorMessage(last ? &*last : nullptr), exhaustedKind);
}

// Here the first candidate that answers ends the walk, because `answered` returns a result in
// every case. `special` may be empty; when set, it sees each failure first.
template <typename T>
QCoro::Task<AuthApiResult<T>> AuthApi::postToCandidates(
    QString path, Json body, std::function<AuthApiResult<T>(const Json& answer)> onAnswer,
    std::optional<QString> objectRequiredText, OnFailure<T> special) {
  RuntimeBffConfigService& runtime = runtime_;
  auto answered = [&runtime, onAnswer, objectRequiredText](
                      const std::optional<Json>& answer,
                      const QString& base) -> std::optional<AuthApiResult<T>> {
    // When an object is required, anything else fails before the base URL is recorded. Otherwise
    // such an answer counts as an empty object and still reaches onAnswer.
    if (objectRequiredText && !answer) return AuthApiResult<T>::fail(*objectRequiredText);
    // Recorded before onAnswer judges the content, so a backend that answered becomes active even
    // if its session turns out unusable.
    runtime.setActiveBaseUrl(base);
    runtime.setActiveBaseUrlAndPersist(base);
    return onAnswer(answer.value_or(Json::object()));
  };
  auto failed = [special](const HttpFailure& failure) -> std::optional<AuthApiResult<T>> {
    // Has to precede the general check: a device-limit failure is a 403 that may carry a message,
    // and the check below would reduce it to that text.
    if (special) {
      if (std::optional<AuthApiResult<T>> result = special(failure)) return result;
    }
    // A 4xx with a message is final, such as a 400 that names the problem. A 4xx without one, a
    // 5xx or a missing response moves on to the next candidate.
    if (isClientError(failure.status())) {
      if (auto message = trimmedText(bodyMap(failure), "message")) {
        return AuthApiResult<T>::fail(*message);
      }
    }
    return std::nullopt;
  };
  co_return co_await walkCandidates<T>(std::move(path), std::move(body), HttpHeaders(), answered,
                                       failed, AuthApiFailureKind::unknown);
}

QCoro::Task<AuthSessionResult> AuthApi::signIn(QString path, Json body, QString failureText,
                                               bool login) {
  Clock& clock = clock_;
  auto onAnswer = [&clock, failureText, login](const Json& answer) {
    const QDateTime now = clock.nowUtc();
    bool ok = true;
    const std::optional<QString> access = strictTextField(answer, "accessToken", ok);
    // Login takes the full form whenever an access token is present; registration only when
    // it is non-empty. Either falls back to the single-token form.
    const bool fullForm = login ? access.has_value() : !access.value_or(QString()).isEmpty();
    // An answer with an empty accessToken and a filled token shows the difference: login picks the
    // full form, which refuses the empty text, while registration reads the single token and
    // succeeds.
    std::optional<AuthSession> session =
        fullForm ? parseSession(answer, now) : parseSingleTokenSession(answer, now);
    // `ok` is tested as well because an accessToken of the wrong type must fail the sign-in even
    // when the single-token form could be read.
    if (!ok || !session) return AuthSessionResult::fail(failureText);
    // Reads the device id after the session has been accepted, so a malformed one costs the bound
    // flag and not the sign-in. The single-token form and registration do not report a bound
    // device.
    const bool bound =
        login && fullForm && !strictTextField(answer, "deviceId", ok).value_or(QString()).isEmpty();
    return AuthSessionResult::ok(std::move(*session), bound && ok);
  };
  OnFailure<AuthSession> onFailure;
  // Registration leaves the callback empty, so a device-limit code gets no special treatment
  // there.
  if (login) onFailure = &AuthApi::deviceLimitResult;
  co_return co_await postToCandidates<AuthSession>(std::move(path), std::move(body), onAnswer,
                                                   failureText, onFailure);
}

QCoro::Task<AuthSessionResult> AuthApi::login(QString email, QString password,
                                              LoginDevicePayload device) {
  // The email is trimmed, but the password goes out as typed, since blanks can belong to it.
  Json body{{"email", email.trimmed().toStdString()}, {"password", password.toStdString()}};
  // Merges the device fields into the top level of the body, beside the email and the password.
  body.update(device.toLoginJson());
  co_return co_await signIn(QString(ApiEndpoints::authLogin), std::move(body),
                            QStringLiteral("登录失败"), /*login=*/true);
}

QCoro::Task<AuthSessionResult> AuthApi::registerAccount(QString email, QString password) {
  Json body{{"email", email.trimmed().toStdString()}, {"password", password.toStdString()}};
  co_return co_await signIn(QString(ApiEndpoints::authRegister), std::move(body),
                            QStringLiteral("注册失败"), /*login=*/false);
}

QCoro::Task<AuthTextResult> AuthApi::forgotPasswordSendCode(QString email) {
  Json body{{"email", email.trimmed().toStdString()}};
  co_return co_await postToCandidates<QString>(
      QString(ApiEndpoints::authForgotPasswordSendCode), std::move(body),
      [](const Json& answer) {
        // Any answer counts as success here, even one that is not an object, because no
        // required-object text is passed; the message merely replaces the default wording.
        return AuthTextResult::ok(
            trimmedText(answer, "message").value_or(QStringLiteral("验证码已发送")));
      },
      std::nullopt);
}

QCoro::Task<AuthTextResult> AuthApi::forgotPasswordVerifyAndReset(QString email, QString code,
                                                                  QString newPassword) {
  // Code and new password are sent untrimmed, unlike the email.
  Json body{{"email", email.trimmed().toStdString()},
            {"code", code.toStdString()},
            {"newPassword", newPassword.toStdString()}};
  co_return co_await postToCandidates<QString>(
      QString(ApiEndpoints::authForgotPasswordVerifyAndReset), std::move(body),
      [](const Json& answer) {
        return AuthTextResult::ok(
            trimmedText(answer, "message").value_or(QStringLiteral("密码已重置")));
      },
      std::nullopt);
}

QCoro::Task<AuthSessionResult> AuthApi::refresh(QString refreshToken) {
  // The same id goes into the body and the header of the request.
  const QString deviceId = preferences_.getOrCreateDeviceId();
  Json body{{"refreshToken", refreshToken.toStdString()},
            {"deviceFingerprint", deviceId.toStdString()}};
  RuntimeBffConfigService& runtime = runtime_;
  Clock& clock = clock_;
  auto answered = [&runtime, &clock](const std::optional<Json>& answer,
                                     const QString& base) -> std::optional<AuthSessionResult> {
    // Unlike in postToCandidates, an answer without a usable session does not end the walk: the
    // next candidate is tried and this base URL is not recorded.
    if (!answer) return std::nullopt;
    const QDateTime now = clock.nowUtc();
    // The mere presence of the key picks the form. With accessToken set to null, the full form is
    // chosen and refused, and a single token beside it is not considered.
    std::optional<AuthSession> session = answer->contains("accessToken")
                                             ? parseSession(*answer, now)
                                             : parseSingleTokenSession(*answer, now);
    if (!session) return std::nullopt;
    runtime.setActiveBaseUrl(base);
    runtime.setActiveBaseUrlAndPersist(base);
    return AuthSessionResult::ok(std::move(*session));
  };
  auto failed = [](const HttpFailure& failure) -> std::optional<AuthSessionResult> {
    const Json answer = bodyMap(failure);
    const std::optional<QString> message = trimmedText(answer, "message");
    const std::optional<QString> code = trimmedText(answer, "code");
    // A 401 is final whatever its body says, and its own message is not used.
    if (failure.status() == 401) {
      return AuthSessionResult::fail(kSessionExpired, AuthApiFailureKind::unauthorized);
    }
    // These codes count at any status. They are tested before the general 4xx rule, which would
    // file the same failure under business and hide that the session is over.
    if (code == QStringLiteral("REFRESH_SESSION_INVALID") ||
        code == QStringLiteral("REFRESH_TOKEN_INVALID") ||
        code == QStringLiteral("DEVICE_UNBOUND")) {
      return AuthSessionResult::fail(message.value_or(kSessionExpired),
                                     AuthApiFailureKind::unauthorized);
    }
    if (isClientError(failure.status()) && message) {
      return AuthSessionResult::fail(*message, AuthApiFailureKind::business);
    }
    // Other failures, such as a 503 or a lost connection, go on to the next candidate; once the
    // list is used up the result is transient.
    return std::nullopt;
  };
  co_return co_await walkCandidates<AuthSession>(QString(ApiEndpoints::authRefresh),
                                                 std::move(body),
                                                 header("X-Device-Fingerprint", deviceId.toUtf8()),
                                                 answered, failed, AuthApiFailureKind::transient);
}

// Repeats refresh up to four times, each a full walk over the candidates. Success or an
// unauthorized failure stops it early; otherwise the caller gets the result of the last attempt.
QCoro::Task<AuthSessionResult> AuthApi::refreshForBootstrap(QString refreshToken) {
  AuthSessionResult result;
  for (int attempt = 0; attempt < 4; ++attempt) {
    // No wait before the first attempt; attempts 1, 2 and 3 use delays 0, 1 and 2 of the table.
    if (attempt > 0) co_await clock_.sleep(kBootstrapRefreshDelaysMs[attempt - 1]);
    result = co_await refresh(refreshToken);
    if (result.success || isRefreshUnauthorizedFailure(result)) break;
  }
  co_return result;
}

QCoro::Task<> AuthApi::logout(std::optional<QString> accessToken,
                              std::optional<QString> refreshToken) {
  // Without an access token there is nothing to authorize the request with, so none is sent.
  if (!accessToken || accessToken->isEmpty()) co_return;
  std::unique_ptr<HttpClient> client = createHttpClient(http_, runtime_.currentBaseUrl());
  Json body = Json::object();
  // The refresh token is optional; without it the body is an empty object.
  if (refreshToken && !refreshToken->isEmpty()) body["refreshToken"] = refreshToken->toStdString();
  try {
    co_await client->post(QString(ApiEndpoints::authLogout), body,
                          header("Authorization", "Bearer " + accessToken->toUtf8()));
  } catch (const std::exception&) {
    // The session ends locally whatever the backend says.
  }
}

}  // namespace corvane
