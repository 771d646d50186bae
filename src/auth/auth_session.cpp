/*
 * Converts sessions between their in-memory value and JSON storage text, and answers expiry
 * questions against a time the caller passes in. Reading goes from fromStorageString through a
 * bounded parse to fromJson, where one flag gathers type errors across the fields, so that a
 * single wrong type rejects the whole record. Writing goes from toJson to toStorageString, and
 * both directions share the ISO-8601 helpers.
 */
#include "auth/auth_session.h"

#include <QTimeZone>

#include "core/api/bounded_json.h"

namespace corvane {
namespace {

using Json = nlohmann::ordered_json;

// Only a wrong type lowers `ok`; text that is no time is tolerated as absent. "soon" gives none
// with `ok` untouched, while the number 5 gives none with `ok` false.
std::optional<QDateTime> timeField(const Json& map, const char* key, bool& ok) {
  const std::optional<QString> text = strictTextField(map, key, ok);
  return text ? tryParseIso8601(*text) : std::nullopt;
}

std::string utf8(const QString& text) {
  return text.toStdString();
}

}  // namespace

std::optional<QString> strictTextField(const Json& map, const char* key, bool& ok) {
  const auto it = map.find(key);
  if (it == map.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) {
    // The flag is lowered here but never raised, so a caller starts it at true, passes it through
    // several reads and checks it once at the end.
    ok = false;
    return std::nullopt;
  }
  return QString::fromStdString(it->get<std::string>());
}

QString toIso8601String(const QDateTime& time) {
  if (time.timeSpec() == Qt::UTC) return time.toString(Qt::ISODateWithMs);
  // Any other zone is written as local time without a zone, as it was read.
  return time.toLocalTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
}

std::optional<QDateTime> tryParseIso8601(const QString& raw) {
  const QString text = raw.trimmed();
  if (text.isEmpty()) return std::nullopt;
  QDateTime parsed = QDateTime::fromString(text, Qt::ISODateWithMs);
  if (!parsed.isValid()) parsed = QDateTime::fromString(text, Qt::ISODate);
  if (!parsed.isValid()) {
    // "2026-01-01 08:00:00Z": a blank in place of the "T".
    QString withT = text;
    // Index 10 is the place right after "yyyy-MM-dd"; the size test keeps shorter text from being
    // read past its end.
    if (withT.size() > 10 && withT.at(10) == QLatin1Char(' ')) withT[10] = QLatin1Char('T');
    parsed = QDateTime::fromString(withT, Qt::ISODateWithMs);
  }
  if (!parsed.isValid()) return std::nullopt;
  if (parsed.timeSpec() == Qt::LocalTime) return parsed;
  // Offsets are folded into UTC: "2026-01-01T08:00:00+08:00" becomes 00:00:00 UTC of that day and
  // is later written with a "Z".
  return parsed.toUTC();
}

nlohmann::ordered_json AuthUser::toJson() const {
  return Json{{"id", utf8(id)}, {"email", utf8(email)}, {"panelUserId", utf8(panelUserId)}};
}

std::optional<AuthUser> AuthUser::fromJson(const Json& map) {
  if (!map.is_object()) return std::nullopt;
  bool ok = true;
  AuthUser user;
  user.id = strictTextField(map, "id", ok).value_or(QString());
  user.email = strictTextField(map, "email", ok).value_or(QString());
  user.panelUserId = strictTextField(map, "panelUserId", ok).value_or(QString());
  if (!ok) return std::nullopt;
  return user;
}

AuthSession::AuthSession(QString accessToken, QString refreshToken, QDateTime accessTokenExpiresAt,
                         std::optional<QDateTime> refreshTokenExpiresAt, AuthUser user,
                         std::optional<QDateTime> lastRefreshAt,
                         std::optional<QDateTime> lastRefreshFailureAt,
                         std::optional<QString> lastRefreshFailureMessage)
    : accessToken_(std::move(accessToken)),
      refreshToken_(std::move(refreshToken)),
      accessTokenExpiresAt_(std::move(accessTokenExpiresAt)),
      refreshTokenExpiresAt_(std::move(refreshTokenExpiresAt)),
      lastRefreshAt_(std::move(lastRefreshAt)),
      lastRefreshFailureAt_(std::move(lastRefreshFailureAt)),
      lastRefreshFailureMessage_(std::move(lastRefreshFailureMessage)),
      user_(std::move(user)) {}

bool AuthSession::isAccessTokenExpired(const QDateTime& now) const {
  // With an expiry of 12:00:00.000, the sum at 11:59:00.000 equals it and the token still counts
  // as valid; one millisecond later it counts as expired.
  return now.addMSecs(kAccessExpiryMarginMs) > accessTokenExpiresAt_;
}

bool AuthSession::isRefreshTokenExpired(const QDateTime& now) const {
  // No margin here: the token still counts as valid at the exact expiry time.
  return refreshTokenExpiresAt_ && now > *refreshTokenExpiresAt_;
}

// Changes the refresh history only. Tokens and expiry times are carried over, so a new token pair
// needs a newly built session.
AuthSession AuthSession::copyWith(const Refreshed& refreshed) const {
  AuthSession copy = *this;
  copy.lastRefreshAt_ = refreshed.at;
  copy.lastRefreshFailureAt_.reset();
  copy.lastRefreshFailureMessage_.reset();
  return copy;
}

AuthSession AuthSession::copyWith(const RefreshFailed& failed) const {
  AuthSession copy = *this;
  // A later failure overwrites an earlier one, so only the latest time and message are kept.
  copy.lastRefreshFailureAt_ = failed.at;
  copy.lastRefreshFailureMessage_ = failed.message;
  return copy;
}

nlohmann::ordered_json AuthSession::toJson() const {
  Json j = Json::object();
  j["accessToken"] = utf8(accessToken_);
  j["refreshToken"] = utf8(refreshToken_);
  j["accessTokenExpiresAt"] = utf8(toIso8601String(accessTokenExpiresAt_));
  if (refreshTokenExpiresAt_) {
    j["refreshTokenExpiresAt"] = utf8(toIso8601String(*refreshTokenExpiresAt_));
  }
  if (lastRefreshAt_) j["lastRefreshAt"] = utf8(toIso8601String(*lastRefreshAt_));
  if (lastRefreshFailureAt_) {
    j["lastRefreshFailureAt"] = utf8(toIso8601String(*lastRefreshFailureAt_));
  }
  // An empty message is left out and therefore reads back as none, so such a session does not
  // compare equal to its restored copy.
  if (lastRefreshFailureMessage_ && !lastRefreshFailureMessage_->isEmpty()) {
    j["lastRefreshFailureMessage"] = utf8(*lastRefreshFailureMessage_);
  }
  j["user"] = user_.toJson();
  return j;
}

QString AuthSession::toStorageString() const {
  // Compact output on one line. The replace handler substitutes invalid UTF-8, where the default
  // handler would throw.
  return QString::fromStdString(toJson().dump(-1, ' ', false, Json::error_handler_t::replace));
}

std::optional<AuthSession> AuthSession::fromJson(const Json& map, const QDateTime& now) {
  if (!map.is_object()) return std::nullopt;
  bool ok = true;
  AuthSession s;
  s.accessToken_ = strictTextField(map, "accessToken", ok).value_or(QString());
  s.refreshToken_ = strictTextField(map, "refreshToken", ok).value_or(QString());
  // With `now` as expiry, the check compares now + 60 s against now, which is expired at once.
  s.accessTokenExpiresAt_ = timeField(map, "accessTokenExpiresAt", ok).value_or(now);
  s.refreshTokenExpiresAt_ = timeField(map, "refreshTokenExpiresAt", ok);
  s.lastRefreshAt_ = timeField(map, "lastRefreshAt", ok);
  s.lastRefreshFailureAt_ = timeField(map, "lastRefreshFailureAt", ok);
  s.lastRefreshFailureMessage_ = strictTextField(map, "lastRefreshFailureMessage", ok);
  const auto user = map.find("user");
  // A missing or null user leaves the three user fields empty; a user that is present but
  // malformed rejects the whole session.
  if (user != map.end() && !user->is_null()) {
    std::optional<AuthUser> parsed = AuthUser::fromJson(*user);
    if (!parsed) return std::nullopt;
    s.user_ = std::move(*parsed);
  }
  // Missing tokens do not lower the flag: a record without them still gives a session, with empty
  // tokens.
  if (!ok) return std::nullopt;
  return s;
}

std::optional<AuthSession> AuthSession::fromStorageString(const std::optional<QString>& text,
                                                          const QDateTime& now) {
  if (!text || text->isEmpty()) return std::nullopt;
  // Valid JSON of another kind, such as an array, gets past this parse and is refused by fromJson.
  const std::optional<Json> parsed = parseBoundedJson(text->toUtf8());
  if (!parsed) return std::nullopt;
  return fromJson(*parsed, now);
}

}  // namespace corvane
