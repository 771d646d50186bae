/*
 * Holds the state behind a settings page and passes the user's changes on to the preferences and
 * the strategy store. Work that has to wait runs as coroutines started through spawn(); code that
 * touches the object again after a co_await first tests an Alive guard, because the object or its
 * services may be gone by then. Imports from a file, a link, a data URI or pasted text meet in
 * _importText(), which may pause for a policy choice, stores the strategy and reloads the page.
 * Changes that affect a live tunnel set changedUnderSequence_, which drives the reconnect offer.
 * Nothing happens until services are present.
 */
#include "features/security/security_view_model.h"

#include <QtQml/qqml.h>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QQmlEngine>
#include <QRegularExpression>
#include <QUrl>
#include <QVariantMap>

#include <qcoro/qcorosignal.h>

#include <algorithm>
#include <exception>

#include "core/diagnostics/app_diagnostic_log.h"
#include "core/diagnostics/exception_text.h"
#include "core/diagnostics/logged_task.h"
#include "core/rule_strategy/rule_strategy_service.h"
#include "core/services/vpn_connection_service.h"
#include "core/storage/app_preferences.h"
#include "core/time/clock.h"
#include "core/utils/top_notice.h"
#include "features/security/rule_policy_fill.h"

namespace corvane {

namespace {

const QString kSmart = QStringLiteral("smart");
const QString kGlobal = QStringLiteral("global");
const QString kSystem = QStringLiteral("system");
const QString kCustom = QStringLiteral("custom");
const QString kSource = QStringLiteral("security_screen");
constexpr int kMaxDnsTextLength = 1000;

QString errorText(std::exception_ptr error) {
  return exceptionText(std::move(error), QStringLiteral("未知错误"));
}

// An unknown action falls back to "proxy", so rules added or edited here carry one of three known
// actions.
QString normalAction(const QString& action) {
  if (action == QLatin1String("direct") || action == QLatin1String("block")) return action;
  return QStringLiteral("proxy");
}

// The Shadowrocket policy written into policy-less lines for a chosen action.
QString policyFor(const QString& action) {
  if (action == QLatin1String("direct")) return QStringLiteral("DIRECT");
  if (action == QLatin1String("block")) return QStringLiteral("REJECT");
  return QStringLiteral("PROXY");
}

// Kilobytes are rounded up, so 1 byte shows as "1 KB" and 1025 bytes as "2 KB", while 0 stays "0
// KB". From 1 MiB on there is one decimal: 1572864 bytes give "1.5 MB".
QString sizeText(qint64 bytes) {
  if (bytes < 1024 * 1024) return QStringLiteral("%1 KB").arg((bytes + 1023) / 1024);
  return QStringLiteral("%1 MB").arg(static_cast<double>(bytes) / (1024.0 * 1024.0), 0, 'f', 1);
}

// A web page where a rule list was expected (a login wall, an error page served with 200).
bool looksLikeHtml(QStringView text) {
  // first() requires a length within the view, hence the min for texts shorter than 64 characters.
  const QStringView head = text.trimmed().first(std::min<qsizetype>(text.trimmed().size(), 64));
  return head.startsWith(u"<!doctype html", Qt::CaseInsensitive) ||
         head.startsWith(u"<html", Qt::CaseInsensitive) ||
         head.startsWith(u"<head", Qt::CaseInsensitive);
}

bool isIpv4(const QString& text) {
  static const QRegularExpression dotted(QStringLiteral("^[0-9]{1,3}(\\.[0-9]{1,3}){3}$"));
  if (!dotted.match(text).hasMatch()) return false;
  for (const QString& part : text.split(u'.')) {
    if (part.toInt() > 255) return false;
  }
  return true;
}

bool isHostName(const QString& text) {
  static const QRegularExpression host(
      QStringLiteral("^[A-Za-z0-9]([A-Za-z0-9-]{0,61}[A-Za-z0-9])?(\\.[A-Za-z0-9]([A-Za-z0-9-]{0,"
                     "61}[A-Za-z0-9])?)*$"));
  static const QRegularExpression digitsAndDots(QStringLiteral("^[0-9.]+$"));
  return text.size() <= 253 && host.match(text).hasMatch() && !digitsAndDots.match(text).hasMatch();
}

bool isDnsUrl(const QString& text) {
  static const QStringList schemes{QStringLiteral("tcp"),         QStringLiteral("udp"),
                                   QStringLiteral("https"),       QStringLiteral("tls"),
                                   QStringLiteral("quic"),        QStringLiteral("tcp+local"),
                                   QStringLiteral("https+local"), QStringLiteral("quic+local")};
  const QUrl url(text, QUrl::StrictMode);
  if (!url.isValid() || !schemes.contains(url.scheme().toLower())) return false;
  const QString host = url.host();
  if (host.isEmpty()) return false;
  if (!isIpv4(host) && !isHostName(host) &&
      QHostAddress(host).protocol() != QAbstractSocket::IPv6Protocol) {
    return false;
  }
  // QUrl reports -1 when the URL names no port, which is accepted; an explicit port 0 is not.
  return url.port() == -1 || (url.port() >= 1 && url.port() <= 65535);
}

}  // namespace

SecurityViewModel::SecurityViewModel(QObject* parent) : QObject(parent) {}

SecurityViewModel::SecurityViewModel(Services services, QObject* parent) : QObject(parent) {
  // Services has reference members and so cannot be assigned; emplace() constructs it in place.
  s_.emplace(std::move(services));
}

SecurityViewModel::~SecurityViewModel() {
  detach();
}

// Also called by the destructor. A second call returns at once, because the first one empties s_.
void SecurityViewModel::detach() {
  if (!s_) return;
  QObject::disconnect(&s_->vpn, nullptr, this, nullptr);
  QObject::disconnect(&s_->strategies, nullptr, this, nullptr);
  // Must come before policyAnswered is emitted: the waiting import tests Alive when it resumes,
  // and that is false only once s_ is empty.
  s_.reset();
  // An import waiting for the policy question ends here (it finds the services gone).
  if (policyPending_) {
    policyPending_ = false;
    Q_EMIT policyAnswered(QString());
  }
}

void SecurityViewModel::componentComplete() {
  SecurityServicesProvider::adoptFromEngine(this, s_);
  // Has no effect if no services were adopted; started_ then stays false, so a later start() can
  // still do the work.
  start();
}

void SecurityViewModel::start() {
  // The flag keeps a repeated start() from connecting the listener twice, which would run
  // onVpnChanged() twice for one signal.
  if (started_ || !s_) return;
  started_ = true;
  connect(&s_->vpn, &VpnConnectionService::changed, this, &SecurityViewModel::onVpnChanged);
  spawn(_load());
}

// Dereferences s_ without a test, so callers must have checked that the services are present.
void SecurityViewModel::spawn(QCoro::Task<> task) {
  spawnLogged(std::move(task), s_->log, QStringLiteral("SecurityScreen"), kSource);
}

void SecurityViewModel::toast(const QString& message) {
  if (s_) s_->toasts.showTopSnackBar(message);
}

// Records the current connection only while a tunnel is up or being set up; with no tunnel, the
// next start picks up the stored values and there is nothing to offer. Call it after the new value
// has been stored, and follow it with notify(), since it emits nothing itself.
void SecurityViewModel::markTunnelChange() {
  if (!s_) return;
  const VpnConnectionState state = s_->vpn.state();
  if (countsAsUp(state) || state == VpnConnectionState::connecting) {
    changedUnderSequence_ = s_->vpn.connectionSequence();
  }
}

void SecurityViewModel::onVpnChanged() {
  if (!s_) return;
  const VpnConnectionState state = s_->vpn.state();
  // A tunnel that went down starts again with the stored settings.
  if (state == VpnConnectionState::disconnected || state == VpnConnectionState::disconnecting) {
    changedUnderSequence_.reset();
  }
  // Sent for every tunnel change, since reconnectOffered() and killSwitchMessage() read the
  // connection's state directly and have no other trigger for their bindings.
  notify();
}

// --- loading --------------------------------------------------------------------------------

QCoro::Task<> SecurityViewModel::_load() {
  Alive self(this);
  loading_ = true;
  notify();
  // The reads write back what they clean up (the proxy mode, rule patterns); a store that
  // cannot be written must not leave the page on its progress indicator.
  try {
    AppPreferences& prefs = s_->preferences;
    // The values go into locals and reach the fields only after both awaits, so a read that throws
    // halfway leaves the displayed settings as they were.
    const QString proxyMode = prefs.getProxyMode();
    const QString dnsMode = prefs.getDnsMode();
    const QString customDns = prefs.getCustomDns();
    std::vector<CustomRule> rules = prefs.getCustomRules();
    const bool killSwitch = prefs.getKillSwitchEnabled();
    const bool reduceMotion = prefs.getReduceMotion();
    std::vector<RuleStrategy> strategies = co_await s_->strategies.listStrategies();
    if (!self) co_return;
    std::optional<QString> active = co_await s_->strategies.getActiveStrategyId();
    if (!self) co_return;
    // A stored mode other than "global" is shown as "smart".
    proxyMode_ = proxyMode == kGlobal ? kGlobal : kSmart;
    dnsMode_ = dnsMode;
    customDns_ = customDns;
    dnsError_.clear();
    // Equal rules are not announced again, so a reload after a strategy change leaves the rule
    // rows alone.
    if (rules != rules_) {
      rules_ = std::move(rules);
      Q_EMIT rulesChanged();
    }
    killSwitch_ = killSwitch;
    reduceMotion_ = reduceMotion;
    setStrategies(std::move(strategies), std::move(active));
  } catch (const std::exception& e) {
    if (!self) co_return;
    toast(QStringLiteral("读取设置失败：") + QString::fromUtf8(e.what()));
  }
  // Reached after a failed read as well, so the progress indicator ends either way.
  loading_ = false;
  notify();
}

// Takes both values together and emits once, and only if one of them differs. The parameters are
// copies, so passing strategies_ itself, as _activate() does, is fine.
void SecurityViewModel::setStrategies(std::vector<RuleStrategy> strategies,
                                      std::optional<QString> active) {
  if (strategies == strategies_ && active == activeId_) return;
  strategies_ = std::move(strategies);
  activeId_ = std::move(active);
  Q_EMIT strategiesChanged();
}

// --- switches and chips ---------------------------------------------------------------------

void SecurityViewModel::setKillSwitch(bool on) {
  if (!s_ || on == killSwitch_) return;
  try {
    // The store is written before the field changes. If the write throws, the old value stays and
    // no reconnect is offered for a setting that was not saved.
    s_->preferences.setKillSwitchEnabled(on);
  } catch (const std::exception& e) {
    toast(QStringLiteral("保存失败：") + QString::fromUtf8(e.what()));
    return;
  }
  killSwitch_ = on;
  markTunnelChange();
  notify();
}

void SecurityViewModel::setReduceMotion(bool on) {
  if (!s_ || on == reduceMotion_) return;
  try {
    s_->preferences.setReduceMotion(on);
  } catch (const std::exception& e) {
    toast(QStringLiteral("保存失败：") + QString::fromUtf8(e.what()));
    return;
  }
  reduceMotion_ = on;
  // Unlike the other switches and modes this one does not call markTunnelChange(): it does not
  // shape the tunnel.
  notify();
}

void SecurityViewModel::tapProxyMode(const QString& mode) {
  // Refuses unknown modes, and a tap on the current mode neither writes nor raises a reconnect
  // offer.
  if (!s_ || (mode != kSmart && mode != kGlobal) || mode == proxyMode_) return;
  try {
    s_->preferences.setProxyMode(mode);
  } catch (const std::exception& e) {
    toast(QStringLiteral("保存失败：") + QString::fromUtf8(e.what()));
    return;
  }
  proxyMode_ = mode;
  markTunnelChange();
  notify();
}

void SecurityViewModel::tapDnsMode(const QString& mode) {
  if (!s_ || (mode != kSystem && mode != kCustom) || mode == dnsMode_) return;
  try {
    s_->preferences.setDnsMode(mode);
  } catch (const std::exception& e) {
    toast(QStringLiteral("保存失败：") + QString::fromUtf8(e.what()));
    return;
  }
  dnsMode_ = mode;
  markTunnelChange();
  notify();
}

QString SecurityViewModel::dnsTextProblem(const QString& text) {
  if (text.size() > kMaxDnsTextLength) {
    return QStringLiteral("DNS 服务器列表过长（最多 %1 个字符）").arg(kMaxDnsTextLength);
  }
  for (const QString& piece : text.split(u',')) {
    const QString server = piece.trimmed();
    // Empty pieces are skipped, so a trailing comma while typing is no error, and a wholly empty
    // text is valid too.
    if (server.isEmpty()) continue;
    const bool ok = server.contains(QStringLiteral("://")) ? isDnsUrl(server)
                                                           : isIpv4(server) || isHostName(server);
    if (!ok) {
      // Shortens a long entry to 40 characters plus an ellipsis to keep the message readable.
      const QString shown = server.size() > 40 ? server.left(40) + QStringLiteral("…") : server;
      return QStringLiteral(
                 "无效的 DNS 服务器“%1”，请填写 IP 地址、域名或 tcp:// / https:// "
                 "地址，多个用英文逗号分隔")
          .arg(shown);
    }
  }
  return QString();
}

void SecurityViewModel::editCustomDns(const QString& text) {
  if (!s_ || text == customDns_) return;
  // The field takes the typed text even when it is refused, so the user's input stays on screen
  // with its error; the preferences keep the last text that was accepted.
  customDns_ = text;
  dnsError_ = dnsTextProblem(text);
  if (dnsError_.isEmpty()) {
    try {
      s_->preferences.setCustomDns(text);
      // In system mode the text is stored but not in use, so the running tunnel is unaffected.
      if (dnsMode_ == kCustom) markTunnelChange();
    } catch (const std::exception& e) {
      dnsError_ = QStringLiteral("保存失败：") + QString::fromUtf8(e.what());
    }
  }
  notify();
}

QString SecurityViewModel::killSwitchMessage() const {
  if (!s_ || !killSwitch_) return QString();
  if (s_->vpn.lastErrorCode() != QLatin1String("KILL_SWITCH_ERROR")) return QString();
  const std::optional<QString>& message = s_->vpn.lastError();
  // Falls back to the fixed privilege text when the connection reports the error code with a
  // missing or blank message.
  return message && !message->trimmed().isEmpty() ? *message : kKillSwitchPrivilege;
}

// --- strategies -----------------------------------------------------------------------------

QVariantList SecurityViewModel::strategies() const {
  QVariantList list;
  for (const RuleStrategy& s : strategies_) {
    QVariantMap m;
    m[QStringLiteral("id")] = s.id;
    m[QStringLiteral("name")] = s.name;
    m[QStringLiteral("ruleCount")] = s.ruleCount;
    m[QStringLiteral("countText")] = QString::number(s.ruleCount) + QStringLiteral(" 条规则");
    // An empty activeId_ equals no id, so without an active strategy every entry is marked
    // inactive.
    m[QStringLiteral("active")] = activeId_ == s.id;
    m[QStringLiteral("source")] = s.source.value_or(QString());
    list.append(m);
  }
  return list;
}

qreal SecurityViewModel::importProgress() const {
  // Covers both no download and an unknown length. Otherwise 5 MB of 20 MB gives 0.25, and the
  // clamp holds the share at 1 if more arrives than was announced.
  if (!importing_ || received_ < 0 || total_ <= 0) return -1;
  return std::clamp(static_cast<qreal>(received_) / static_cast<qreal>(total_), 0.0, 1.0);
}

QString SecurityViewModel::importStatusText() const {
  const QString base = QStringLiteral("导入中…");
  if (!importing_ || received_ < 0) return base;
  if (total_ > 0) {
    return base + QStringLiteral(" 已下载 %1 / %2").arg(sizeText(received_), sizeText(total_));
  }
  return base + QStringLiteral(" 已下载 %1").arg(sizeText(received_));
}

void SecurityViewModel::importFile() {
  if (!s_ || importing_ || picking_ || !s_->pickFile) return;
  // A QCoro task runs at once up to its first suspension, so picking_ is already set when spawn()
  // returns and a second tap is ignored.
  spawn(_importFile());
}

void SecurityViewModel::importFilePath(const QString& path) {
  if (!s_ || importing_ || path.isEmpty()) return;
  spawn(_importPath(path));
}

void SecurityViewModel::importPasted(const QString& text) {
  if (!s_ || importing_ || text.trimmed().isEmpty()) return;
  spawn(_importPasted(text.trimmed()));
}

void SecurityViewModel::choosePolicy(const QString& action) {
  if (!policyPending_) return;
  // Cleared before the signal goes out, so a second tap on the question returns above and cannot
  // answer twice.
  policyPending_ = false;
  const bool known = action == QLatin1String("proxy") || action == QLatin1String("direct") ||
                     action == QLatin1String("block");
  notify();
  Q_EMIT policyAnswered(known ? action : QString());
}

// Common exit of the import steps, for success and failure alike. An empty error means success or
// a cancelled policy question: it clears importError_ and shows no toast. Does nothing once the
// object or its services are gone, so callers may use it straight after a failed await.
void SecurityViewModel::endImport(Alive& self, const QString& error) {
  if (!self) return;
  importing_ = false;
  policyPending_ = false;
  received_ = total_ = -1;
  importError_ = error;
  if (!error.isEmpty()) toast(error);
  notify();
}

QCoro::Task<> SecurityViewModel::_importFile() {
  Alive self(this);
  picking_ = true;
  const QString path = co_await s_->pickFile();
  if (!self) co_return;
  picking_ = false;
  // importPasted() does not look at picking_, so a pasted import may have begun while the picker
  // was open; it then wins over the chosen file.
  if (path.isEmpty() || importing_) co_return;
  co_await _importPath(path);
}

QCoro::Task<> SecurityViewModel::_importPath(QString path) {
  Alive self(this);
  importing_ = true;
  importError_.clear();
  received_ = total_ = -1;
  notify();

  const QFileInfo info(path);
  if (!info.isFile()) co_return endImport(self, kNoRulesFromFile);
  if (info.size() > kMaxImportBytes) {
    co_return endImport(
        self, QStringLiteral("导入失败：文件超过 %1 MB 上限").arg(kMaxImportBytes / (1024 * 1024)));
  }
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) {
    co_return endImport(self, QStringLiteral("导入失败：无法读取文件"));
  }
  // Asks for one byte more than the limit: a file that grew after the size check above returns
  // that extra byte and is refused below instead of being cut off silently.
  const QByteArray bytes = f.read(kMaxImportBytes + 1);
  f.close();
  if (bytes.size() > kMaxImportBytes) {
    co_return endImport(
        self, QStringLiteral("导入失败：文件超过 %1 MB 上限").arg(kMaxImportBytes / (1024 * 1024)));
  }
  // Text never holds NUL bytes; an image or archive chosen by mistake does.
  if (bytes.contains('\0')) {
    co_return endImport(self, QStringLiteral("导入失败：文件不是文本格式的规则列表"));
  }
  QString name = info.completeBaseName();
  // A name such as ".conf" has an empty base name, so the whole file name is used; "my.rules.conf"
  // gives "my.rules".
  if (name.isEmpty()) name = info.fileName();
  co_await _importText(ImportKind::file, name, info.fileName(), QString::fromUtf8(bytes));
}

