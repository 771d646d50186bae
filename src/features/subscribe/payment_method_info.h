#pragma once

#include <QString>
#include <QUrl>

namespace corvane {

// How a payment method is presented on its card.
struct PaymentMethodInfo {
  QString title;
  QString line;
  QString accent;  // "#RRGGBB"
  QString icon;    // a name of the widgets' Icon
};

inline PaymentMethodInfo paymentMethodInfo(const QString& method) {
  const QString scan = QStringLiteral("Windows 客户端内直接扫码支付");
  if (method == u"alipay")
    return {QStringLiteral("支付宝"), scan, QStringLiteral("#1677FF"), QStringLiteral("wallet")};
  if (method == u"wechat")
    return {QStringLiteral("微信支付"), scan, QStringLiteral("#07C160"), QStringLiteral("chat")};
  return {QStringLiteral("USDT (TRC20)"), QStringLiteral("链上转账，按 USDT 金额支付"),
          QStringLiteral("#26A17B"), QStringLiteral("coin")};
}

// Links from the backend are handed to the desktop only when they are web pages: any other
// scheme could start whatever local program is registered for it.
inline bool isWebLink(const QUrl& url) {
  const QString scheme = url.scheme().toLower();
  return url.isValid() && (scheme == u"http" || scheme == u"https") && !url.host().isEmpty();
}

}  // namespace corvane
