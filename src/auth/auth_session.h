#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

#include <nlohmann/json.hpp>

namespace corvane {

// The signed-in account. `panelUserId` keys every per-user cache.
struct AuthUser {
  QString id;
  QString email;
  QString panelUserId;

  nlohmann::ordered_json toJson() const;
  // None when a field holds something other than a text (missing fields read as "").
  static std::optional<AuthUser> fromJson(const nlohmann::ordered_json& map);

  bool operator==(const AuthUser&) const = default;
};

// One signed-in session: the token pair, their expiry times, the refresh history and the user.
// An immutable value; the two copyWith forms give the refreshed and the failure-marked copies.
class AuthSession {
 public:
  static constexpr qint64 kAccessExpiryMarginMs = 60000;

  // A new refresh succeeded at `at`: the failure mark is cleared.
  struct Refreshed {
    QDateTime at;
  };
  // A refresh failed transiently at `at` with `message`; the last success is kept.
  struct RefreshFailed {
    QDateTime at;
    QString message;
  };

  AuthSession() = default;
  AuthSession(QString accessToken, QString refreshToken, QDateTime accessTokenExpiresAt,
              std::optional<QDateTime> refreshTokenExpiresAt, AuthUser user,
              std::optional<QDateTime> lastRefreshAt = std::nullopt,
              std::optional<QDateTime> lastRefreshFailureAt = std::nullopt,
              std::optional<QString> lastRefreshFailureMessage = std::nullopt);

  const QString& accessToken() const { return accessToken_; }
  const QString& refreshToken() const { return refreshToken_; }
  const QDateTime& accessTokenExpiresAt() const { return accessTokenExpiresAt_; }
  const std::optional<QDateTime>& refreshTokenExpiresAt() const { return refreshTokenExpiresAt_; }
  const std::optional<QDateTime>& lastRefreshAt() const { return lastRefreshAt_; }
  const std::optional<QDateTime>& lastRefreshFailureAt() const { return lastRefreshFailureAt_; }
  const std::optional<QString>& lastRefreshFailureMessage() const {
    return lastRefreshFailureMessage_;
  }
  const AuthUser& user() const { return user_; }

  // From one minute before the expiry time on.
  bool isAccessTokenExpired(const QDateTime& now) const;
  // Never without a known refresh expiry.
  bool isRefreshTokenExpired(const QDateTime& now) const;

  AuthSession copyWith(const Refreshed& refreshed) const;
  AuthSession copyWith(const RefreshFailed& failed) const;

  // The storage form: keys in a fixed order, absent values left out.
  nlohmann::ordered_json toJson() const;
  QString toStorageString() const;
  // None when a present value has the wrong type. A missing or unreadable access expiry
  // becomes `now`, so the session reads as expired.
  static std::optional<AuthSession> fromJson(const nlohmann::ordered_json& map,
                                             const QDateTime& now);
  // None for no text, empty text, text that is not a JSON object, or a wrong type inside.
  static std::optional<AuthSession> fromStorageString(const std::optional<QString>& text,
                                                      const QDateTime& now);

  bool operator==(const AuthSession&) const = default;

 private:
  QString accessToken_;
  QString refreshToken_;
  QDateTime accessTokenExpiresAt_;
  std::optional<QDateTime> refreshTokenExpiresAt_;
  std::optional<QDateTime> lastRefreshAt_;
  std::optional<QDateTime> lastRefreshFailureAt_;
  std::optional<QString> lastRefreshFailureMessage_;
  AuthUser user_;
};

// A text field of a map read strictly: missing and null give none, a text is returned, and any
// other type gives none with `ok` set to false (the record is then unreadable).
std::optional<QString> strictTextField(const nlohmann::ordered_json& map, const char* key,
                                       bool& ok);

// ISO-8601 text of a time: UTC with a trailing "Z" when the time is UTC, local time without a
// zone otherwise; milliseconds always written.
QString toIso8601String(const QDateTime& time);
// Lenient: none for text that is not an ISO-8601 time. A zone or offset gives a UTC time; no
// zone gives a local time.
std::optional<QDateTime> tryParseIso8601(const QString& text);

}  // namespace corvane