QCoro::Task<> SecurityViewModel::_importPasted(QString text) {
  Alive self(this);
  importing_ = true;
  importError_.clear();
  received_ = total_ = -1;
  notify();
  RuleStrategyService& store = s_->strategies;
  const QString stamp = store.importTimeStamp();

  if (text.startsWith(QStringLiteral("http://"), Qt::CaseInsensitive) ||
      text.startsWith(QStringLiteral("https://"), Qt::CaseInsensitive)) {
    // Changing -1 to 0 makes the status text show "0 KB" before the first progress signal. total_
    // is still -1, so importProgress() keeps returning -1.
    received_ = 0;
    notify();
    connect(&store, &RuleStrategyService::downloadProgress, this,
            [this](qint64 received, qint64 total) {
              if (!importing_) return;
              received_ = received;
              total_ = total;
              notify();
            });
    RuleStrategyService::UrlFetch fetched = co_await store.fetchUrl(text, kMaxImportBytes);
    if (!self) co_return;
    // Without this, the next download would connect a second handler next to this one and both
    // would run for each signal.
    QObject::disconnect(&store, &RuleStrategyService::downloadProgress, this, nullptr);
    if (!fetched.text) co_return endImport(self, QStringLiteral("导入失败：") + fetched.error);
    // Tested before the rule parsing so that the user learns the link led to a web page, rather
    // than reading only that no rules were found.
    if (looksLikeHtml(*fetched.text)) {
      co_return endImport(self, QStringLiteral("导入失败：链接返回的是网页，不是规则列表"));
    }
    if (fetched.text->trimmed().isEmpty()) co_return endImport(self, kNoRulesFromPaste);
    co_await _importText(ImportKind::paste, RuleStrategyService::urlBaseName(text) + u'-' + stamp,
                         text, std::move(*fetched.text));
    co_return;
  }
  if (RuleStrategyService::isBase64DataUri(text)) {
    // The payload begins after the first comma: "data:text/plain;base64,QUJD" passes "QUJD" to the
    // decoder.
    const qsizetype comma = text.indexOf(u',');
    const std::optional<QString> decoded =
        RuleStrategyService::decodeBase64Text(QStringView(text).sliced(comma + 1).trimmed());
    if (!decoded) co_return endImport(self, kNoRulesFromPaste);
    co_await _importText(ImportKind::paste, QStringLiteral("扫码导入-") + stamp,
                         QStringLiteral("base64"), *decoded);
    co_return;
  }
  co_await _importText(ImportKind::paste, QStringLiteral("粘贴导入-") + stamp,
                       QStringLiteral("paste"), std::move(text));
}

