/*
 * Keeps imported rule lists on disk as one JSON index plus one rule file per strategy, and hands
 * out the active strategy's rules in joined form. Pasted text, downloads and local files all end
 * in importFromText, which writes the rule file first and the index entry second; deletion goes
 * the other way round. A change loads the index afresh, edits that copy and saves it whole, so no
 * index is held between calls. What does stay in memory is joined_, filled by
 * activeStrategyRulesJoined and dropped when strategies change. Ids from callers or the index must
 * pass isValidId before they become a path.
 */
#include "core/rule_strategy/rule_strategy_service.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSaveFile>
#include <QSet>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QUrl>

#include <qcoro/qcoronetworkreply.h>

#include <algorithm>
#include <memory>

#include "core/api/bounded_json.h"
#include "core/api/json_read.h"
#include "core/api/redirect_guard.h"
#include "core/rule_strategy/shadowrocket_parser.h"
#include "core/rule_strategy/stored_rules_reader.h"
#include "core/time/clock.h"

namespace corvane {
namespace {

using Json = nlohmann::ordered_json;

// Names on disk: with a different directory or index name, strategies already imported would no
// longer be found.
const QString kDirName = QStringLiteral("rule_strategies");
const QString kIndexName = QStringLiteral("strategies_index.json");
// Matched without regard to case; its length is also the offset at which importFromQrOrPaste cuts
// out the payload.
const QString kDataUriPrefix = QStringLiteral("data:text/plain;base64,");

// What a missing or unreadable index reads as: an empty list and no active strategy.
Json defaultIndex() {
  Json j = Json::object();
  j["strategies"] = Json::array();
  j["activeStrategyId"] = nullptr;
  return j;
}

// A rule file holds the rules of at most kMaxContentBytes of imported text; as compact JSON they
// take about twice that room, so a rule file may be three times as large. The index stays small.
constexpr JsonLimits kRuleFileLimits{
    64, 3 * static_cast<std::size_t>(RuleStrategyService::kMaxContentBytes)};

// Parses a whole JSON file through the bounded parse; none when it is missing, cannot be opened,
// is larger than the limits allow or is not valid JSON.
std::optional<Json> readJsonFile(const QString& path, JsonLimits limits = {}) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
  // Checked before readAll, so an oversized file is turned away without being loaded into memory.
  if (f.size() > static_cast<qint64>(limits.maxBytes)) return std::nullopt;
  return parseBoundedJson(f.readAll(), limits);
}

std::string dumpJson(const Json& j, int indent) {
  return j.dump(indent, ' ', false, Json::error_handler_t::replace);
}

// QSaveFile collects the data in a temporary file and puts it in place at commit(). A short write
// counts as a failure, and leaving before the commit keeps the previous file untouched.
void writeWhole(const QString& path, const std::string& data) {
  QSaveFile f(path);
  if (!f.open(QIODevice::WriteOnly) ||
      f.write(data.data(), static_cast<qint64>(data.size())) != static_cast<qint64>(data.size()) ||
      !f.commit()) {
    throw RuleStrategyStoreError(QStringLiteral("无法保存策略文件 %1（%2）")
                                     .arg(QFileInfo(path).fileName(), f.errorString())
                                     .toStdString());
  }
}

// The strategy id of an index entry, trimmed; none when absent or blank.
std::optional<QString> entryId(const Json& entry) {
  return JsonRead::optString(JsonRead::field(entry, "id"));
}

}  // namespace

// Only works out the directory; nothing is created on disk here. An explicit documentsDir wins,
// then the platform's documents location, then "Documents" under the home directory.
RuleStrategyService::RuleStrategyService(Clock& clock, QNetworkAccessManager* network,
                                         const QString& documentsDir, QObject* parent)
    : QObject(parent), clock_(clock), network_(network) {
  // Parented to the service, so a private manager goes away with it; a manager passed in is not
  // taken over.
  if (!network_) network_ = new QNetworkAccessManager(this);
  QString docs = documentsDir;
  if (docs.isEmpty()) docs = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  if (docs.isEmpty()) docs = QDir::homePath() + QStringLiteral("/Documents");
  dir_ = QDir(docs).filePath(kDirName);
}

