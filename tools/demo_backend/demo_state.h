#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

namespace corvane::demo {

using Json = nlohmann::ordered_json;

// Readers that never throw, for a state file a person may have edited.
QString text(const Json& object, const char* key);
qint64 integer(const Json& object, const char* key, qint64 fallback = 0);
double number(const Json& object, const char* key, double fallback = 0);
bool flag(const Json& object, const char* key);
std::optional<QDateTime> time(const Json& object, const char* key);

Json toJson(const QString& value);
Json toJson(const QDateTime& value);  // ISO-8601 UTC with milliseconds

// Random text from an alphabet without look-alike characters, for ids and codes.
QString randomText(int length, const char* alphabet = "abcdefghjkmnpqrstuvwxyz23456789");
// 32 random bytes, URL-safe base64: access and refresh tokens.
QString newToken();
// Tokens are kept as their SHA-256, so the state file never holds one.
QString tokenDigest(const QString& token);

// The demo backend's whole state: accounts (with salted password digests), plans, nodes and
// their core credentials, bound devices, sessions, orders, queued events and feedback. Lives
// as one JSON file, written whole after every change.
class DemoState {
 public:
  // The collections every state holds, each a list.
  static constexpr const char* kCollections[] = {
      "accounts", "plans", "nodes", "devices", "sessions", "orders", "events", "feedback",
      "resetCodes"};

  // The largest state file open() reads; save() never writes a larger one.
  static constexpr qint64 kMaxStateBytes = 4 * 1024 * 1024;
  // Feedback and orders kept: the newest ones.
  static constexpr std::size_t kKeptFeedback = 100;
  static constexpr std::size_t kKeptOrders = 200;

  // Reads `path` through the bounded parse, or seeds a new state when there is no such file.
  // Returns none, with `problem` set, when the file exists but is not a state. What has run out
  // is dropped (see prune()).
  static std::optional<DemoState> open(const QString& path, QString* problem);

  // Drops the sessions and reset codes that have run out by `now`, and all but the newest
  // feedback and orders, so that the state stays far below what open() reads.
  void prune(const QDateTime& now);

  enum class SaveOutcome { saved, tooLarge, failed };
  // Writes the file whole (through a temporary file), readable by the owner only; refuses
  // (tooLarge, nothing written) a state larger than open() would read back.
  SaveOutcome save(QString* problem = nullptr) const;

  Json& doc() { return doc_; }
  const Json& doc() const { return doc_; }
  Json& list(const char* collection) { return doc_[collection]; }

  // The first element of `collection` whose `key` is the text `value`; null when none.
  Json* find(const char* collection, const char* key, const QString& value);
  // Removes the elements of `collection` for which `match` holds; returns how many.
  template <typename Pred>
  int removeIf(const char* collection, Pred match) {
    Json& items = doc_[collection];
    Json kept = Json::array();
    int removed = 0;
    for (Json& item : items) {
      if (match(item)) {
        ++removed;
      } else {
        kept.push_back(std::move(item));
      }
    }
    items = std::move(kept);
    return removed;
  }

  // The demo account seeded with the state.
  static QString demoEmail() { return QStringLiteral("demo@corvane.test"); }

  static Json passwordRecord(const QString& password);
  static bool passwordMatches(const Json& account, const QString& password);

 private:
  explicit DemoState(QString path, Json doc) : path_(std::move(path)), doc_(std::move(doc)) {}
  static Json seed();

  QString path_;
  Json doc_;
};

}  // namespace corvane::demo