QCoro::Task<> SecurityViewModel::_importText(ImportKind kind, QString name, QString source,
                                             QString text) {
  Alive self(this);
  const QString noRules = kind == ImportKind::file ? kNoRulesFromFile : kNoRulesFromPaste;
  const qsizetype policyless = countPolicylessRules(text);
  if (policyless > 0) {
    policyless_ = policyless;
    policyPending_ = true;
    notify();
    // The import sleeps here until choosePolicy() or detach() emits the signal. importing_ stays
    // true meanwhile, so the import entry points turn away a second import.
    const QString action = co_await qCoro(this, &SecurityViewModel::policyAnswered);
    if (!self) co_return;
    if (action.isEmpty()) co_return endImport(self, QString());
    // The policy is written into the text itself, so the store receives full rule lines and needs
    // no separate policy argument.
    text = fillMissingPolicy(text, policyFor(action));
  }

  std::optional<RuleStrategy> imported;
  try {
    imported = co_await s_->strategies.importFromText(name, source, text);
  } catch (...) {
    co_return endImport(self, QStringLiteral("导入失败：") + errorText(std::current_exception()));
  }
  if (!self) co_return;
  if (!imported) co_return endImport(self, noRules);

  // Read before _load() replaces activeId_; afterwards, a strategy that has just become active
  // could not be told from one that already was.
  const bool wasActive = activeId_.has_value();
  endImport(self, QString());
  co_await _load();
  if (!self) co_return;
  // The first strategy becomes active at once and so shapes the next tunnel.
  if (!wasActive && activeId_ == imported->id) markTunnelChange();
  // Reported after the reload, so the new strategy is already in the list when the toast appears.
  toast(imported->skippedRuleCount > 0
            ? QStringLiteral("已导入 %1 条规则，跳过 %2 条无效规则")
                  .arg(imported->ruleCount)
                  .arg(imported->skippedRuleCount)
            : QStringLiteral("导入成功，共 %1 条规则").arg(imported->ruleCount));
  notify();
}