RuleStrategyService::~RuleStrategyService() = default;

QString RuleStrategyService::indexPath() const {
  return QDir(dir_).filePath(kIndexName);
}

void RuleStrategyService::ensureDirectory() const {
  // Creates missing parents too and succeeds when the directory already exists. The result is not
  // looked at: a directory that could not be made shows up when a later write throws.
  QDir().mkpath(dir_);
}

QString RuleStrategyService::ruleFilePath(const QString& id) const {
  // Callers check the id first; this is the one place ids turn into paths.
  Q_ASSERT(RuleStrategy::isValidId(id));
  return QDir(dir_).filePath(id + QStringLiteral(".json"));
}

// A missing file and a broken one give the same default, so callers can't tell them apart;
// saveIndex looks at the file again for that reason.
RuleStrategyService::Json RuleStrategyService::loadIndex() const {
  std::optional<Json> j = readJsonFile(indexPath());
  if (!j || !j->is_object()) return defaultIndex();
  return std::move(*j);
}

// Rebuilds the object instead of dumping `index` directly, which fixes the key order. A failed
// write throws out of here, and importFromText relies on that to undo its rule file.
void RuleStrategyService::saveIndex(const Json& index) {
  ensureDirectory();
  const QString path = indexPath();
  // An index we could not read was taken as empty; keep the old file beside the new one rather
  // than overwrite what may still be recoverable by hand.
  if (QFileInfo(path).isFile()) {
    const std::optional<Json> current = readJsonFile(path);
    if (!current || !current->is_object()) {
      // The time in ms goes into the new name, so with the clock at 1000 the old file ends in
      // ".corrupt-1000" and an earlier copy is not in its way.
      QFile::rename(path,
                    path + QStringLiteral(".corrupt-") + QString::number(clock_.nowMsSinceEpoch()));
    }
  }
  // Known keys first, in their fixed order; anything else a newer client wrote is kept.
  Json out = Json::object();
  const Json& strategies = JsonRead::field(index, "strategies");
  // Null becomes an empty list; a value of another type is written back unchanged.
  out["strategies"] = strategies.is_null() ? Json::array() : strategies;
  out["activeStrategyId"] = JsonRead::field(index, "activeStrategyId");
  // ordered_json keeps insertion order, so the remaining keys follow the two known ones in the
  // order they had before.
  for (const auto& [key, value] : index.items()) {
    if (key != "strategies" && key != "activeStrategyId") out[key] = value;
  }
  writeWhole(path, dumpJson(out, 2));
}

// An id of the wrong shape counts as no active strategy. That keeps it away from ruleFilePath, and
// lets the next import take the active place.
std::optional<QString> RuleStrategyService::activeIdOf(const Json& index) {
  std::optional<QString> id = JsonRead::optString(JsonRead::field(index, "activeStrategyId"));
  if (!id || !RuleStrategy::isValidId(*id)) return std::nullopt;
  return id;
}

// Looks at the index and at the disk, because a rule file can exist without an entry. With the
// clock at 1000, an entry 1000 and a file 1001.json, the result is 1002.
QString RuleStrategyService::newStrategyId(const Json& index) const {
  QSet<QString> taken;
  const Json& strategies = JsonRead::field(index, "strategies");
  if (strategies.is_array()) {
    for (const Json& entry : strategies) {
      if (std::optional<QString> id = entryId(entry)) taken.insert(*id);
    }
  }
  // A clock before the epoch would give a minus sign, which is not a valid id, so counting starts
  // at 0 instead.
  qint64 ms = std::max<qint64>(0, clock_.nowMsSinceEpoch());
  QString id = QString::number(ms);
  while (taken.contains(id) || QFileInfo::exists(ruleFilePath(id))) id = QString::number(++ms);
  return id;
}

QString RuleStrategyService::importTimeStamp() const {
  return clock_.nowUtc().toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH-mm-ss"));
}

