#pragma once

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include <qcoro/qcorotask.h>

#include "core/rule_strategy/joined_strategy_rules.h"
#include "core/rule_strategy/rule_item.h"
#include "core/rule_strategy/rule_strategy.h"

class QNetworkAccessManager;

namespace corvane {

class Clock;

// A strategy file could not be written (full disk, a directory in the way, ...). The message is
// ready to show after "导入失败：".
class RuleStrategyStoreError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The store of imported rule strategies: the index `strategies_index.json` and one rule file per
// strategy (id + ".json") in the directory `rule_strategies` under the user's documents.
//
// Reads never fail: a missing or unreadable index reads as no strategies and no active one, an
// unreadable rule file as no rules. Writes replace files whole (QSaveFile), so a crash leaves
// either the old or the new file; a failed write throws RuleStrategyStoreError. Every operation
// reads the index, changes it and writes it back; the settings screen runs them one at a time.
//
// Strategy ids are decimal digits only. An id of any other shape, whether passed in or found in
// the index, is refused, because ids name files inside the strategy directory.
class RuleStrategyService : public QObject {
  Q_OBJECT
 public:
  static constexpr qint64 kConnectTimeoutMs = 30'000;
  static constexpr qint64 kReceiveTimeoutMs = 30'000;
  static constexpr int kMaxRedirects = 5;
  // The idle time-outs restart on every chunk: a server that sends a byte now and then would
  // hold the import for ever. The whole download (every hop) ends within this; a list of a few
  // MB still arrives over a slow line.
  static constexpr qint64 kDownloadDeadlineMs = 120'000;
  // Far above any real rule list (the largest public ones are a few MB); stops a runaway body or
  // a mistakenly chosen huge file from filling memory.
  static constexpr qint64 kMaxContentBytes = 64LL * 1024 * 1024;

  // `network` is used for URL imports (a private one is made when null; a given one must outlive
  // this service). `documentsDir` replaces the user's documents directory (tests).
  explicit RuleStrategyService(Clock& clock, QNetworkAccessManager* network = nullptr,
                               const QString& documentsDir = QString(), QObject* parent = nullptr);
  ~RuleStrategyService() override;

  // The `rule_strategies` directory (not created by this call).
  QString directory() const { return dir_; }
  QString indexPath() const;

  // Index entries in stored order; entries that are not objects or have no valid id are left out.
  QCoro::Task<std::vector<RuleStrategy>> listStrategies();
  // The stored active id, trimmed; none when absent, blank or not a valid id.
  QCoro::Task<std::optional<QString>> getActiveStrategyId();
  // Stores the id (none as null). Returns false, storing nothing, for an id that is not valid.
  QCoro::Task<bool> setActiveStrategyId(std::optional<QString> id);
  // The strategy's rules; none when the id is not valid or its file is missing or unreadable. A
  // file whose root is not a list gives no rules; elements that are not objects are left out.
  QCoro::Task<std::optional<std::vector<RuleItem>>> loadStrategyRules(QString id);
  // The active strategy's rules joined into the core's routing rules (what the tunnel start
  // needs); null when no strategy is active or its rule file is missing or unreadable. The
  // joined form is kept between calls: it is read again only after the strategies changed
  // through this store (import, delete, rename, activate) or the rule file changed on disk, so
  // reconnects, recoveries and fallbacks do not read the file again.
  QCoro::Task<std::shared_ptr<const JoinedStrategyRules>> activeStrategyRulesJoined();

  // Parses `text` and stores it as a new strategy when it yields at least one rule; the first
  // strategy becomes active. Returns the new strategy (with the number of rule lines left out
  // for values the core refuses), or none when no rule came out.
  QCoro::Task<std::optional<RuleStrategy>> importFromText(QString name,
                                                          std::optional<QString> source,
                                                          QString text);
  // Scanned or pasted text: an http(s) URL is fetched, "data:text/plain;base64,..." is decoded,
  // anything else is taken as rule text.
  QCoro::Task<std::optional<RuleStrategy>> importFromQrOrPaste(QString text);
  // Fetches the list and names the strategy after the URL's last path segment.
  QCoro::Task<std::optional<RuleStrategy>> importFromUrl(QString url);
  // Reads a local file (UTF-8); named after the file without its extension. None when the file
  // is missing, cannot be read or is over kMaxContentBytes.
  QCoro::Task<std::optional<RuleStrategy>> importFromFile(QString path);
  // Body of an HTTP(S) GET as UTF-8 text: 30 s to connect, 30 s of silence while receiving,
  // 120 s for the whole download, at most 5 redirects (never from https down to http, no
  // credentials to another origin, no cookies at all). None on any failure, including a non-2xx
  // status, another URL scheme or a body over kMaxContentBytes.
  QCoro::Task<std::optional<QString>> fetchUrlContent(QString url);

  // What a download brought: the body text, or why there is none (a short text to show after
  // "导入失败：").
  struct UrlFetch {
    std::optional<QString> text;
    QString error;
  };
  // fetchUrlContent with the reason of a failure and its own size cap (at most
  // kMaxContentBytes). While it runs, downloadProgress reports the bytes received.
  QCoro::Task<UrlFetch> fetchUrl(QString url, qint64 maxBytes = kMaxContentBytes);

  // The text of a "data:text/plain;base64,..." payload (either base64 alphabet, blanks ignored)
  // when it decodes to UTF-8; none otherwise.
  static std::optional<QString> decodeBase64Text(QStringView payload);
  // Whether `text` (trimmed) is such a data URI with a payload.
  static bool isBase64DataUri(QStringView text);

  // Gives the first strategy with this id the new name. Returns whether one was found.
  QCoro::Task<bool> renameStrategy(QString id, QString name);
  // Removes the strategy's entry and rule file; when it was active, the first remaining
  // strategy becomes active (or none). Returns whether anything was removed.
  QCoro::Task<bool> deleteStrategy(QString id);

  // The current local time as used in import names: 2024-05-01 09-30-00.
  QString importTimeStamp() const;
  // Base name for a strategy fetched from `url`: the last path segment without its extension,
  // or "扫码导入" when there is none.
  static QString urlBaseName(const QString& url);

 Q_SIGNALS:
  // Bytes of the current download received so far, and its announced length (-1: unknown).
  void downloadProgress(qint64 received, qint64 total);

 private:
  using Json = nlohmann::ordered_json;

  void ensureDirectory() const;
  QString ruleFilePath(const QString& id) const;
  Json loadIndex() const;
  void saveIndex(const Json& index);
  // The active id as getActiveStrategyId() reads it.
  static std::optional<QString> activeIdOf(const Json& index);
  // Id for a strategy imported now: the current time in ms, moved on past ids already taken so
  // two imports within one millisecond never share a rule file.
  QString newStrategyId(const Json& index) const;

  // What a rule file looked like when it was read: a rewrite changes at least one of these.
  struct FileStamp {
    qint64 size = -1;
    qint64 modifiedMs = 0;
    qint64 changedMs = 0;
    bool operator==(const FileStamp&) const = default;
  };
  static std::optional<FileStamp> stampOf(const QString& path);
  // Drops the kept joined rules; every change of the strategies calls it.
  void forgetJoinedRules() { joined_.reset(); }

  struct JoinedRules {
    QString id;
    FileStamp stamp;
    std::shared_ptr<const JoinedStrategyRules> rules;
  };

  Clock& clock_;
  QPointer<QNetworkAccessManager> network_;
  QString dir_;
  std::optional<JoinedRules> joined_;
};

}  // namespace corvane
