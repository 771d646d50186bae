#pragma once

#include <QtQml/qqmlregistration.h>
#include <QString>

#include <optional>

#include <qcoro/qcorotask.h>

#include "core/api/client_api_models.h"
#include "features/profile/profile_screen_services.h"

namespace corvane {

// The profile tab ("我的"): who is signed in and the membership with its manual expiry refresh,
// the entries to renewal, password change and devices, sign-out (the tunnel goes down first),
// start-up registration, the diagnostic file log and its export, and the information pages.
class ProfileViewModel : public ProfileScreenModel {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(bool loading READ loading NOTIFY changed)
  // Only a progress ring: the first load is running and nothing is known yet.
  Q_PROPERTY(bool spinnerOnly READ spinnerOnly NOTIFY changed)
  // "loggedOut", "loggedInNoVip" or "loggedInWithVip".
  Q_PROPERTY(QString section READ section NOTIFY changed)
  Q_PROPERTY(QString emailText READ emailText NOTIFY changed)
  Q_PROPERTY(QString vipLine READ vipLine NOTIFY changed)
  Q_PROPERTY(QString deviceNote READ deviceNote NOTIFY changed)
  Q_PROPERTY(bool signedIn READ signedIn NOTIFY changed)
  Q_PROPERTY(bool refreshingMembership READ refreshingMembership NOTIFY changed)
  Q_PROPERTY(bool launchAtStartup READ launchAtStartup NOTIFY changed)
  Q_PROPERTY(bool diagnosticFileLog READ diagnosticFileLog NOTIFY changed)
  Q_PROPERTY(bool exporting READ exporting NOTIFY changed)
  // The small top notice (2 s), empty when none.
  Q_PROPERTY(QString notice READ notice NOTIFY changed)
  // The bottom message bar (4 s), empty when none.
  Q_PROPERTY(QString bottomMessage READ bottomMessage NOTIFY changed)
  Q_PROPERTY(bool logoutDialogOpen READ logoutDialogOpen NOTIFY changed)
  Q_PROPERTY(QString versionText READ versionText CONSTANT)
 public:
  static constexpr qint64 kRefreshCooldownMs = 30'000;
  static constexpr qint64 kNoticeMs = 2'000;
  static constexpr qint64 kBottomMessageMs = 4'000;
  static inline const QString kSource = QStringLiteral("profile_screen");
  static inline const QString kVersion = QStringLiteral("VERSION ") + QLatin1String(kShownVersion);
  static inline const QString kSyncFailed = QStringLiteral("会员状态同步失败，请稍后重试");

  explicit ProfileViewModel(QObject* parent = nullptr);
  ~ProfileViewModel() override;

  bool loading() const { return loading_; }
  bool spinnerOnly() const { return loading_ && !account_ && !brand_; }
  QString section() const;
  QString emailText() const;
  QString vipLine() const;
  QString deviceNote() const;
  bool signedIn() const { return signedIn_; }
  bool refreshingMembership() const { return refreshing_; }
  bool launchAtStartup() const { return launchAtStartup_; }
  bool diagnosticFileLog() const { return diagnosticFileLog_; }
  bool exporting() const { return exporting_; }
  QString notice() const { return notice_; }
  QString bottomMessage() const { return bottomMessage_; }
  bool logoutDialogOpen() const { return logoutDialogOpen_; }
  QString versionText() const { return kVersion; }

  // --- what QML calls ---
  // Pulling the page down.
  Q_INVOKABLE void reload();
  Q_INVOKABLE void refreshVipExpiry();
  // The rows: "renew", "password", "devices", "privacy", "terms", "about", "contact", "login",
  // "subscribe". Disabled rows do nothing.
  Q_INVOKABLE void openEntry(const QString& entry);
  Q_INVOKABLE void requestLogout();
  Q_INVOKABLE void answerLogout(bool confirmed);
  Q_INVOKABLE void setLaunchAtStartup(bool enabled);
  Q_INVOKABLE void setDiagnosticFileLog(bool enabled);
  Q_INVOKABLE void exportDiagnostics();

  // --- state, for tests ---
  const std::optional<UserMe>& account() const { return account_; }
  qint64 deviceCount() const { return deviceCount_; }
  qint64 deviceLimit() const { return account_ ? account_->deviceLimit : 1; }
  bool loadRunning() const { return loadRunning_; }
  int loadsStarted() const { return loadsStarted_; }

  // --- the steps ---
  QCoro::Task<> _load(bool verifyMe = false);
  void _onProfileRefreshRequested();
  QCoro::Task<> _refreshVipExpiryManually();
  QCoro::Task<> _onLogout();
  QCoro::Task<> _exportDiagnostics();
  void _showProfileSnack(const QString& text);
  void _hideProfileSnack();

 protected:
  void opened() override;
  void closing() override;

 private:
  QCoro::Task<qint64> registerThisDeviceAndCount();
  QCoro::Task<> readSession();
  void setBottomMessage(const QString& text);
  void readLaunchState();
  void applyAccount(const std::optional<UserMe>& account);

  std::optional<UserMe> account_;
  std::optional<BrandConfig> brand_;
  qint64 deviceCount_ = 0;
  bool loading_ = true;
  bool loadRunning_ = false;
  bool reloadPending_ = false;
  bool signedIn_ = false;
  bool diagnosticFileLog_ = false;
  bool launchAtStartup_ = false;
  bool refreshing_ = false;
  bool skipNextRefreshSignal_ = false;
  bool exporting_ = false;
  bool logoutDialogOpen_ = false;
  bool loggingOut_ = false;
  std::optional<qint64> lastManualRefreshMs_;
  QString notice_;
  quint64 noticeRun_ = 0;
  QString bottomMessage_;
  quint64 bottomRun_ = 0;
  int loadsStarted_ = 0;
};

}  // namespace corvane
