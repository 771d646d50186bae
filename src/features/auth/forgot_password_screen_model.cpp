/*
 * Runs the two steps of a password reset: sending a code to the address, then submitting the code
 * with the new password. Both validate first, show the first problem as the error text, and allow
 * one request of their kind at a time. A sent code starts a countdown that the send button
 * displays. A successful reset shows a toast and moves to the login page.
 */
#include "features/auth/forgot_password_screen_model.h"

#include <exception>

#include "auth/auth_api.h"
#include "core/time/clock.h"

namespace corvane {

ForgotPasswordScreenModel::~ForgotPasswordScreenModel() = default;

// An equal value returns before the signal, as in the other setters, so a two-way binding from QML
// does not loop.
void ForgotPasswordScreenModel::setEmail(const QString& email) {
  if (email == email_) return;
  email_ = email;
  Q_EMIT changed();
}

void ForgotPasswordScreenModel::setCode(const QString& code) {
  if (code == code_) return;
  code_ = code;
  Q_EMIT changed();
}

void ForgotPasswordScreenModel::setNewPassword(const QString& password) {
  if (password == newPassword_) return;
  newPassword_ = password;
  Q_EMIT changed();
}

void ForgotPasswordScreenModel::setConfirmation(const QString& confirmation) {
  if (confirmation == confirmation_) return;
  confirmation_ = confirmation;
  Q_EMIT changed();
}

void ForgotPasswordScreenModel::setNewPasswordHidden(bool hidden) {
  if (hidden == newPasswordHidden_) return;
  newPasswordHidden_ = hidden;
  Q_EMIT changed();
}

void ForgotPasswordScreenModel::setConfirmationHidden(bool hidden) {
  if (hidden == confirmationHidden_) return;
  confirmationHidden_ = hidden;
  Q_EMIT changed();
}

void ForgotPasswordScreenModel::setError(const QString& text) {
  if (text == error_) return;
  error_ = text;
  Q_EMIT changed();
}

// Shows the remaining seconds during the countdown, such as "42s", and the normal label at 0.
QString ForgotPasswordScreenModel::sendButtonText() const {
  if (coolDown_ == 0) return QStringLiteral("发送验证码");
  return QString::number(coolDown_) + QLatin1Char('s');
}

namespace {

// The text of a failed call: the backend's own, else `fallback`.
QString failureText(const AuthTextResult& result, const QString& fallback) {
  const QString text = result.message.value_or(QString());
  return text.isEmpty() ? fallback : text;
}

// The confirmation text of a successful call, else `fallback`.
QString confirmationText(const AuthTextResult& result, const QString& fallback) {
  const QString text = result.data.value_or(QString());
  return text.isEmpty() ? fallback : text;
}

}  // namespace

QCoro::Task<> ForgotPasswordScreenModel::_sendCode() {
  const QString email = email_.trimmed();
  if (email.isEmpty()) {
    setError(QStringLiteral("请输入邮箱"));
    co_return;
  }
  if (!email.contains(QLatin1Char('@')) || !email.contains(QLatin1Char('.'))) {
    setError(QStringLiteral("邮箱格式不正确"));
    co_return;
  }
  // Tested after the address, so a bad address is reported even when sending is not possible at
  // the moment.
  if (!canSend()) co_return;
  // The screen can be closed during the request; the pointer is checked before any member is used
  // again.
  QPointer<ForgotPasswordScreenModel> self(this);
  sending_ = true;
  error_.clear();
  Q_EMIT changed();
  AuthTextResult result;
  try {
    result = co_await services().authApi->forgotPasswordSendCode(email);
  } catch (const std::exception& e) {
    qWarning("password reset: sending the code failed: %s", e.what());
    // An exception becomes a failure without text, so failureText() picks the fallback and the
    // sending flag is cleared on the same path as for a refusal.
    result = AuthTextResult::fail(QString());
  }
  if (!self) co_return;
  sending_ = false;
  Q_EMIT changed();
  if (!result.success) {
    setError(failureText(result, QStringLiteral("发送失败")));
    co_return;
  }
  // Only a successful send starts the countdown, so a failed one can be retried at once.
  startCoolDown();
  toast(confirmationText(result, QStringLiteral("验证码已发送")));
}

void ForgotPasswordScreenModel::startCoolDown() {
  if (coolDownTimer_) {
    // A timer still running must stop first, or two timers would lower the same counter and the
    // countdown would run too fast.
    coolDownTimer_->stop();
    coolDownTimer_->deleteLater();
  }
  coolDown_ = kCoolDownSeconds;
  Q_EMIT changed();
  coolDownTimer_ = services().clock->periodic(1000, this, [this] {
    if (coolDown_ > 0) --coolDown_;
    if (coolDown_ == 0 && coolDownTimer_) {
      coolDownTimer_->stop();
      // This runs inside the timer's own callback, so the timer is deleted later from the event
      // loop and not here.
      coolDownTimer_->deleteLater();
      coolDownTimer_.clear();
    }
    Q_EMIT changed();
  });
}

QCoro::Task<> ForgotPasswordScreenModel::_submit() {
  const QString email = email_.trimmed();
  if (email.isEmpty()) {
    setError(QStringLiteral("请输入邮箱"));
    co_return;
  }
  // Measured after trimming, and the trimmed code is also what is sent, so blanks around a pasted
  // code do no harm.
  if (code_.trimmed().size() != kCodeLength) {
    setError(QStringLiteral("请输入 6 位验证码"));
    co_return;
  }
  // Both limits are allowed, so 8 and 20 pass while 7 and 21 fail; the password is not trimmed, so
  // blanks count.
  if (newPassword_.size() < 8 || newPassword_.size() > 20) {
    setError(QStringLiteral("密码长度需在 8-20 位之间"));
    co_return;
  }
  if (confirmation_ != newPassword_) {
    setError(QStringLiteral("两次密码不一致"));
    co_return;
  }
  // A second submit during a running request ends here without an error text.
  if (submitting_) co_return;
  QPointer<ForgotPasswordScreenModel> self(this);
  submitting_ = true;
  error_.clear();
  Q_EMIT changed();
  AuthTextResult result;
  try {
    result = co_await services().authApi->forgotPasswordVerifyAndReset(email, code_.trimmed(),
                                                                       newPassword_);
  } catch (const std::exception& e) {
    qWarning("password reset: resetting failed: %s", e.what());
    result = AuthTextResult::fail(QString());
  }
  if (!self) co_return;
  submitting_ = false;
  Q_EMIT changed();
  if (!result.success) {
    setError(failureText(result, QStringLiteral("重置失败")));
    co_return;
  }
  toast(confirmationText(result, QStringLiteral("密码已重置")));
  // Comes last because it replaces the current location, which may end this screen.
  go(QStringLiteral("/login"));
}

}  // namespace corvane
