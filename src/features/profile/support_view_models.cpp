/*
 * Backs the about and contact screens. Opening one starts a background read of the brand
 * configuration, and until it arrives brand() is empty, so links count as unconfigured. Link texts
 * pass through support_links::webUrl before the desktop opener receives them.
 */
#include "features/profile/support_view_models.h"

namespace corvane {

void BrandReadingModel::opened() {
  spawn(readBrand(), QStringLiteral("brand"));
}

QCoro::Task<> BrandReadingModel::readBrand() {
  if (!s().brand) co_return;
  Alive self(this);
  std::optional<BrandConfig> brand = co_await s().brand();
  // The read may outlast the screen, so brand_ is touched only after this check.
  if (!self) co_return;
  brand_ = std::move(brand);
  notify();
}

bool BrandReadingModel::_openUrl(const QString& text) const {
  if (!attached() || !s().desktop.openUrl) return false;
  const std::optional<QUrl> url = support_links::webUrl(text);
  // A text that webUrl refuses gives false without calling the opener.
  return url && s().desktop.openUrl(*url);
}

QString AboutViewModel::websiteText() const {
  const QString url = nonEmpty(websiteUrl());
  return url.isEmpty() ? QStringLiteral("未配置") : url;
}

void AboutViewModel::openWebsite() {
  if (websiteEnabled()) _openUrl(nonEmpty(websiteUrl()));
}

void AboutViewModel::openFeedback() {
  push(QStringLiteral("/feedback"));
}

void AboutViewModel::openSupportLink() {
  if (supportLinkVisible()) _openUrl(nonEmpty(brand()->contactSupportUrl));
}

void AboutViewModel::openTelegram() {
  if (telegramVisible()) _openUrl(support_links::chatLink(nonEmpty(brand()->contactTg)));
}

void AboutViewModel::checkForUpdates() {
  toast(QStringLiteral("当前版本 %1，暂不支持在线检查更新").arg(QLatin1String(kShownVersion)));
}

void ContactViewModel::consult() {
  if (!attached()) return;
  QString link = brand() ? nonEmpty(brand()->contactSupportUrl) : QString();
  // The support address wins; the chat value is used only when that is missing or blank.
  if (link.isEmpty() && brand()) link = nonEmpty(brand()->contactTg);
  if (link.isEmpty()) {
    toast(QStringLiteral("暂无客服链接"));
    return;
  }
  const QString chat = support_links::chatLink(link);
  const std::optional<QUrl> url = support_links::webUrl(chat);
  if (!url) return;
  // No opener and an opener that reports failure end the same way: the link goes to the clipboard.
  if (!s().desktop.openUrl || !s().desktop.openUrl(*url)) {
    if (s().desktop.copyText) s().desktop.copyText(chat);
    toast(QStringLiteral("客服链接已复制到剪贴板"));
  }
}

void ContactViewModel::copyMailbox() {
  if (!attached()) return;
  if (s().desktop.copyText) s().desktop.copyText(mailbox());
  toast(QStringLiteral("邮箱已复制"));
}

}  // namespace corvane
