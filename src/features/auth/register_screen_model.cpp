/*
 * Takes a registration from form input to a signed-in screen. _onSubmit() checks the fields and
 * opens the slider check; its success callback closes the check and starts _register(), which
 * calls the repository and then either navigates home or shows an error. Failures appear through
 * the same error text as the field checks. The callbacks and the coroutine hold a QPointer,
 * because the screen can close while they are pending.
 */
#include "features/auth/register_screen_model.h"

#include <exception>

#include "auth/auth_repository.h"

namespace corvane {

RegisterScreenModel::~RegisterScreenModel() = default;

void RegisterScreenModel::setEmail(const QString& email) {
  if (email == email_) return;
  email_ = email;
  error_.clear();
  Q_EMIT changed();
}

void RegisterScreenModel::setPassword(const QString& password) {
  if (password == password_) return;
  password_ = password;
  Q_EMIT changed();
}

void RegisterScreenModel::setConfirmation(const QString& confirmation) {
  if (confirmation == confirmation_) return;
  confirmation_ = confirmation;
  Q_EMIT changed();
}

void RegisterScreenModel::setConsent(bool consent) {
  if (consent == consent_) return;
  consent_ = consent;
  Q_EMIT changed();
}

void RegisterScreenModel::setPasswordHidden(bool hidden) {
  if (hidden == passwordHidden_) return;
  passwordHidden_ = hidden;
  Q_EMIT changed();
}

void RegisterScreenModel::setConfirmationHidden(bool hidden) {
  if (hidden == confirmationHidden_) return;
  confirmationHidden_ = hidden;
  Q_EMIT changed();
}

void RegisterScreenModel::setError(const QString& text) {
  if (text == error_) return;
  error_ = text;
  Q_EMIT changed();
}

void RegisterScreenModel::takeSuggestion(const QString& address) {
  email_ = address;
  error_.clear();
  Q_EMIT changed();
}

void RegisterScreenModel::_onSubmit() {
  // The checks run in field order and stop at the first failure, so one message shows at a time.
  // The e-mail is judged trimmed, the password exactly as typed.
  if (email_.trimmed().isEmpty()) return setError(QStringLiteral("请输入邮箱"));
  if (password_.isEmpty()) return setError(QStringLiteral("请输入密码"));
  if (password_.size() < kMinPasswordLength || password_.size() > kMaxPasswordLength) {
    return setError(QStringLiteral("密码长度需在 8-20 位之间"));
  }
  if (confirmation_ != password_) return setError(QStringLiteral("两次密码不一致"));
  if (!consent_) return setError(QStringLiteral("请先同意隐私协议与服务条款"));
  error_.clear();
  // A check that is already open is kept, so pressing submit again does not stack a second one.
  if (!captcha_) {
    QPointer<RegisterScreenModel> self(this);
    captcha_ = new CaptchaScreenModel(
        [self] {
          if (!self) return;
          // Closed first, so the slider check is no longer shown while the registration runs.
          self->closeCaptcha();
          static_cast<void>(self->_register());
        },
        [self] {
          if (self) self->closeCaptcha();
        },
        this);
  }
  Q_EMIT changed();
}

void RegisterScreenModel::closeCaptcha() {
  if (!captcha_) return;
  // Deleted later: the check may be inside one of its own calls.
  captcha_->deleteLater();
  captcha_.clear();
  Q_EMIT changed();
}

QCoro::Task<> RegisterScreenModel::_register() {
  // Guards against a second start; busy_ is set before the await and cleared on both the success
  // and the failure path.
  if (busy_) co_return;
  QPointer<RegisterScreenModel> self(this);
  busy_ = true;
  Q_EMIT changed();
  AuthResult result;
  try {
    // The fields are read here, after the slider check, not when _onSubmit() validated them.
    result = co_await services().repository->registerAccount(email_.trimmed(), password_);
  } catch (const std::exception& e) {
    // A local store that failed midway: reported like any other refusal, never left busy.
    qWarning("registration screen: registration failed: %s", e.what());
    result = AuthResult::failure(QString());
  }
  if (!self) co_return;
  // Cleared before the outcome is handled, so the form is usable again by the time an error text
  // appears.
  busy_ = false;
  Q_EMIT changed();
  if (result.success) {
    refreshRuntimeConfig();
    pollEvents();
    go(QStringLiteral("/"));
    co_return;
  }
  const QString text = result.message.value_or(QString());
  setError(text.isEmpty() ? QStringLiteral("注册失败") : text);
}

}  // namespace corvane
