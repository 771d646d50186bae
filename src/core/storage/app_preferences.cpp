/*
 * Reads and writes the client's settings as single keys of one QSettings store. Most getters go
 * through readString, readOptionalString or readBool, which decide what a missing key means.
 * Single-value setters go through write or remove, which both end in commit, so a setter returns
 * only after the store has synced and otherwise throws PreferencesError. A few getters write as
 * well, to store a cleaned value or a new id, so they can throw in the same way.
 */
#include "core/storage/app_preferences.h"

#include "core/api/bounded_json.h"
#include "core/storage/private_files.h"
#include "core/time/clock.h"

namespace corvane {
namespace {

// These names are the stored format: after renaming one, the value saved under the old name reads
// as unset.
const QString kProxyMode = QStringLiteral("proxy_mode");
const QString kDnsMode = QStringLiteral("dns_mode");
const QString kCustomDns = QStringLiteral("custom_dns");
const QString kCustomRules = QStringLiteral("custom_rules");
const QString kKillSwitch = QStringLiteral("kill_switch_enabled");
const QString kSelectedNode = QStringLiteral("selected_node_id");
const QString kReduceMotion = QStringLiteral("reduce_motion");
const QString kLaunchAtStartup = QStringLiteral("launch_at_startup");
const QString kDiagnosticFileLog = QStringLiteral("diagnostic_file_log_enabled");
const QString kDeviceId = QStringLiteral("device_fingerprint_id");
const QString kBffPrimary = QStringLiteral("runtime_bff_primary");
const QString kBffFallbacks = QStringLiteral("runtime_bff_fallbacks");
const QString kBffDistribution = QStringLiteral("runtime_bff_nodes_distribution");
const QString kBffUpdatedAt = QStringLiteral("runtime_bff_updated_at");
const QString kBffVersion = QStringLiteral("runtime_bff_config_version");

// Trims the pattern and strips a leading http:// or https:// (any case) and everything from
// the first "/" after it: users paste whole addresses where a host is meant.
QString cleanPattern(const QString& raw, bool& schemeRemoved) {
  QString p = raw.trimmed();
  for (const QLatin1String scheme : {QLatin1String("https://"), QLatin1String("http://")}) {
    if (p.startsWith(scheme, Qt::CaseInsensitive)) {
      p = p.mid(scheme.size()).trimmed();
      const qsizetype slash = p.indexOf('/');
      if (slash >= 0) p.truncate(slash);
      // The flag is only ever raised here, never lowered, so one variable can collect the answer
      // over a whole list of rules.
      schemeRemoved = true;
      break;
    }
  }
  return p;
}

}  // namespace

// The clock is kept by reference and must outlive this object. The body has to use settings_,
// since the settings parameter is null once it has been moved from.
AppPreferences::AppPreferences(std::unique_ptr<QSettings> settings, const Clock& clock)
    : settings_(std::move(settings)), clock_(clock) {
  // The store also keeps the cached subscription answer, share links with their credentials:
  // the file (not the registry) is the owner's only, an existing one is tightened.
#ifdef Q_OS_WIN
  if (settings_->format() == QSettings::NativeFormat) return;
#endif
  ensurePrivateFile(settings_->fileName());
}

std::unique_ptr<QSettings> AppPreferences::openDefaultStore() {
  return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                     QStringLiteral("Corvane"), QStringLiteral("Corvane"));
}

void AppPreferences::init() { settings_->contains(kProxyMode); }

QString AppPreferences::readString(const QString& key, const QString& fallback) {
  // Validity, not emptiness, selects the fallback: a stored empty string comes back as empty.
  const QVariant v = settings_->value(key);
  return v.isValid() ? v.toString() : fallback;
}

// With emptyIsAbsent a stored empty string counts as unset; without it the caller gets a present
// but empty value.
std::optional<QString> AppPreferences::readOptionalString(const QString& key, bool emptyIsAbsent) {
  const QVariant v = settings_->value(key);
  if (!v.isValid()) return std::nullopt;
  QString s = v.toString();
  if (emptyIsAbsent && s.isEmpty()) return std::nullopt;
  return s;
}

