/*
 * Holds the state of a password-reset form for QML. Every property shares the one changed signal,
 * so a single emission makes QML read them all again. The two slots that send the code and submit
 * the form start a coroutine and drop its task, so an outcome can reach the screen only through
 * these properties or through navigation, not as a return value.
 */
#pragma once

#include <QtQml/qqmlregistration.h>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include "features/auth/auth_screen_services.h"

namespace corvane {

class ClockTimer;

// The password-reset screen: a code sent to the e-mail address (then a 60 s cool-down on the
// project clock), and the new password set with it.
class ForgotPasswordScreenModel : public AuthScreenModel {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString email READ email WRITE setEmail NOTIFY changed)
  Q_PROPERTY(QString code READ code WRITE setCode NOTIFY changed)
  Q_PROPERTY(QString newPassword READ newPassword WRITE setNewPassword NOTIFY changed)
  Q_PROPERTY(QString confirmation READ confirmation WRITE setConfirmation NOTIFY changed)
  Q_PROPERTY(
      bool newPasswordHidden READ newPasswordHidden WRITE setNewPasswordHidden NOTIFY changed)
  Q_PROPERTY(
      bool confirmationHidden READ confirmationHidden WRITE setConfirmationHidden NOTIFY changed)
  Q_PROPERTY(bool sending READ sending NOTIFY changed)
  Q_PROPERTY(bool submitting READ submitting NOTIFY changed)
  Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
  Q_PROPERTY(int coolDown READ coolDown NOTIFY changed)
  Q_PROPERTY(QString sendButtonText READ sendButtonText NOTIFY changed)
  Q_PROPERTY(bool canSend READ canSend NOTIFY changed)
 public:
  static constexpr int kCoolDownSeconds = 60;
  static constexpr int kCodeLength = 6;

  using AuthScreenModel::AuthScreenModel;
  // Defined out of line because this header only forward-declares ClockTimer, which coolDownTimer_
  // points to.
  ~ForgotPasswordScreenModel() override;

  QString email() const { return email_; }
  void setEmail(const QString& email);
  QString code() const { return code_; }
  void setCode(const QString& code);
  QString newPassword() const { return newPassword_; }
  void setNewPassword(const QString& password);
  QString confirmation() const { return confirmation_; }
  void setConfirmation(const QString& confirmation);
  bool newPasswordHidden() const { return newPasswordHidden_; }
  void setNewPasswordHidden(bool hidden);
  bool confirmationHidden() const { return confirmationHidden_; }
  void setConfirmationHidden(bool hidden);
  bool sending() const { return sending_; }
  bool submitting() const { return submitting_; }
  QString errorText() const { return error_; }
  int coolDown() const { return coolDown_; }
  // "发送验证码", or the seconds left followed by "s".
  QString sendButtonText() const;
  // Both conditions must hold: with coolDown_ at 1 a send is still refused, at 0 it is allowed
  // unless a request is in flight.
  bool canSend() const { return !sending_ && coolDown_ == 0; }

  // A QCoro task starts running as soon as it is called, and dropping the Task object does not
  // cancel it. The coroutine runs on detached, with no caller to receive an exception from it.
  Q_INVOKABLE void sendCode() { static_cast<void>(_sendCode()); }
  Q_INVOKABLE void submit() { static_cast<void>(_submit()); }
  Q_INVOKABLE void openLogin() { go(QStringLiteral("/login")); }

  QCoro::Task<> _sendCode();
  QCoro::Task<> _submit();

 private:
  void setError(const QString& text);
  void startCoolDown();

  QString email_;
  QString code_;
  QString newPassword_;
  QString confirmation_;
  bool newPasswordHidden_ = true;
  bool confirmationHidden_ = true;
  bool sending_ = false;
  bool submitting_ = false;
  QString error_;
  // Seconds left; 0 means that no cool-down is running, which is what canSend() tests.
  int coolDown_ = 0;
  // Owned by this screen: it stops when the screen closes.
  QPointer<ClockTimer> coolDownTimer_;
};

}  // namespace corvane