// Works on the path alone, so a query or fragment never gets into the name. The path
// /lists/my.rules.conf gives "my.rules": the last segment, cut at its last dot.
QString RuleStrategyService::urlBaseName(const QString& url) {
  const QString fallback = QStringLiteral("扫码导入");
  const QUrl u(url.trimmed());
  if (!u.isValid()) return fallback;
  QString path = u.path(QUrl::FullyDecoded);
  if (path.startsWith(u'/')) path.remove(0, 1);
  if (path.isEmpty()) return fallback;
  // A path ending in a slash has an empty last segment and ends in the fallback, as does ".conf",
  // which the cut below leaves empty.
  QString last = path.section(u'/', -1);
  const qsizetype dot = last.lastIndexOf(u'.');
  if (dot >= 0) last.truncate(dot);
  return last.isEmpty() ? fallback : last;
}

QCoro::Task<std::vector<RuleStrategy>> RuleStrategyService::listStrategies() {
  ensureDirectory();
  const Json index = loadIndex();
  // Read once, so all entries with an unreadable import time get the same substitute.
  const QDateTime now = clock_.nowUtc();
  std::vector<RuleStrategy> result;
  const Json& strategies = JsonRead::field(index, "strategies");
  if (strategies.is_array()) {
    for (const Json& entry : strategies) {
      // An entry refused here is only left out of the result; listing does not write the index
      // back.
      if (std::optional<RuleStrategy> s = RuleStrategy::fromJson(entry, now)) {
        result.push_back(std::move(*s));
      }
    }
  }
  co_return result;
}

QCoro::Task<std::optional<QString>> RuleStrategyService::getActiveStrategyId() {
  ensureDirectory();
  co_return activeIdOf(loadIndex());
}

// Only the shape of the id is checked, not whether the index lists it. For an id without a rule
// file the joined rules then come back null.
QCoro::Task<bool> RuleStrategyService::setActiveStrategyId(std::optional<QString> id) {
  if (id) {
    *id = id->trimmed();
    if (!RuleStrategy::isValidId(*id)) co_return false;
  }
  ensureDirectory();
  forgetJoinedRules();
  Json index = loadIndex();
  index["activeStrategyId"] = id ? Json(id->toStdString()) : Json(nullptr);
  saveIndex(index);
  co_return true;
}

// Goes to the file on each call and neither uses nor fills joined_.
QCoro::Task<std::optional<std::vector<RuleItem>>> RuleStrategyService::loadStrategyRules(
    QString id) {
  id = id.trimmed();
  if (!RuleStrategy::isValidId(id)) co_return std::nullopt;
  ensureDirectory();
  co_return readStoredRuleItems(ruleFilePath(id), kRuleFileLimits);
}

// The metadata change time can reveal a replacement that kept both the size and the modification
// time. A directory or a missing file has no stamp.
std::optional<RuleStrategyService::FileStamp> RuleStrategyService::stampOf(const QString& path) {
  const QFileInfo info(path);
  if (!info.isFile()) return std::nullopt;
  return FileStamp{info.size(), info.lastModified().toMSecsSinceEpoch(),
                   info.metadataChangeTime().toMSecsSinceEpoch()};
}

// The index is read on every call, so a changed active id is noticed even when the change did not
// come through this object. Only the larger rule file is spared.
QCoro::Task<std::shared_ptr<const JoinedStrategyRules>>
RuleStrategyService::activeStrategyRulesJoined() {
  ensureDirectory();
  const std::optional<QString> id = activeIdOf(loadIndex());
  const QString path = id ? ruleFilePath(*id) : QString();
  const std::optional<FileStamp> stamp = id ? stampOf(path) : std::nullopt;
  // No active strategy, or its file is gone: the kept rules no longer stand for anything on disk
  // and are let go.
  if (!stamp) {
    forgetJoinedRules();
    co_return std::shared_ptr<const JoinedStrategyRules>();
  }
  // The id is compared as well as the stamp, since two strategies' files could happen to have
  // equal stamps.
  if (joined_ && joined_->id == *id && joined_->stamp == *stamp) {
    // A copy: QCoro moves from a returned lvalue, which would empty the kept pointer.
    co_return std::shared_ptr<const JoinedStrategyRules>(joined_->rules);
  }

  // Stamped before reading: a file rewritten meanwhile no longer matches, so the next call
  // reads it again.
  forgetJoinedRules();
  JoinedStrategyRules::Builder builder;
  // joined_ is already empty at this point, so a failed read leaves nothing behind and the next
  // call tries again.
  if (readStoredRuleFile(path, builder, kRuleFileLimits) == StoredRulesResult::Unreadable) {
    co_return std::shared_ptr<const JoinedStrategyRules>();
  }
  auto rules = std::make_shared<const JoinedStrategyRules>(std::move(builder).build());
  // The caller and joined_ share one immutable object: forgetting it later does not pull the rules
  // away from a caller still using them.
  joined_ = JoinedRules{*id, *stamp, rules};
  co_return rules;
}

