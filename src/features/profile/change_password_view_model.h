/*
 * Declares the state behind the password form and its e-mail reset dialog. All properties share
 * the one changed signal, so any notify() makes QML read them again. The invokables start the
 * underscore coroutines, which hold the actual checks and calls.
 */
#pragma once

#include <QtQml/qqmlregistration.h>
#include <QString>

#include <optional>

#include <qcoro/qcorotask.h>

#include "features/profile/profile_screen_services.h"

namespace corvane {

// "修改密码": the current password and the new one twice, or the way out to the e-mail reset.
// Every password edit passes the sign-in screens' input filter.
class ChangePasswordViewModel : public ProfileScreenModel {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString currentPassword READ currentPassword WRITE setCurrentPassword NOTIFY changed)
  Q_PROPERTY(QString newPassword READ newPassword WRITE setNewPassword NOTIFY changed)
  Q_PROPERTY(QString confirmPassword READ confirmPassword WRITE setConfirmPassword NOTIFY changed)
  Q_PROPERTY(bool submitting READ submitting NOTIFY changed)
  Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
  Q_PROPERTY(bool resetDialogOpen READ resetDialogOpen NOTIFY changed)
 public:
  // Both limits are inclusive and apply to the new password alone; the current one just has to be
  // non-empty.
  static constexpr int kMinLength = 8;
  static constexpr int kMaxLength = 20;

  explicit ChangePasswordViewModel(QObject* parent = nullptr);

  QString currentPassword() const { return current_; }
  void setCurrentPassword(const QString& text);
  QString newPassword() const { return new_; }
  void setNewPassword(const QString& text);
  QString confirmPassword() const { return confirm_; }
  void setConfirmPassword(const QString& text);
  bool submitting() const { return submitting_; }
  QString errorText() const { return error_.value_or(QString()); }
  bool resetDialogOpen() const { return resetDialogOpen_; }

  Q_INVOKABLE void submit();
  // "忘记当前密码？用邮件找回".
  Q_INVOKABLE void requestEmailReset();
  Q_INVOKABLE void answerEmailReset(bool proceed);

  QCoro::Task<> _submit();
  QCoro::Task<> _leaveForEmailReset();

 private:
  // Each setter runs its text through this first, so the three stored values are comparable as
  // they stand.
  static QString filtered(const QString& text);

  QString current_;
  QString new_;
  QString confirm_;
  bool submitting_ = false;
  // Set while the e-mail reset disconnects and logs out; submit and a new reset request are
  // refused meanwhile.
  bool leaving_ = false;
  bool resetDialogOpen_ = false;
  // Holds the first failed check or the backend's refusal; the next submit that passes the checks
  // clears it.
  std::optional<QString> error_;
};

}  // namespace corvane
