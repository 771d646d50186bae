/*
 * Declares the state and actions of a registration form for QML, with one changed signal behind
 * all of its properties. Submitting runs in two stages: _onSubmit() validates and opens the slider
 * check, and the check's success leads to _register(). The captcha property is non-null only
 * between those stages, so QML can show or hide the check by that pointer alone.
 */
#pragma once

#include <QtQml/qqmlregistration.h>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include "features/auth/auth_screen_services.h"
#include "features/auth/captcha_screen_model.h"

namespace corvane {

// The registration screen: e-mail, password twice, consent, then the slider check and the
// registration itself.
class RegisterScreenModel : public AuthScreenModel {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString email READ email WRITE setEmail NOTIFY changed)
  Q_PROPERTY(QString password READ password WRITE setPassword NOTIFY changed)
  Q_PROPERTY(QString confirmation READ confirmation WRITE setConfirmation NOTIFY changed)
  Q_PROPERTY(bool consent READ consent WRITE setConsent NOTIFY changed)
  Q_PROPERTY(bool passwordHidden READ passwordHidden WRITE setPasswordHidden NOTIFY changed)
  Q_PROPERTY(
      bool confirmationHidden READ confirmationHidden WRITE setConfirmationHidden NOTIFY changed)
  Q_PROPERTY(bool busy READ busy NOTIFY changed)
  Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
  // The slider check while it is open, else null.
  Q_PROPERTY(corvane::CaptchaScreenModel* captcha READ captcha NOTIFY changed)
 public:
  // Both bounds are inclusive and compared with QString::size(), which counts UTF-16 units: 7 is
  // refused, 8 and 20 pass, 21 is refused.
  static constexpr int kMinPasswordLength = 8;
  static constexpr int kMaxPasswordLength = 20;

  using AuthScreenModel::AuthScreenModel;
  // Defined out of line in the source file, though it needs no work of its own: the slider check
  // is a child object and goes with the screen.
  ~RegisterScreenModel() override;

  QString email() const { return email_; }
  // An edit of the field: clears the error.
  void setEmail(const QString& email);
  QString password() const { return password_; }
  void setPassword(const QString& password);
  QString confirmation() const { return confirmation_; }
  void setConfirmation(const QString& confirmation);
  bool consent() const { return consent_; }
  void setConsent(bool consent);
  bool passwordHidden() const { return passwordHidden_; }
  void setPasswordHidden(bool hidden);
  bool confirmationHidden() const { return confirmationHidden_; }
  void setConfirmationHidden(bool hidden);
  bool busy() const { return busy_; }
  QString errorText() const { return error_; }
  CaptchaScreenModel* captcha() const { return captcha_; }

  // "完成注册": the checks, then the slider check.
  Q_INVOKABLE void _onSubmit();
  // Replaces the whole address and clears the error, and signals even if the address is the same
  // as before.
  Q_INVOKABLE void takeSuggestion(const QString& address);
  Q_INVOKABLE void openLogin() { go(QStringLiteral("/login")); }
  Q_INVOKABLE void openPrivacy() { push(QStringLiteral("/privacy")); }
  Q_INVOKABLE void openTerms() { push(QStringLiteral("/terms")); }

  // The slider check's success action: the registration.
  QCoro::Task<> _register();

 private:
  // Signals only when the text differs, so repeating the same failed submit causes no further
  // update.
  void setError(const QString& text);
  // Does nothing when no check is open, so both callbacks of the check can call it freely.
  void closeCaptcha();

  QString email_;
  QString password_;
  QString confirmation_;
  bool consent_ = false;
  bool passwordHidden_ = true;
  bool confirmationHidden_ = true;
  bool busy_ = false;
  QString error_;
  // Not an owner: the object is parented to this screen, and the QPointer turns null by itself if
  // the check is deleted first.
  QPointer<CaptchaScreenModel> captcha_;
};

}  // namespace corvane