QCoro::Task<std::optional<RuleStrategy>> RuleStrategyService::importFromText(
    QString name, std::optional<QString> source, QString text) {
  // One pass: each rule is checked and written straight into the rule file's text.
  qsizetype skipped = 0;
  std::string items = "[";
  const qsizetype count = forEachShadowrocketRule(
      text,
      [&items](const ShadowrocketRule& r) {
        // Longer than the opening bracket means a rule has already been written, so a comma is
        // due: two rules give "[r1,r2]".
        if (items.size() > 1) items += ',';
        appendRuleItemJson(items, r.type, r.pattern, r.action, r.noResolve);
      },
      &skipped);
  // Leaves before the disk or the kept joined rules are touched. Text with nothing but unusable
  // rule lines ends here too, and their number is not reported.
  if (count == 0) co_return std::nullopt;
  items += ']';
  forgetJoinedRules();

  ensureDirectory();
  Json index = loadIndex();
  RuleStrategy strategy;
  strategy.id = newStrategyId(index);
  strategy.name = name;
  strategy.source = source;
  strategy.importedAt = clock_.nowUtc().toLocalTime();
  strategy.ruleCount = static_cast<qint64>(count);
  strategy.skippedRuleCount = skipped;

  const QString rulePath = ruleFilePath(strategy.id);
  // Comes before the index change: if this throws, the index has not been touched and lists no
  // strategy without rules.
  writeWhole(rulePath, items);

  try {
    // operator[] adds a missing key as null, so an absent list and one of the wrong type are both
    // replaced by an empty one.
    if (!index["strategies"].is_array()) index["strategies"] = Json::array();
    index["strategies"].push_back(strategy.toJson());
    // An active id of valid shape is left alone, so importing does not switch away from the
    // current strategy.
    if (!activeIdOf(index)) index["activeStrategyId"] = strategy.id.toStdString();
    saveIndex(index);
  } catch (...) {
    // Without an index entry nothing would ever find or delete the rule file.
    QFile::remove(rulePath);
    throw;
  }
  co_return strategy;
}

