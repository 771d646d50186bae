#pragma once

#include <QtQml/qqmlregistration.h>
#include <QString>

#include <optional>

#include <qcoro/qcorotask.h>

#include "core/api/client_api_models.h"
#include "features/profile/profile_screen_services.h"

namespace corvane {

// The brand configuration as the information screens read it: nothing while it loads or when
// it failed.
class BrandReadingModel : public ProfileScreenModel {
  Q_OBJECT
 public:
  using ProfileScreenModel::ProfileScreenModel;

  const std::optional<BrandConfig>& brand() const { return brand_; }

 protected:
  void opened() override;
  // Opens a web link with the system's browser; false when nothing was opened.
  bool _openUrl(const QString& text) const;
  static QString nonEmpty(const std::optional<QString>& value) {
    return value ? value->trimmed() : QString();
  }

 private:
  QCoro::Task<> readBrand();

  std::optional<BrandConfig> brand_;
};

// "关于我们": product, version, the brand's links and the way to the feedback form.
class AboutViewModel : public BrandReadingModel {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString websiteText READ websiteText NOTIFY changed)
  Q_PROPERTY(bool websiteEnabled READ websiteEnabled NOTIFY changed)
  Q_PROPERTY(bool supportLinkVisible READ supportLinkVisible NOTIFY changed)
  Q_PROPERTY(bool telegramVisible READ telegramVisible NOTIFY changed)
  Q_PROPERTY(QString versionText READ versionText CONSTANT)
 public:
  using BrandReadingModel::BrandReadingModel;

  QString websiteText() const;
  bool websiteEnabled() const { return !nonEmpty(websiteUrl()).isEmpty(); }
  bool supportLinkVisible() const {
    return brand() && !nonEmpty(brand()->contactSupportUrl).isEmpty();
  }
  bool telegramVisible() const { return brand() && !nonEmpty(brand()->contactTg).isEmpty(); }
  QString versionText() const { return QStringLiteral("VERSION ") + QLatin1String(kShownVersion); }

  Q_INVOKABLE void openWebsite();
  Q_INVOKABLE void openFeedback();
  Q_INVOKABLE void openSupportLink();
  Q_INVOKABLE void openTelegram();
  // No update check exists: says so.
  Q_INVOKABLE void checkForUpdates();

 private:
  std::optional<QString> websiteUrl() const {
    return brand() ? brand()->officialWebsiteUrl : std::nullopt;
  }
};

// "联系客服": the support chat and the support mailbox.
class ContactViewModel : public BrandReadingModel {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString mailbox READ mailbox CONSTANT)
 public:
  using BrandReadingModel::BrandReadingModel;

  QString mailbox() const { return support_links::kSupportMailbox; }

  // "立即咨询".
  Q_INVOKABLE void consult();
  // "复制邮箱": needs no network.
  Q_INVOKABLE void copyMailbox();
};

// The privacy and terms pages: fixed texts, only the way back.
class LegalPageModel : public ProfileScreenModel {
  Q_OBJECT
  QML_ELEMENT
 public:
  using ProfileScreenModel::ProfileScreenModel;
};

}  // namespace corvane