// A file store may hand back text, and QVariant reads text as false only when it is empty, "0" or
// "false", so a hand-edited "no" counts as true.
bool AppPreferences::readBool(const QString& key) { return settings_->value(key, false).toBool(); }

void commitPreferenceStore(QSettings& store) {
  // The sync has to come before the status check, because setValue and remove may leave the change
  // pending in memory, where no write error can show yet.
  store.sync();
  if (store.status() != QSettings::NoError) {
    throw PreferencesError("the preference store could not be written");
  }
}

void AppPreferences::commit() { commitPreferenceStore(*settings_); }

void AppPreferences::write(const QString& key, const QVariant& value) {
  settings_->setValue(key, value);
  commit();
}

void AppPreferences::remove(const QString& key) {
  settings_->remove(key);
  commit();
}

// Any stored value but the exact text "global" reads as "smart", so "GLOBAL" gives "smart". The
// result is written back on each call, which means that even this read syncs the store and can
// throw.
QString AppPreferences::getProxyMode() {
  const QString stored = readString(kProxyMode, QStringLiteral("smart"));
  const QString mode = stored == QLatin1String("global") ? stored : QStringLiteral("smart");
  write(kProxyMode, mode);
  return mode;
}

void AppPreferences::setProxyMode(const QString& mode) {
  write(kProxyMode, mode == QLatin1String("global") ? mode : QStringLiteral("smart"));
}

// Unlike the proxy mode, the DNS mode is neither checked nor normalised in either direction;
// callers must cope with unknown text.
QString AppPreferences::getDnsMode() { return readString(kDnsMode, QStringLiteral("system")); }
void AppPreferences::setDnsMode(const QString& mode) { write(kDnsMode, mode); }

QString AppPreferences::getCustomDns() { return readString(kCustomDns, QString()); }
void AppPreferences::setCustomDns(const QString& text) { write(kCustomDns, text); }