void SecurityViewModel::activateStrategy(const QString& id) {
  if (!s_) return;
  spawn(_activate(id));
}

QCoro::Task<> SecurityViewModel::_activate(QString id) {
  Alive self(this);
  // Compared before the await and the update below. Choosing the strategy that is already active
  // still stores it and shows the toast, but raises no reconnect offer.
  const bool changes = activeId_ != id;
  bool stored = false;
  try {
    stored = co_await s_->strategies.setActiveStrategyId(id);
  } catch (...) {
    if (self) toast(QStringLiteral("保存失败：") + errorText(std::current_exception()));
    co_return;
  }
  // When the store declines the id, the displayed selection stays as it was.
  if (!self || !stored) co_return;
  setStrategies(strategies_, id);
  if (changes) markTunnelChange();
  notify();
  toast(kSwitchedToast);
}

bool SecurityViewModel::renameStrategy(const QString& id, const QString& name) {
  if (!s_) return true;
  const QString trimmed = name.trimmed();
  // A blank name counts as no change: the dialog may close and the old name stays.
  if (trimmed.isEmpty()) return true;
  if (trimmed.size() > kMaxStrategyNameLength) {
    toast(QStringLiteral("策略名称过长，最多 %1 个字").arg(kMaxStrategyNameLength));
    return false;
  }
  spawn(_rename(id, trimmed));
  return true;
}

