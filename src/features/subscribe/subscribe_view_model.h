#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

#include "core/api/client_api_models.h"
#include "features/subscribe/subscribe_services.h"

namespace corvane {

// The subscribe screen: plans with their device counts, the payment methods of the chosen plan,
// the order, and after the pay screen the watch for the membership to take effect. QML only
// lays it out.
class SubscribeViewModel : public QObject, public QQmlParserStatus {
  Q_OBJECT
  QML_ELEMENT
  Q_INTERFACES(QQmlParserStatus)
  // The route's "scene" (set by QML before the component is complete); empty: none.
  Q_PROPERTY(QString requestedScene READ requestedScene WRITE setRequestedScene NOTIFY changed)
  Q_PROPERTY(QString title READ title NOTIFY changed)
  Q_PROPERTY(bool busy READ busy NOTIFY changed)
  Q_PROPERTY(bool isMember READ isMember NOTIFY changed)
  // "skeleton", "error", "empty" or "list".
  Q_PROPERTY(QString plansState READ plansState NOTIFY changed)
  Q_PROPERTY(QString error READ error NOTIFY changed)
  // {count, label, selected} per device count; shown only with two or more.
  Q_PROPERTY(QVariantList deviceChips READ deviceChips NOTIFY changed)
  // {id, title, line, recommended, selectable, disabledReason, price, strikePrice, selected}.
  Q_PROPERTY(QVariantList plans READ plansForView NOTIFY changed)
  // {method, title, line, accent, icon, current}.
  Q_PROPERTY(QVariantList methods READ methods NOTIFY changed)
  Q_PROPERTY(QString methodNote READ methodNote NOTIFY changed)
  Q_PROPERTY(QString paymentMethod READ paymentMethod NOTIFY changed)
  Q_PROPERTY(QString payButtonText READ payButtonText NOTIFY changed)
  Q_PROPERTY(bool payEnabled READ payEnabled NOTIFY changed)
  Q_PROPERTY(QString bannerText READ bannerText NOTIFY changed)
  Q_PROPERTY(QString bannerButtonLabel READ bannerButtonLabel NOTIFY changed)
 public:
  static constexpr qint64 kPollStartDelayMs = 1200;
  static constexpr qint64 kWatchMs = 90'000;
  static constexpr qint64 kWatchStepMs = 2'000;

  static inline const QString kPurchase = QStringLiteral("purchase");
  static inline const QString kRenew = QStringLiteral("renew");
  static inline const QString kAlipay = QStringLiteral("alipay");
  static inline const QString kWechat = QStringLiteral("wechat");
  static inline const QString kUsdt = QStringLiteral("usdt_trc20");

  // Created by QML: the services come from the engine's provider when the component is done.
  explicit SubscribeViewModel(QObject* parent = nullptr);
  SubscribeViewModel(SubscribeServices services, std::optional<QString> scene,
                     QObject* parent = nullptr);
  ~SubscribeViewModel() override;

  // The screen appears: events, the refresh listener and the first load.
  void start();
  // The screen closes (or its services go): listeners and the fast poll hold are released.
  void detach();
  bool attached() const { return s_.has_value(); }

  void classBegin() override {}
  void componentComplete() override;

  // --- what QML calls ---
  Q_INVOKABLE void selectDeviceCount(int count);
  Q_INVOKABLE void selectPlan(const QString& id);
  Q_INVOKABLE void selectMethod(const QString& method);
  Q_INVOKABLE void pay();
  // "重试".
  Q_INVOKABLE void retry();
  // Pulled down.
  Q_INVOKABLE void refresh();
  Q_INVOKABLE void openBanner();
  Q_INVOKABLE void openContact();
  Q_INVOKABLE void back();

  // --- what the screen shows ---
  QString requestedScene() const { return requestedScene_.value_or(QString()); }
  void setRequestedScene(const QString& scene);
  QString title() const;
  bool busy() const { return busy_; }
  bool isMember() const { return account_ && account_->hasActiveSubscription; }
  QString plansState() const;
  QString error() const { return error_.value_or(QString()); }
  QVariantList deviceChips() const;
  QVariantList plansForView() const;
  QVariantList methods() const;
  QString methodNote() const;
  QString paymentMethod() const { return paymentMethod_; }
  QString payButtonText() const;
  bool payEnabled() const;
  QString bannerText() const;
  QString bannerButtonLabel() const;

  // --- state, for tests ---
  const std::vector<Plan>& loadedPlans() const { return plans_; }
  const std::optional<UserMe>& account() const { return account_; }
  QString scene() const { return scene_; }
  std::optional<qint64> deviceCount() const { return deviceCount_; }
  const std::optional<Plan>& selectedPlan() const { return selected_; }
  std::vector<qint64> deviceCounts() const;
  std::vector<Plan> visiblePlans() const;
  bool eventPollingStarted() const { return pollingStarted_; }

  // --- the steps ---
  QCoro::Task<> _loadPlans(bool verifyMe = false);
  QCoro::Task<> _onPayTap();
  QCoro::Task<> _afterPayScreenClosed(bool prePayHadActive, QString planId, QString planName,
                                      PaymentSession session,
                                      std::optional<QString> prePayExpiresAt);
  void _selectPlan(const Plan& plan);
  void _openBannerLink();
  void _onSubscriptionSuccessRefresh();

  static std::optional<qint64> _pickInitialDeviceLimit(const std::vector<Plan>& plans,
                                                       const std::optional<UserMe>& account,
                                                       const QString& scene);
  static std::optional<Plan> _pickDefaultPlan(const std::vector<Plan>& plans);
  static QStringList _sortPaymentMethods(QStringList methods);
  static QString _pickPreferredPaymentMethod(const QStringList& methods);

 Q_SIGNALS:
  void changed();

 private:
  void notify() { Q_EMIT changed(); }
  void spawn(QCoro::Task<> task, const QString& where);
  QCoro::Task<> startPollingLater();
  QCoro::Task<> fulfil(QString planName, PaymentSession session);
  QString priceText(const Plan& plan) const;

  std::optional<SubscribeServices> s_;
  bool started_ = false;
  std::optional<QString> requestedScene_;

  std::vector<Plan> plans_;
  std::optional<UserMe> account_;
  std::optional<BrandConfig> brand_;
  QString scene_ = kPurchase;
  std::optional<qint64> deviceCount_;
  std::optional<Plan> selected_;
  QString paymentMethod_ = kUsdt;
  bool busy_ = true;
  std::optional<QString> error_;
  bool pollingStarted_ = false;
  // This screen took a hold on the fast event poll (released when it closes).
  bool pollHeld_ = false;
};

}  // namespace corvane