std::optional<std::vector<CustomRule>> AppPreferences::parseCustomRules(const QString& text,
                                                                        bool* schemeRemoved) {
  // Collected locally and copied out only on success, so the caller's flag keeps its old value
  // when the text is unreadable. Empty text is a success with no rules.
  bool removed = false;
  std::vector<CustomRule> rules;
  if (!text.isEmpty()) {
    // The settings file is the user's to edit: the stored text goes through the bounded parse.
    const std::optional<nlohmann::ordered_json> doc = parseBoundedJson(text.toUtf8());
    if (!doc || !doc->is_array()) return std::nullopt;
    try {
      for (const auto& element : *doc) {
        // One element that throws makes the whole text unreadable, so a partial list is never
        // returned.
        CustomRule rule = CustomRule::fromJson(element);
        rule.pattern = cleanPattern(rule.pattern, removed);
        if (!rule.pattern.isEmpty()) rules.push_back(std::move(rule));
      }
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }
  if (schemeRemoved) *schemeRemoved = removed;
  return rules;
}

QString AppPreferences::encodeCustomRules(const std::vector<CustomRule>& rules) {
  // Starting from an explicit array makes an empty list encode as "[]"; a default JSON value would
  // give "null", which parseCustomRules rejects.
  nlohmann::ordered_json arr = nlohmann::ordered_json::array();
  for (const CustomRule& r : rules) arr.push_back(r.toJson());
  return QString::fromStdString(arr.dump());
}

std::vector<CustomRule> AppPreferences::getCustomRules() {
  bool schemeRemoved = false;
  // An unreadable value yields no rules but stays stored: the user may still repair it, and
  // a later version may read it.
  auto rules = parseCustomRules(readString(kCustomRules, QString()), &schemeRemoved);
  if (!rules) return {};
  // Saving the cleaned list means the next read finds no scheme to strip and does not write again.
  // Trimmed blanks or dropped empty patterns alone do not cause a save.
  if (schemeRemoved) setCustomRules(*rules);
  return *rules;
}

void AppPreferences::setCustomRules(const std::vector<CustomRule>& rules) {
  write(kCustomRules, encodeCustomRules(rules));
}

bool AppPreferences::getKillSwitchEnabled() { return readBool(kKillSwitch); }
void AppPreferences::setKillSwitchEnabled(bool on) { write(kKillSwitch, on); }

std::optional<QString> AppPreferences::getSelectedNodeId() {
  return readOptionalString(kSelectedNode, false);
}

void AppPreferences::setSelectedNodeId(const std::optional<QString>& id) {
  if (id) {
    write(kSelectedNode, *id);
  } else {
    // Removing the key, rather than storing an empty text, is what makes getSelectedNodeId return
    // nullopt, since it reports an empty id as present.
    remove(kSelectedNode);
  }
}

void AppPreferences::clearSelectedNode() { remove(kSelectedNode); }

bool AppPreferences::getReduceMotion() { return readBool(kReduceMotion); }
void AppPreferences::setReduceMotion(bool on) { write(kReduceMotion, on); }

bool AppPreferences::getLaunchAtStartup() { return readBool(kLaunchAtStartup); }
void AppPreferences::setLaunchAtStartup(bool on) { write(kLaunchAtStartup, on); }

bool AppPreferences::getDiagnosticFileLogEnabled() { return readBool(kDiagnosticFileLog); }
void AppPreferences::setDiagnosticFileLogEnabled(bool on) { write(kDiagnosticFileLog, on); }

// The id is made once and stored before it is returned, so later calls give the same one; a failed
// write throws instead of handing out an id that would not last.
QString AppPreferences::getOrCreateDeviceId() {
  const QString stored = readString(kDeviceId, QString());
  if (!stored.isEmpty()) return stored;
  const qint64 ms = clock_.nowMsSinceEpoch();
  const qint64 micros = clock_.nowUsSinceEpoch();
  // The second part is the last five digits of the microsecond time, zero-padded: 1700000000123 ms
  // and 1700000000123045 us give "1700000000123-23045", and a remainder of 42 gives "00042".
  const QString id = QStringLiteral("%1-%2").arg(ms).arg(micros % 100000, 5, 10, QChar('0'));
  write(kDeviceId, id);
  return id;
}

std::optional<QString> AppPreferences::getRuntimeBffPrimary() {
  return readOptionalString(kBffPrimary, false);
}

QStringList AppPreferences::getRuntimeBffFallbacks() {
  // A missing key gives an empty list. A list of one, which an ini file reads back as a plain
  // string, is turned into a list again by toStringList.
  return settings_->value(kBffFallbacks).toStringList();
}

std::optional<QString> AppPreferences::getRuntimeBffNodesDistribution() {
  return readOptionalString(kBffDistribution, true);
}

std::optional<QString> AppPreferences::getRuntimeBffUpdatedAt() {
  return readOptionalString(kBffUpdatedAt, false);
}

std::optional<QString> AppPreferences::getRuntimeBffConfigVersion() {
  return readOptionalString(kBffVersion, true);
}

// Sets the values directly instead of through write, so the whole group shares one commit at the
// end.
void AppPreferences::setRuntimeBffConfig(const QString& configVersion,
                                         const QStringList& fallbacks,
                                         const QString& nodesDistribution, const QString& primary,
                                         const QString& updatedAt) {
  settings_->setValue(kBffPrimary, primary);
  settings_->setValue(kBffFallbacks, fallbacks);
  // An empty distribution erases the stored one, whereas an empty update time or version below
  // leaves the earlier value in place.
  if (!nodesDistribution.isEmpty()) {
    settings_->setValue(kBffDistribution, nodesDistribution);
  } else {
    settings_->remove(kBffDistribution);
  }
  if (!updatedAt.isEmpty()) settings_->setValue(kBffUpdatedAt, updatedAt);
  if (!configVersion.isEmpty()) settings_->setValue(kBffVersion, configVersion);
  commit();
}

}  // namespace corvane