QCoro::Task<> SecurityViewModel::_rename(QString id, QString name) {
  Alive self(this);
  try {
    co_await s_->strategies.renameStrategy(id, name);
  } catch (...) {
    if (self) toast(QStringLiteral("保存失败：") + errorText(std::current_exception()));
  }
  if (!self) co_return;
  // Runs after a failed rename too, so the list shows what the store holds.
  co_await _load();
}

void SecurityViewModel::deleteStrategy(const QString& id) {
  if (!s_) return;
  spawn(_delete(id));
}

QCoro::Task<> SecurityViewModel::_delete(QString id) {
  Alive self(this);
  // Noted before the await, because the comparison needs the selection as it was when the deletion
  // was asked for.
  const bool wasActive = activeId_ == id;
  try {
    co_await s_->strategies.deleteStrategy(id);
  } catch (...) {
    if (self) toast(QStringLiteral("删除失败：") + errorText(std::current_exception()));
  }
  if (!self) co_return;
  if (wasActive) markTunnelChange();
  co_await _load();
}

// --- custom rules ---------------------------------------------------------------------------

QVariantList SecurityViewModel::rules() const {
  QVariantList list;
  for (const CustomRule& r : rules_) {
    QVariantMap m;
    m[QStringLiteral("id")] = r.id;
    m[QStringLiteral("pattern")] = r.pattern;
    m[QStringLiteral("action")] = r.action;
    m[QStringLiteral("enabled")] = r.enabled;
    m[QStringLiteral("text")] = r.pattern + QStringLiteral(" → ") + r.action;
    list.append(m);
  }
  return list;
}

