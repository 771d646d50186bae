#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QString>
#include <QVariantList>

#include <functional>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

#include "core/rule_strategy/rule_strategy.h"
#include "core/storage/custom_rule.h"
#include "features/common/screen_services_provider.h"

class QQmlEngine;

namespace corvane {

class AppDiagnosticLog;
class AppPreferences;
class Clock;
class RuleStrategyService;
class TopNotices;
class VpnConnectionService;

// The security settings screen: kill switch, reduced motion, proxy mode, DNS, rule strategies
// and custom rules. Every control saves at once; the tunnel reads the values at its next start.
// While the tunnel is up, a change that shapes it offers a reconnect. QML only lays it out.
class SecurityViewModel : public QObject, public QQmlParserStatus {
  Q_OBJECT
  QML_ELEMENT
  Q_INTERFACES(QQmlParserStatus)
  Q_PROPERTY(bool loading READ loading NOTIFY changed)
  Q_PROPERTY(bool killSwitch READ killSwitch NOTIFY changed)
  // The host's refusal of the kill switch at the last connect (privileges), else empty.
  Q_PROPERTY(QString killSwitchMessage READ killSwitchMessage NOTIFY changed)
  Q_PROPERTY(bool reduceMotion READ reduceMotion NOTIFY changed)
  Q_PROPERTY(QString proxyMode READ proxyMode NOTIFY changed)
  Q_PROPERTY(QString dnsMode READ dnsMode NOTIFY changed)
  // What the DNS field holds (kept while the field is hidden).
  Q_PROPERTY(QString customDns READ customDns NOTIFY changed)
  // Why the typed DNS text was not saved; empty when it was.
  Q_PROPERTY(QString dnsError READ dnsError NOTIFY changed)
  // Maps {id, pattern, action, enabled, text}.
  // The lists have signals of their own: a list redrawn on every change would lose the
  // keyboard focus of its rows.
  Q_PROPERTY(QVariantList rules READ rules NOTIFY rulesChanged)
  // Maps {id, name, ruleCount, countText, active, source}.
  Q_PROPERTY(QVariantList strategies READ strategies NOTIFY strategiesChanged)
  Q_PROPERTY(QString activeStrategyId READ activeStrategyId NOTIFY strategiesChanged)
  Q_PROPERTY(bool importing READ importing NOTIFY changed)
  // Share of the download received (0..1), or -1 while the length is unknown or nothing is
  // downloaded (file, pasted text).
  Q_PROPERTY(qreal importProgress READ importProgress NOTIFY changed)
  // "导入中…", with the bytes received during a download.
  Q_PROPERTY(QString importStatusText READ importStatusText NOTIFY changed)
  // The last import's failure, shown until the next import; empty after a success.
  Q_PROPERTY(QString importError READ importError NOTIFY changed)
  // An import waits for the user to pick the policy of rule lines without one.
  Q_PROPERTY(bool policyPending READ policyPending NOTIFY changed)
  Q_PROPERTY(int policylessCount READ policylessCount NOTIFY changed)
  // The tunnel is up and runs without the latest change: the screen offers a reconnect.
  Q_PROPERTY(bool reconnectOffered READ reconnectOffered NOTIFY changed)
  Q_PROPERTY(bool reconnecting READ reconnecting NOTIFY changed)
 public:
  // The engine property the app attaches this screen's services provider under.
  static constexpr char kServicesProperty[] = "corvaneSecurityServices";
  // Longest strategy name accepted by the rename dialog.
  static constexpr int kMaxStrategyNameLength = 64;
  // Largest rule list the screen imports (file or download). Real lists are a few MB.
  static constexpr qint64 kMaxImportBytes = 20LL * 1024 * 1024;

  static inline const QString kSwitchedToast = QStringLiteral("已切换策略，需重新连接后生效");
  static inline const QString kNoRulesFromFile = QStringLiteral("未解析到有效规则，请检查文件格式");
  static inline const QString kNoRulesFromPaste =
      QStringLiteral("未解析到有效规则，请检查 URL 或格式");
  static inline const QString kKillSwitchPrivilege = QStringLiteral("断网保护需要管理员权限");

  struct Services {
    AppPreferences& preferences;
    RuleStrategyService& strategies;
    VpnConnectionService& vpn;
    TopNotices& toasts;
    Clock& clock;
    AppDiagnosticLog* log = nullptr;
    // The platform's picker for one rule file (conf, list, txt); empty when none was chosen.
    std::function<QCoro::Task<QString>()> pickFile;
    // Restarts the running tunnel on its current node with the stored settings; true when it
    // came up again.
    std::function<QCoro::Task<bool>()> reconnect;
  };

  explicit SecurityViewModel(QObject* parent = nullptr);
  explicit SecurityViewModel(Services services, QObject* parent = nullptr);
  ~SecurityViewModel() override;

  // The screen appears: the first load and the connection listener.
  void start();
  // The services go away before the screen: it lets go of them and stays inert.
  void detach();

  void classBegin() override {}
  void componentComplete() override;

  // --- what QML calls ---
  Q_INVOKABLE void setKillSwitch(bool on);
  Q_INVOKABLE void setReduceMotion(bool on);
  Q_INVOKABLE void tapProxyMode(const QString& mode);
  Q_INVOKABLE void tapDnsMode(const QString& mode);
  Q_INVOKABLE void editCustomDns(const QString& text);

