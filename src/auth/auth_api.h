#pragma once

#include <QString>

#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>
#include <nlohmann/json.hpp>

#include "auth/auth_api_result.h"
#include "core/api/http_client.h"

namespace corvane {

class AppPreferences;
class Clock;
class RuntimeBffConfigService;

// The backend's sign-in resources: login, registration, refresh, logout and the two
// password-reset steps. Each call walks the backend candidates itself on fresh bare clients
// and answers with a result value whose message is ready to show; only programming errors
// escape.
class AuthApi {
 public:
  static constexpr qint64 kDefaultAccessLifetimeMs = 86400LL * 1000;
  static constexpr qint64 kSingleTokenLifetimeMs = 604800LL * 1000;
  // Waits before the second, third and fourth refresh of a start-up restore.
  static constexpr qint64 kBootstrapRefreshDelaysMs[] = {200, 500, 1000};

  AuthApi(HttpClientContext http, RuntimeBffConfigService& runtime, AppPreferences& preferences,
          Clock& clock);

  QCoro::Task<AuthSessionResult> login(QString email, QString password, LoginDevicePayload device);
  // `register` in the backend's words; the name is taken by the language.
  QCoro::Task<AuthSessionResult> registerAccount(QString email, QString password);
  QCoro::Task<AuthSessionResult> refresh(QString refreshToken);
  // Up to four refreshes, stopping at a success or a rejection of the session.
  QCoro::Task<AuthSessionResult> refreshForBootstrap(QString refreshToken);
  QCoro::Task<AuthTextResult> forgotPasswordSendCode(QString email);
  QCoro::Task<AuthTextResult> forgotPasswordVerifyAndReset(QString email, QString code,
                                                           QString newPassword);
  // Tells the backend the session ends; never fails.
  QCoro::Task<> logout(std::optional<QString> accessToken, std::optional<QString> refreshToken);

  template <typename T>
  static bool isRefreshUnauthorizedFailure(const AuthApiResult<T>& result) {
    return !result.success && (result.message == QStringLiteral("登录已过期") ||
                               result.failureKind == AuthApiFailureKind::unauthorized);
  }

  // A session from a sign-in answer; none when tokens or user are missing or of the wrong type.
  static std::optional<AuthSession> parseSession(const nlohmann::ordered_json& body,
                                                 const QDateTime& now);
  // The single-token form: `token` as both tokens, seven days, no refresh expiry.
  static std::optional<AuthSession> parseSingleTokenSession(const nlohmann::ordered_json& body,
                                                            const QDateTime& now);
  // The device-limit refusal of a login, or none when the failure is something else.
  static std::optional<AuthSessionResult> deviceLimitResult(const HttpFailure& failure);

 private:
  // What one candidate's outcome means: a result ends the walk, none tries the next candidate.
  template <typename T>
  using OnAnswer = std::function<std::optional<AuthApiResult<T>>(
      const std::optional<nlohmann::ordered_json>& answerMap, const QString& base)>;
  template <typename T>
  using OnFailure = std::function<std::optional<AuthApiResult<T>>(const HttpFailure& failure)>;

  // POSTs to each candidate in order on a fresh bare client with per-attempt time-outs. When
  // no outcome ends the walk: the last failure's text, of `exhaustedKind`.
  template <typename T>
  QCoro::Task<AuthApiResult<T>> walkCandidates(QString path, nlohmann::ordered_json body,
                                               HttpHeaders headers, OnAnswer<T> onAnswer,
                                               OnFailure<T> onFailure,
                                               AuthApiFailureKind exhaustedKind);
  // The walk of login, registration and the password-reset calls: a 2xx answer switches the
  // base (unless a required map is missing), a 4xx with a message ends it with that message.
  template <typename T>
  QCoro::Task<AuthApiResult<T>> postToCandidates(
      QString path, nlohmann::ordered_json body,
      std::function<AuthApiResult<T>(const nlohmann::ordered_json& answer)> onAnswer,
      std::optional<QString> objectRequiredText, OnFailure<T> special = {});
  QCoro::Task<AuthSessionResult> signIn(QString path, nlohmann::ordered_json body,
                                        QString failureText, bool readDeviceId);
  std::unique_ptr<HttpClient> candidateClient(const QString& base, int index) const;

  HttpClientContext http_;
  RuntimeBffConfigService& runtime_;
  AppPreferences& preferences_;
  Clock& clock_;
};

}  // namespace corvane