QString SecurityViewModel::cleanRulePattern(const QString& typed) {
  QString p = typed.trimmed();
  if (p.isEmpty()) return QString();
  for (const QString& scheme : {QStringLiteral("https://"), QStringLiteral("http://")}) {
    if (p.startsWith(scheme, Qt::CaseInsensitive)) {
      p = p.mid(scheme.size()).trimmed();
      p = p.section(u'/', 0, 0);
      break;
    }
  }
  return p.trimmed();
}

// Takes the complete new list, not a difference. Callers edit a copy of rules_, so a failed write
// leaves the displayed rules equal to the stored ones. Needs s_ to be set.
void SecurityViewModel::saveRules(std::vector<CustomRule> rules) {
  try {
    s_->preferences.setCustomRules(rules);
  } catch (const std::exception& e) {
    toast(QStringLiteral("保存失败：") + QString::fromUtf8(e.what()));
    return;
  }
  rules_ = std::move(rules);
  Q_EMIT rulesChanged();
  markTunnelChange();
  notify();
}

bool SecurityViewModel::addRule(const QString& pattern, const QString& action) {
  if (!s_) return false;
  const QString cleaned = cleanRulePattern(pattern);
  if (cleaned.isEmpty()) return false;
  // The time of the tap names the rule; a second rule within the same millisecond moves on.
  qint64 ms = s_->clock.nowMsSinceEpoch();
  // Ids must be unique, since editing, enabling and deleting find a rule by id alone. If 5 and 6
  // are taken and the clock says 5, the new rule gets 7.
  const auto taken = [this](const QString& id) {
    return std::any_of(rules_.begin(), rules_.end(),
                       [&](const CustomRule& r) { return r.id == id; });
  };
  while (taken(QString::number(ms))) ++ms;
  CustomRule rule;
  rule.id = QString::number(ms);
  rule.pattern = cleaned;
  rule.action = normalAction(action);
  rule.enabled = true;
  std::vector<CustomRule> next = rules_;
  next.push_back(rule);
  saveRules(std::move(next));
  // The result says only that the pattern was usable; a failed write is reported by the toast from
  // saveRules().
  return true;
}

