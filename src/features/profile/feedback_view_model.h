#pragma once

#include <QtQml/qqmlregistration.h>
#include <QString>
#include <QVariantList>

#include <optional>

#include <qcoro/qcorotask.h>

#include "features/profile/profile_screen_services.h"

namespace corvane {

// "意见反馈": a type chip, the description, an optional e-mail, sent to the backend.
class FeedbackViewModel : public ProfileScreenModel {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString description READ description WRITE setDescription NOTIFY changed)
  Q_PROPERTY(QString contactEmail READ contactEmail WRITE setContactEmail NOTIFY changed)
  // The code of the chosen chip, empty when none.
  Q_PROPERTY(QString selectedType READ selectedType NOTIFY changed)
  // {code, label} in the order shown.
  Q_PROPERTY(QVariantList types READ types CONSTANT)
  Q_PROPERTY(bool submitting READ submitting NOTIFY changed)
  Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
  Q_PROPERTY(bool submitted READ submitted NOTIFY changed)
  Q_PROPERTY(bool signedOut READ signedOut NOTIFY changed)
 public:
  // What one feedback may carry (UTF-8 bytes of the description and of the e-mail together):
  // the backend is no place for pasted log files.
  static constexpr qsizetype kMaxBytes = 64 * 1024;
  static inline const QString kTooLong = QStringLiteral("反馈内容过长，请精简后再提交");

  explicit FeedbackViewModel(QObject* parent = nullptr);

  QString description() const { return description_; }
  void setDescription(const QString& text);
  QString contactEmail() const { return contactEmail_; }
  void setContactEmail(const QString& text);
  QString selectedType() const { return selectedType_.value_or(QString()); }
  static QVariantList types();
  bool submitting() const { return submitting_; }
  QString errorText() const { return error_.value_or(QString()); }
  bool submitted() const { return submitted_; }
  bool signedOut() const { return signedOut_; }

  Q_INVOKABLE void selectType(const QString& code);
  Q_INVOKABLE void submit();
  // "去登录": the sign-in above this screen.
  Q_INVOKABLE void login();

  QCoro::Task<> _checkLogin();
  QCoro::Task<> _submit();

 protected:
  void opened() override;

 private:
  QString description_;
  QString contactEmail_;
  std::optional<QString> selectedType_;
  bool submitting_ = false;
  std::optional<QString> error_;
  bool submitted_ = false;
  bool signedOut_ = false;
};

}  // namespace corvane
