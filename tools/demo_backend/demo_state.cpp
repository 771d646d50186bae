/*
 * Turns the demo's state file into a checked JSON document in memory and back. A start goes
 * through open(), which seeds a new document or parses and checks an existing one, then prunes it;
 * save() writes the whole document out again. The readers at the top answer a fallback for a
 * missing or mistyped value, so code working on the document needs no checks of its own. Changes
 * made in memory reach the disk only through save(), and open() and save() share one size limit so
 * that what is written can be read back.
 */
#include "demo_state.h"

#include <QCryptographicHash>
#include <QFile>
#include <QPasswordDigestor>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QUuid>

#include "core/api/bounded_json.h"

namespace corvane::demo {
namespace {

// The count is not stored in the password records, so changing it makes every digest already saved
// stop matching.
constexpr int kPasswordIterations = 20000;
constexpr qint64 kMaxStateBytes = DemoState::kMaxStateBytes;

// Keeps the last `kept` elements of `list`.
void keepNewest(Json& list, std::size_t kept) {
  // A value that is not a list is left alone. The front of the list counts as oldest, so new
  // elements have to be appended: with 103 entries and `kept` 100, the first 3 go.
  if (!list.is_array() || list.size() <= kept) return;
  list.erase(list.begin(), list.begin() + std::ptrdiff_t(list.size() - kept));
}

Json plan(const char* id, const char* name, int days, double usdt, double rmb, int devices,
          bool recommended) {
  return {{"id", id},
          {"name", name},
          {"durationDays", days},
          {"priceUsdt", usdt},
          {"priceRmb", rmb},
          {"deviceLimit", devices},
          {"isRecommended", recommended},
          {"availablePaymentMethods", Json::array({"alipay", "wechat", "usdt_trc20"})},
          {"selectable", true}};
}

// Each call draws fresh credentials, so a node keeps its `userId` and `password` across starts
// only because the state is saved. Both are filled in whatever the protocol.
Json node(const char* id, const char* name, const char* region, const char* protocol,
          Json tags) {
  return {{"id", id},
          {"name", name},
          {"region", region},
          {"tags", std::move(tags)},
          {"protocol", protocol},
          {"userId", QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString()},
          {"password", randomText(24).toStdString()}};
}

}  // namespace

// A missing key, a value of another type and an empty string all read as empty, so callers can't
// tell them apart.
QString text(const Json& object, const char* key) {
  if (!object.is_object()) return {};
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? QString::fromStdString(it->get<std::string>())
                                               : QString();
}

// Takes whole JSON numbers only: 3 is read, while 3.0 is a float and gives the fallback.
qint64 integer(const Json& object, const char* key, qint64 fallback) {
  if (!object.is_object()) return fallback;
  const auto it = object.find(key);
  return it != object.end() && it->is_number_integer() ? it->get<qint64>() : fallback;
}

// Unlike integer(), takes whole and fractional numbers, so a price may be 68 or 9.9.
double number(const Json& object, const char* key, double fallback) {
  if (!object.is_object()) return fallback;
  const auto it = object.find(key);
  return it != object.end() && it->is_number() ? it->get<double>() : fallback;
}

bool flag(const Json& object, const char* key) {
  if (!object.is_object()) return false;
  const auto it = object.find(key);
  return it != object.end() && it->is_boolean() && it->get<bool>();
}

// None stands for absent, mistyped and unparsable alike. A text without a zone is read as local
// time; those from toJson() carry the UTC mark.
std::optional<QDateTime> time(const Json& object, const char* key) {
  const QString value = text(object, key);
  if (value.isEmpty()) return std::nullopt;
  const QDateTime parsed = QDateTime::fromString(value, Qt::ISODateWithMs);
  if (!parsed.isValid()) return std::nullopt;
  return parsed;
}

Json toJson(const QString& value) {
  return value.toStdString();
}

Json toJson(const QDateTime& value) {
  return value.toUTC().toString(Qt::ISODateWithMs).toStdString();
}

// Draws from the system generator, as the result also serves as password and salt. `bounded`
// excludes its upper end, so the terminating zero is never picked. The default alphabet has 31
// characters, close to 5 bits each: 24 of them give about 119 bits.
QString randomText(int length, const char* alphabet) {
  const int size = int(qstrlen(alphabet));
  QString out;
  out.reserve(length);
  for (int i = 0; i < length; ++i) {
    out += QLatin1Char(alphabet[QRandomGenerator::system()->bounded(size)]);
  }
  return out;
}

QString newToken() {
  QByteArray bytes(32, Qt::Uninitialized);
  // The count is in 32-bit words: 8 words of 4 bytes fill the 32 bytes exactly. Without padding
  // the base64 text has 43 characters.
  QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(bytes.data()), 8);
  return QString::fromLatin1(
      bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// Unsalted, so the same token gives the same 64 hex digits and a session can be looked up by
// digest.
QString tokenDigest(const QString& token) {
  return QString::fromLatin1(
      QCryptographicHash::hash(token.toUtf8(), QCryptographicHash::Sha256).toHex());
}

Json DemoState::passwordRecord(const QString& password) {
  // The salt goes into the derivation as its characters, not decoded, and passwordMatches() has to
  // read it back the same way.
  const QByteArray salt = randomText(16).toLatin1();
  const QByteArray key = QPasswordDigestor::deriveKeyPbkdf2(
      QCryptographicHash::Sha256, password.toUtf8(), salt, kPasswordIterations, 32);
  return {{"salt", salt.toStdString()}, {"digest", key.toHex().toStdString()}};
}

bool DemoState::passwordMatches(const Json& account, const QString& password) {
  if (!account.is_object()) return false;
  const auto record = account.find("password");
  if (record == account.end()) return false;
  const QByteArray salt = text(*record, "salt").toLatin1();
  const QByteArray digest = text(*record, "digest").toLatin1();
  // A freshly seeded account has a null `password`, which reads as empty here, so no password
  // matches until a record is set.
  if (salt.isEmpty() || digest.isEmpty()) return false;
  const QByteArray key = QPasswordDigestor::deriveKeyPbkdf2(
      QCryptographicHash::Sha256, password.toUtf8(), salt, kPasswordIterations, 32);
  return key.toHex() == digest;
}

// Builds the document in memory only; nothing is on disk until save() runs. The account's plan
// name and device limit repeat those of the "monthly" plan, so change them together.
Json DemoState::seed() {
  const QDateTime now = QDateTime::currentDateTimeUtc();
  Json account = {{"id", "u-demo"},
                  {"email", demoEmail().toStdString()},
                  {"panelUserId", "panel-demo"},
                  {"password", nullptr},  // set at every start until the user changes it
                  {"passwordChanged", false},
                  {"planId", "monthly"},
                  {"planName", "月度会员"},
                  {"subscriptionExpiresAt", toJson(now.addDays(30))},
                  {"deviceLimit", 2}};
  Json doc = Json::object();
  // Creates every collection first, so the ones not seeded below are empty lists rather than
  // missing.
  for (const char* c : kCollections) doc[c] = Json::array();
  doc["accounts"].push_back(std::move(account));
  doc["plans"] = Json::array({plan("monthly", "月度会员", 30, 9.9, 68, 2, false),
                              plan("quarterly", "季度会员", 90, 26.9, 188, 3, true),
                              plan("yearly", "年度会员", 365, 89, 618, 5, false)});
  doc["nodes"] = Json::array({node("hk-01", "香港 01", "香港", "vmess", {"推荐"}),
                              node("jp-01", "日本 东京 01", "日本", "vless", {"低延迟"}),
                              node("sg-01", "新加坡 01", "新加坡", "trojan", Json::array()),
                              node("us-01", "美国 洛杉矶 01", "美国", "vmess", Json::array())});
  return doc;
}

// `problem` must not be null here, unlike in save(). A file that exists but can't be used is an
// error and is never replaced by a seed, so its contents survive.
std::optional<DemoState> DemoState::open(const QString& path, QString* problem) {
  QFile file(path);
  if (!file.exists()) return DemoState(path, seed());
  if (!file.open(QIODevice::ReadOnly)) {
    *problem = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
    return std::nullopt;
  }
  // Checked before readAll(), so an oversized file is not loaded into memory.
  if (file.size() > kMaxStateBytes) {
    *problem = QStringLiteral("%1 is larger than a demo state can be").arg(path);
    return std::nullopt;
  }
  std::optional<Json> parsed = parseBoundedJson(file.readAll(), JsonLimits{32, kMaxStateBytes});
  if (!parsed || !parsed->is_object()) {
    *problem = QStringLiteral("%1 is not a JSON object").arg(path);
    return std::nullopt;
  }
  for (const char* c : kCollections) {
    const auto it = parsed->find(c);
    // A collection the file lacks is added empty, so a state without it still opens.
    if (it == parsed->end()) {
      (*parsed)[c] = Json::array();
      continue;
    }
    bool ok = it->is_array();
    // Once `ok` is false the loop runs over an empty list, as a value that is no list has no
    // elements to check.
    for (const Json& item : ok ? *it : Json::array()) ok = ok && item.is_object();
    if (!ok) {
      *problem = QStringLiteral("%1: \"%2\" is not a list of objects").arg(path, c);
      return std::nullopt;
    }
  }
  DemoState state(path, std::move(*parsed));
  state.prune(QDateTime::currentDateTimeUtc());
  return state;
}

void DemoState::prune(const QDateTime& now) {
  // A session ends with its refresh token; one without a readable end never worked.
  removeIf("sessions", [&](const Json& s) {
    const std::optional<QDateTime> end = time(s, "refreshExpiresAt");
    return !end || *end <= now;
  });
  removeIf("resetCodes", [&](const Json& c) {
    const std::optional<QDateTime> end = time(c, "expiresAt");
    // An end equal to `now` already counts as past.
    return !end || *end <= now;
  });
  keepNewest(doc_["feedback"], kKeptFeedback);
  keepNewest(doc_["orders"], kKeptOrders);
}

DemoState::SaveOutcome DemoState::save(QString* problem) const {
  // Text that is not valid UTF-8 is written with replacement characters; the default handler would
  // throw and lose the save.
  const QByteArray text =
      QByteArray::fromStdString(doc_.dump(2, ' ', false, Json::error_handler_t::replace));
  // Written, it would be refused at the next start (and `./dev run` with it).
  if (text.size() > kMaxStateBytes) {
    if (problem) *problem = QStringLiteral("the state would pass %1 bytes").arg(kMaxStateBytes);
    return SaveOutcome::tooLarge;
  }
  QSaveFile file(path_);
  if (!file.open(QIODevice::WriteOnly)) {
    if (problem) *problem = file.errorString();
    return SaveOutcome::failed;
  }
  // Set before the contents are written, so the digests and node credentials don't pass through a
  // file with wider permissions.
  file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  file.write(text);
  // The result of write() needs no check of its own: QSaveFile remembers a write error and
  // commit() then fails, leaving the previous state file in place.
  if (!file.commit()) {
    if (problem) *problem = file.errorString();
    return SaveOutcome::failed;
  }
  return SaveOutcome::saved;
}

// The pointer leads into the list itself, so edits through it change the state. Adding to or
// removing from that collection can leave it dangling; look the element up again afterwards.
Json* DemoState::find(const char* collection, const char* key, const QString& value) {
  for (Json& item : doc_[collection]) {
    if (text(item, key) == value) return &item;
  }
  return nullptr;
}

}  // namespace corvane::demo