bool SecurityViewModel::editRule(const QString& id, const QString& pattern, const QString& action) {
  if (!s_) return false;
  const QString cleaned = cleanRulePattern(pattern);
  if (cleaned.isEmpty()) return false;
  std::vector<CustomRule> next = rules_;
  for (CustomRule& r : next) {
    if (r.id == id) r = r.copyWith(cleaned, normalAction(action));
  }
  saveRules(std::move(next));
  return true;
}

void SecurityViewModel::setRuleEnabled(const QString& id, bool on) {
  if (!s_) return;
  std::vector<CustomRule> next = rules_;
  bool changed = false;
  for (CustomRule& r : next) {
    if (r.id == id && r.enabled != on) {
      r.enabled = on;
      changed = true;
    }
  }
  // Without a real change nothing is saved, which avoids offering a reconnect for a switch set to
  // its present value.
  if (changed) saveRules(std::move(next));
}

void SecurityViewModel::deleteRule(const QString& id) {
  if (!s_) return;
  std::vector<CustomRule> next = rules_;
  std::erase_if(next, [&](const CustomRule& r) { return r.id == id; });
  // An unknown id removes nothing, so equal sizes mean there is nothing to save.
  if (next.size() != rules_.size()) saveRules(std::move(next));
}

// --- reconnect ------------------------------------------------------------------------------

bool SecurityViewModel::reconnectOffered() const {
  // Needs a recorded change, a connected tunnel with no recovery under way, and a reconnect
  // function. A change made while connecting is therefore remembered but offered only once the
  // tunnel is up.
  return s_ && changedUnderSequence_ && s_->vpn.state() == VpnConnectionState::connected &&
         !s_->vpn.recoveryRunning() && s_->reconnect;
}

void SecurityViewModel::reconnectNow() {
  if (!reconnectOffered() || reconnecting_) return;
  spawn(_reconnect());
}

QCoro::Task<> SecurityViewModel::_reconnect() {
  Alive self(this);
  reconnecting_ = true;
  // Cleared before the restart, not after it, so that a change made while the tunnel comes up
  // again is recorded anew and not wiped when the await returns.
  changedUnderSequence_.reset();
  notify();
  const bool up = co_await s_->reconnect();
  if (!self) co_return;
  reconnecting_ = false;
  if (!up) toast(QStringLiteral("重新连接失败，请在首页重新连接"));
  notify();
}

}  // namespace corvane