  // "文件导入": the picker, then the import. Ignored while importing.
  Q_INVOKABLE void importFile();
  // The file import of a chosen path (the picker's answer).
  Q_INVOKABLE void importFilePath(const QString& path);
  // "导入" of the paste dialog: a URL, a base64 data URI or rule text. Ignored while importing.
  Q_INVOKABLE void importPasted(const QString& text);
  // The answer to the policy question: "proxy", "direct" or "block"; anything else cancels.
  Q_INVOKABLE void choosePolicy(const QString& action);

  Q_INVOKABLE void activateStrategy(const QString& id);
  // Returns false (with a toast) when the name is refused; the dialog then stays open.
  Q_INVOKABLE bool renameStrategy(const QString& id, const QString& name);
  Q_INVOKABLE void deleteStrategy(const QString& id);

  // The rule dialog's "保存": false leaves the dialog open (nothing usable was typed).
  Q_INVOKABLE bool addRule(const QString& pattern, const QString& action);
  Q_INVOKABLE bool editRule(const QString& id, const QString& pattern, const QString& action);
  Q_INVOKABLE void setRuleEnabled(const QString& id, bool on);
  Q_INVOKABLE void deleteRule(const QString& id);

  Q_INVOKABLE void reconnectNow();

  // --- what the screen shows ---
  bool loading() const { return loading_; }
  bool killSwitch() const { return killSwitch_; }
  QString killSwitchMessage() const;
  bool reduceMotion() const { return reduceMotion_; }
  QString proxyMode() const { return proxyMode_; }
  QString dnsMode() const { return dnsMode_; }
  QString customDns() const { return customDns_; }
  QString dnsError() const { return dnsError_; }
  QVariantList rules() const;
  QVariantList strategies() const;
  QString activeStrategyId() const { return activeId_.value_or(QString()); }
  bool importing() const { return importing_; }
  qreal importProgress() const;
  QString importStatusText() const;
  QString importError() const { return importError_; }
  bool policyPending() const { return policyPending_; }
  int policylessCount() const { return static_cast<int>(policyless_); }
  bool reconnectOffered() const;
  bool reconnecting() const { return reconnecting_; }

  // --- state, for tests ---
  const std::vector<CustomRule>& customRules() const { return rules_; }
  const std::vector<RuleStrategy>& strategyList() const { return strategies_; }

  // The rule dialog's clean-up of a typed pattern: trimmed, an http(s) scheme and everything
  // from the first "/" after it dropped. Empty: nothing usable.
  static QString cleanRulePattern(const QString& typed);
  // Why a custom DNS text cannot be used (the first bad server), or empty when every
  // comma-separated entry is an IPv4 address, a host name or a tcp/udp/https/tls/quic URL.
  static QString dnsTextProblem(const QString& text);

  QCoro::Task<> _load();

 Q_SIGNALS:
  void changed();
  void rulesChanged();
  void strategiesChanged();
  // The policy question was answered (empty: cancelled).
  void policyAnswered(const QString& action);

 private:
  class Alive {
   public:
    explicit Alive(SecurityViewModel* vm) : vm_(vm) {}
    explicit operator bool() const { return vm_ && vm_->s_.has_value(); }
    SecurityViewModel* operator->() const { return vm_; }

   private:
    QPointer<SecurityViewModel> vm_;
  };

  // Where an import's text came from.
  enum class ImportKind { file, paste };

  void notify() { Q_EMIT changed(); }
  void spawn(QCoro::Task<> task);
  void toast(const QString& message);
  // A setting that shapes the tunnel changed: a running tunnel now needs a reconnect.
  void markTunnelChange();
  void saveRules(std::vector<CustomRule> rules);
  void setStrategies(std::vector<RuleStrategy> strategies, std::optional<QString> active);
  void onVpnChanged();

  QCoro::Task<> _importFile();
  QCoro::Task<> _importPath(QString path);
  QCoro::Task<> _importPasted(QString text);
  // Asks for the policy of policy-less lines when there are any, then stores the strategy and
  // reports the outcome.
  QCoro::Task<> _importText(ImportKind kind, QString name, QString source, QString text);
  QCoro::Task<> _activate(QString id);
  QCoro::Task<> _rename(QString id, QString name);
  QCoro::Task<> _delete(QString id);
  QCoro::Task<> _reconnect();
  void endImport(Alive& self, const QString& error);

  std::optional<Services> s_;
  bool started_ = false;

  bool loading_ = true;
  QString proxyMode_ = QStringLiteral("smart");
  QString dnsMode_ = QStringLiteral("system");
  QString customDns_;
  QString dnsError_;
  std::vector<CustomRule> rules_;
  std::vector<RuleStrategy> strategies_;
  std::optional<QString> activeId_;
  bool killSwitch_ = false;
  bool reduceMotion_ = false;
  bool importing_ = false;
  // The file dialog is open.
  bool picking_ = false;
  qint64 received_ = -1;
  qint64 total_ = -1;
  QString importError_;
  bool policyPending_ = false;
  qsizetype policyless_ = 0;
  // The connection the last tunnel-shaping change was made under; none: nothing pending.
  std::optional<qint64> changedUnderSequence_;
  bool reconnecting_ = false;
};

using SecurityServicesProvider = ScreenServicesProvider<SecurityViewModel>;

}  // namespace corvane