// Blanks are dropped first because the strict decoding below would reject them, and long payloads
// are often wrapped over several lines.
std::optional<QString> RuleStrategyService::decodeBase64Text(QStringView payload) {
  QByteArray ascii;
  ascii.reserve(payload.size());
  for (QChar c : payload) {
    if (c.isSpace()) continue;
    // The cast to char keeps only the low byte: without this check U+0141 would pass as 0x41, the
    // letter A.
    if (c.unicode() > 0x7F) return std::nullopt;
    ascii.append(static_cast<char>(c.unicode()));
  }
  auto decoded = QByteArray::fromBase64Encoding(
      ascii, QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
  // The second try covers the URL alphabet, with - and _ in place of + and /. A payload mixing the
  // two alphabets fails both times.
  if (!decoded) {
    decoded = QByteArray::fromBase64Encoding(
        ascii, QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
  }
  if (!decoded) return std::nullopt;
  // Stateless makes a character cut off at the end count as an error; otherwise the decoder would
  // hold it back, waiting for more input.
  QStringDecoder utf8(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
  // decode() returns a lazy object and the conversion runs on assignment to QString. With `auto`
  // here, hasError() would be asked before anything was decoded.
  QString text = utf8.decode(*decoded);
  if (utf8.hasError()) return std::nullopt;
  return text;
}

bool RuleStrategyService::isBase64DataUri(QStringView text) {
  text = text.trimmed();
  // The size must exceed the prefix: after trimming, a prefix followed only by blanks has no
  // payload and is not accepted.
  return text.startsWith(kDataUriPrefix, Qt::CaseInsensitive) &&
         text.size() > kDataUriPrefix.size();
}

// The start of the trimmed text decides. Text that begins with a web address is treated as a URL
// as a whole, even if rule lines follow it.
QCoro::Task<std::optional<RuleStrategy>> RuleStrategyService::importFromQrOrPaste(QString text) {
  const QString t = text.trimmed();
  if (t.isEmpty()) co_return std::nullopt;
  if (t.startsWith(QStringLiteral("http://"), Qt::CaseInsensitive) ||
      t.startsWith(QStringLiteral("https://"), Qt::CaseInsensitive)) {
    co_return co_await importFromUrl(t);
  }
  if (isBase64DataUri(t)) {
    const std::optional<QString> decoded =
        decodeBase64Text(QStringView(t).sliced(kDataUriPrefix.size()).trimmed());
    // A data URI that can't be decoded ends the import; it is not tried again as pasted rule text.
    if (!decoded) co_return std::nullopt;
    co_return co_await importFromText(QStringLiteral("扫码导入-") + importTimeStamp(),
                                      QStringLiteral("base64"), *decoded);
  }
  co_return co_await importFromText(QStringLiteral("粘贴导入-") + importTimeStamp(),
                                    QStringLiteral("paste"), t);
}

QCoro::Task<std::optional<RuleStrategy>> RuleStrategyService::importFromUrl(QString url) {
  // The service may be destroyed while the download is awaited. This pointer lives in the
  // coroutine frame and turns null then, so it has to be tested before any member is used again.
  QPointer<RuleStrategyService> self(this);
  const std::optional<QString> content = co_await fetchUrlContent(url);
  if (!self || !content || content->isEmpty()) co_return std::nullopt;
  // Name and source both come from the URL as it was given, not from where redirects led.
  co_return co_await importFromText(urlBaseName(url) + u'-' + importTimeStamp(), url, *content);
}

QCoro::Task<std::optional<RuleStrategy>> RuleStrategyService::importFromFile(QString path) {
  const QFileInfo info(path);
  // The size is checked before the read, so a huge file is never loaded; a directory fails
  // isFile().
  if (!info.isFile() || info.size() > kMaxContentBytes) co_return std::nullopt;
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) co_return std::nullopt;
  // Invalid bytes become replacement characters here, whereas decodeBase64Text refuses such input.
  const QString text = QString::fromUtf8(f.readAll());
  f.close();
  QString name = info.completeBaseName();
  if (name.isEmpty()) name = info.fileName();  // ".conf": the whole name is the name
  co_return co_await importFromText(name, info.fileName(), text);
}

QCoro::Task<std::optional<QString>> RuleStrategyService::fetchUrlContent(QString url) {
  UrlFetch fetched = co_await fetchUrl(std::move(url));
  co_return std::move(fetched.text);
}

QCoro::Task<RuleStrategyService::UrlFetch> RuleStrategyService::fetchUrl(QString url,
                                                                         qint64 maxBytes) {
  // Callers can only lower the cap: a larger value falls back to kMaxContentBytes and a negative
  // one becomes 0.
  maxBytes = std::clamp<qint64>(maxBytes, 0, kMaxContentBytes);
  const auto failed = [](const QString& why) { return UrlFetch{std::nullopt, why}; };
  const QString tooLarge = QStringLiteral("规则文件超过 %1 MB 上限").arg(maxBytes / (1024 * 1024));
  const QUrl u(url.trimmed());
  // Only the web: QNetworkAccessManager would also read file:, qrc: and data: URLs.
  if (!u.isValid() || u.host().isEmpty() ||
      (u.scheme() != QLatin1String("http") && u.scheme() != QLatin1String("https"))) {
    co_return failed(QStringLiteral("链接无效，仅支持 http:// 或 https:// 地址"));
  }

  QNetworkRequest request(u);
  // Redirects are followed here one hop at a time, so that every hop is checked: never from
  // https down to http, and no credentials to another origin.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                       QNetworkRequest::ManualRedirectPolicy);
  // Rule lists are public: no cookies go out, and none come into the shared jar.
  request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
  request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);

  QPointer<RuleStrategyService> self(this);
  // Fixed once, before the first hop, so redirects share one budget: if the first hop takes 50,000
  // ms of the 120,000, the second has 70,000 left.
  const qint64 endsAtMs = clock_.monotonicMs() + kDownloadDeadlineMs;
  for (int redirects = 0;; ++redirects) {
    // Tested before each request, because the service or a manager passed in may have gone away
    // during the previous wait.
    if (!self || !network_) co_return failed(QStringLiteral("下载已取消"));
    const qint64 leftMs = endsAtMs - clock_.monotonicMs();
    if (leftMs <= 0) co_return failed(QStringLiteral("下载超时"));
    QNetworkReply* reply = network_->get(request);

    // Why a watchdog ended the reply; set just before it aborts.
    auto abortReason = std::make_shared<QString>();
    const auto abortFor = [reply, abortReason](const QString& why) {
      // The first reason stays, so a second watchdog firing late cannot replace the message the
      // user sees.
      if (abortReason->isEmpty()) *abortReason = why;
      reply->abort();
    };
    // One watchdog on the project clock: connect phase until the request is out, then a receive
    // phase that every arriving chunk restarts. Aborting finishes the reply with an error, which
    // ends the wait below.
    auto sent = std::make_shared<bool>(false);
    ClockTimer* watchdog = clock_.createTimer().release();
    watchdog->setSingleShot(true);
    // The reply is the context object, so the connection ends with it and the handler can't run on
    // a deleted reply.
    connect(watchdog, &ClockTimer::timeout, reply, [abortFor, sent] {
      abortFor(*sent ? QStringLiteral("服务器 30 秒无响应") : QStringLiteral("连接服务器超时"));
    });
    connect(reply, &QNetworkReply::requestSent, watchdog, [watchdog, sent] {
      *sent = true;
      watchdog->start(kReceiveTimeoutMs);
    });
    // Response headers mean the request is out, so this also ends the connect phase, whether or
    // not requestSent came first.
    connect(reply, &QNetworkReply::metaDataChanged, watchdog, [watchdog, sent] {
      *sent = true;
      watchdog->start(kReceiveTimeoutMs);
    });
    connect(reply, &QNetworkReply::downloadProgress, watchdog,
            [this, watchdog, abortFor, tooLarge, maxBytes, sent](qint64 received, qint64 total) {
              *sent = true;
              // An announced length over the cap ends the download before the body has arrived. An
              // unknown length is -1 and never exceeds it, leaving the received count to decide.
              if (received > maxBytes || total > maxBytes) {
                abortFor(tooLarge);
              } else {
                watchdog->start(kReceiveTimeoutMs);
                Q_EMIT downloadProgress(received, total);
              }
            });
    watchdog->start(kConnectTimeoutMs);
    // What is left of the whole download's time; never restarted.
    ClockTimer* deadline = clock_.createTimer().release();
    deadline->setSingleShot(true);
    connect(deadline, &ClockTimer::timeout, reply,
            [abortFor] { abortFor(QStringLiteral("下载超时")); });
    deadline->start(leftMs);

    co_await reply;

    // The reply may have finished inside a timer's own signal; they go later, not now.
    watchdog->stop();
    watchdog->deleteLater();
    deadline->stop();
    deadline->deleteLater();
    // Deletion waits for the event loop. There is no further co_await before the reply's last use
    // below, so status, headers and body can still be read.
    reply->deleteLater();
    if (!self) co_return failed(QStringLiteral("下载已取消"));
    // Comes before the error checks: an aborted reply also reports an error, and the real reason
    // would be lost behind a general message.
    if (!abortReason->isEmpty()) co_return failed(*abortReason);
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Status 0 means no HTTP response came at all. An error with a status, such as 404, goes on to
    // the status check below.
    if (reply->error() != QNetworkReply::NoError && status == 0) {
      co_return failed(QStringLiteral("无法连接服务器"));
    }
    const QByteArray location = reply->rawHeader("Location");
    // A 3xx without a Location header has nowhere to go and is reported as a plain HTTP status
    // further down.
    if (status >= 300 && status <= 399 && !location.isEmpty()) {
      // `redirects` counts the hops already followed: replies 1 to 5 may redirect, and a redirect
      // in the sixth is refused.
      if (redirects >= kMaxRedirects) co_return failed(QStringLiteral("重定向次数过多"));
      std::optional<QNetworkRequest> next = nextRedirectRequest(request, location);
      if (!next) {
        co_return failed(QStringLiteral("拒绝不安全的重定向（不能从 https 转到 http 或其他协议）"));
      }
      request = std::move(*next);
      continue;
    }
    if (status < 200 || status > 299) {
      co_return failed(QStringLiteral("服务器返回 HTTP %1").arg(status));
    }
    // A good status with an error means the body broke off; importing it would store a shortened
    // list as if it were whole.
    if (reply->error() != QNetworkReply::NoError) co_return failed(QStringLiteral("下载中断"));
    const QByteArray body = reply->readAll();
    // Checked on the actual bytes too, so the cap does not depend on a progress signal having
    // arrived in time.
    if (body.size() > maxBytes) co_return failed(tooLarge);
    co_return UrlFetch{QString::fromUtf8(body), QString()};
  }
}

QCoro::Task<bool> RuleStrategyService::renameStrategy(QString id, QString name) {
  id = id.trimmed();
  if (!RuleStrategy::isValidId(id)) co_return false;
  ensureDirectory();
  forgetJoinedRules();
  Json index = loadIndex();
  // A missing list appears here as null in the local copy only; the return below leaves the file
  // unchanged.
  Json& strategies = index["strategies"];
  if (!strategies.is_array()) co_return false;
  for (Json& entry : strategies) {
    if (entry.is_object() && entryId(entry) == id) {
      // The name is stored as given, without trimming. The rule file is named after the id and
      // needs no change.
      entry["name"] = name.toStdString();
      saveIndex(index);
      co_return true;
    }
  }
  co_return false;
}

QCoro::Task<bool> RuleStrategyService::deleteStrategy(QString id) {
  id = id.trimmed();
  if (!RuleStrategy::isValidId(id)) co_return false;
  ensureDirectory();
  forgetJoinedRules();
  Json index = loadIndex();
  // Worked out before the index is edited, since the active id is replaced further down.
  const bool wasActive = activeIdOf(index) == id;

  bool removedEntry = false;
  Json kept = Json::array();
  const Json& strategies = JsonRead::field(index, "strategies");
  if (strategies.is_array()) {
    for (const Json& entry : strategies) {
      // Elements that are not objects are dropped for good, because the rebuilt list is saved.
      // Objects with an unusable id are kept.
      if (!entry.is_object()) continue;
      if (entryId(entry) == id) {
        removedEntry = true;
      } else {
        kept.push_back(entry);
      }
    }
  }
  if (wasActive) {
    // The next active strategy must be one the store can actually load.
    std::optional<QString> next;
    // With "abc" and "20" left after deleting the active "10", "abc" is passed over and "20"
    // becomes active.
    for (const Json& entry : kept) {
      const std::optional<QString> candidate = entryId(entry);
      if (candidate && RuleStrategy::isValidId(*candidate)) {
        next = candidate;
        break;
      }
    }
    index["activeStrategyId"] = next ? Json(next->toStdString()) : Json(nullptr);
  }
  // Assigned only after the loops, because `strategies` refers into this same index.
  index["strategies"] = std::move(kept);
  // Index first: a crash in between leaves a stray rule file, never an entry without rules.
  saveIndex(index);

  const QString rulePath = ruleFilePath(id);
  const bool hadFile = QFileInfo::exists(rulePath);
  if (hadFile && !QFile::remove(rulePath)) {
    // The entry is already gone by now. Calling again with the same id still finds the file, so
    // the removal can be repeated.
    throw RuleStrategyStoreError(
        QStringLiteral("无法删除策略文件 %1").arg(QFileInfo(rulePath).fileName()).toStdString());
  }
  // True as well for a file that had no index entry, so a stray rule file can be removed by its
  // id.
  co_return removedEntry || hadFile;
}

}  // namespace corvane
