#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>

#include <optional>

#include <qcoro/qcorotask.h>

#include "app/app_routes.h"
#include "core/api/client_api_models.h"
#include "core/services/client_events_fetcher.h"
#include "features/subscribe/subscribe_services.h"

namespace corvane {

class ClockTimer;

// The pay screen of one order: the amount, the QR code or USDT address, the payment page, the
// steps, and the watch that sees the membership granted (every 5 s and on "我已完成支付").
class PayViewModel : public QObject, public QQmlParserStatus {
  Q_OBJECT
  QML_ELEMENT
  Q_INTERFACES(QQmlParserStatus)
  // The route's payload (set by QML before the component is complete). A map, so that QML
  // hands over its values rather than a script object.
  Q_PROPERTY(QVariantMap arguments READ arguments WRITE setArguments NOTIFY changed)
  Q_PROPERTY(bool ready READ ready NOTIFY changed)
  Q_PROPERTY(bool usdt READ usdt NOTIFY changed)
  Q_PROPERTY(QString planName READ planName NOTIFY changed)
  Q_PROPERTY(QString amountText READ amountText NOTIFY changed)
  Q_PROPERTY(QString qrPayload READ qrPayload NOTIFY changed)
  Q_PROPERTY(QString qrAccessibleName READ qrAccessibleName NOTIFY changed)
  Q_PROPERTY(QString qrMissingText READ qrMissingText NOTIFY changed)
  Q_PROPERTY(QString qrCaption READ qrCaption NOTIFY changed)
  Q_PROPERTY(bool hasPayLink READ hasPayLink NOTIFY changed)
  Q_PROPERTY(QString infoHeading READ infoHeading NOTIFY changed)
  Q_PROPERTY(QString address READ address NOTIFY changed)
  Q_PROPERTY(QString sessionId READ sessionId NOTIFY changed)
  Q_PROPERTY(QString providerTradeNo READ providerTradeNo NOTIFY changed)
  Q_PROPERTY(bool copyEnabled READ copyEnabled NOTIFY changed)
  Q_PROPERTY(QString warningText READ warningText NOTIFY changed)
  Q_PROPERTY(QStringList steps READ steps NOTIFY changed)
  Q_PROPERTY(QString footnote READ footnote NOTIFY changed)
  Q_PROPERTY(bool busy READ busy NOTIFY changed)
  Q_PROPERTY(bool fulfilled READ fulfilled NOTIFY changed)
 public:
  static constexpr qint64 kTickMs = 5'000;
  static inline const QString kNotYetToast = QStringLiteral(
      "暂未查询到付款成功，链上或渠道同步可能需要 1～5 "
      "分钟，请稍后再次点击「我已完成支付」或使用下方返回首页查看。");

  explicit PayViewModel(QObject* parent = nullptr);
  PayViewModel(SubscribeServices services, PayRouteArgs args, QObject* parent = nullptr);
  ~PayViewModel() override;

  // The screen appears: the fast event poll and the 5 s fulfilment timer.
  void start();
  // The screen closes (or its services go): the timer stops and the poll hold is released.
  void detach();
  bool attached() const { return s_.has_value(); }

  void classBegin() override {}
  void componentComplete() override;

  // --- what QML calls ---
  // "打开支付页面".
  Q_INVOKABLE void openPayPage();
  Q_INVOKABLE void copyInfo();
  // "我已完成支付".
  Q_INVOKABLE void completePay();
  // "回到首页".
  Q_INVOKABLE void goHome();
  Q_INVOKABLE void back();

  // --- what the screen shows ---
  QVariantMap arguments() const { return arguments_; }
  void setArguments(const QVariantMap& arguments);
  bool ready() const { return args_.has_value(); }
  bool usdt() const;
  QString planName() const;
  QString amountText() const;
  QString qrPayload() const;
  QString qrAccessibleName() const;
  QString qrMissingText() const;
  QString qrCaption() const;
  bool hasPayLink() const { return payLink().has_value(); }
  QString infoHeading() const;
  QString address() const;
  QString sessionId() const;
  QString providerTradeNo() const;
  bool copyEnabled() const;
  QString warningText() const;
  QStringList steps() const;
  QString footnote() const;
  bool busy() const { return busy_; }
  bool fulfilled() const { return fulfilled_; }

  // The page the payer opens: none for USDT.
  std::optional<QUrl> payLink() const;
  // The copyable summary of a QR-code order.
  QString copySummary() const;

  // --- the steps ---
  QCoro::Task<> _fulfillmentTick();
  // True when this call found the membership granted.
  QCoro::Task<bool> _fulfillOnceIfNeeded(std::optional<UserMe> account);
  ClientSubscriptionSuccessEvent _buildSyntheticEvent() const;
  QCoro::Task<> _onCompletedPayTap();
  QCoro::Task<> _goHome();
  void _openPayUrl(const std::optional<QUrl>& link);
  void _copyPaymentInfo();

 Q_SIGNALS:
  void changed();

 private:
  void notify() { Q_EMIT changed(); }
  void spawn(QCoro::Task<> task, const QString& where);
  QCoro::Task<std::optional<UserMe>> freshAccount();
  // "我已完成支付" and "回到首页", one at a time: busy while the account is read and checked
  // (and, with `syncUnlessFound`, synced when this check found nothing). False when ignored
  // (busy) or the screen went away.
  QCoro::Task<bool> checkWhileBusy(bool syncUnlessFound);
  const PaymentSession& session() const { return args_->session; }

  std::optional<SubscribeServices> s_;
  std::optional<PayRouteArgs> args_;
  QVariantMap arguments_;
  bool started_ = false;
  bool pollHeld_ = false;
  bool busy_ = false;
  bool fulfilled_ = false;
  QPointer<ClockTimer> timer_;
};

}  // namespace corvane
