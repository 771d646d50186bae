/*
 * Runs the password form, where each edit is filtered, stored and announced through notify(), and
 * submit() checks the three fields before calling the backend. A successful change closes the
 * screen and goes to sign-in; a failure puts a message in error_. The e-mail reset is a second way
 * out, in which an accepted dialog disconnects the VPN, logs out and then opens the reset page.
 * submitting_ and leaving_ keep these two paths from starting over each other.
 */
#include "features/profile/change_password_view_model.h"

#include "auth/auth_manager.h"
#include "core/api/client_api.h"
#include "core/services/vpn_connection_service.h"
#include "features/auth/password_input_formatter.h"

namespace corvane {

ChangePasswordViewModel::ChangePasswordViewModel(QObject* parent) : ProfileScreenModel(parent) {}

QString ChangePasswordViewModel::filtered(const QString& text) {
  return PasswordInputFormatter::format(text, static_cast<int>(text.size())).text;
}

void ChangePasswordViewModel::setCurrentPassword(const QString& text) {
  const QString f = filtered(text);
  // Compared after filtering, so writing back the value QML has just read ends here instead of
  // raising the signal again.
  if (f == current_) return;
  current_ = f;
  notify();
}

void ChangePasswordViewModel::setNewPassword(const QString& text) {
  const QString f = filtered(text);
  if (f == new_) return;
  new_ = f;
  notify();
}

void ChangePasswordViewModel::setConfirmPassword(const QString& text) {
  const QString f = filtered(text);
  if (f == confirm_) return;
  confirm_ = f;
  notify();
}

void ChangePasswordViewModel::submit() {
  if (attached()) spawn(_submit(), QStringLiteral("ChangePasswordScreen._submit"));
}

QCoro::Task<> ChangePasswordViewModel::_submit() {
  if (!attached() || submitting_ || leaving_) co_return;
  // Counts code points, not UTF-16 units: a character stored as a surrogate pair adds 1, not 2.
  const qsizetype length = new_.toUcs4().size();
  if (current_.isEmpty()) {
    error_ = QStringLiteral("请输入当前密码");
  } else if (length < kMinLength || length > kMaxLength) {
    error_ = QStringLiteral("新密码长度需在 8-20 位之间");
  } else if (confirm_ != new_) {
    error_ = QStringLiteral("两次新密码不一致");
  } else {
    error_.reset();
  }
  if (error_) {
    notify();
    co_return;
  }
  Alive self(this);
  submitting_ = true;
  notify();
  std::optional<ApiResponse<bool>> r;
  try {
    QCoro::Task<ApiResponse<bool>> call = s().api->changePassword(current_, new_);
    r = co_await std::move(call);
  } catch (...) {
    if (!self) co_return;
    record(QStringLiteral("ChangePasswordScreen._submit"), QStringLiteral("change_password_screen"),
           describe(std::current_exception()));
  }
  // The object may be gone after the await, so self is tested before any member is touched.
  if (!self) co_return;
  submitting_ = false;
  if (r && r->success) {
    toast(QStringLiteral("密码已修改，请重新登录"));
    notify();
    // The screen closes first: while the session is still held the guard leads from the
    // sign-in page to the shell, which must not show this screen again.
    back();
    go(QStringLiteral("/login"));
    co_return;
  }
  // r is still empty when the call threw, so an exception and a refusal without a message both end
  // in the general text.
  error_ =
      r && !r->message.value_or(QString()).isEmpty() ? *r->message : QStringLiteral("修改失败");
  notify();
}

void ChangePasswordViewModel::requestEmailReset() {
  if (!attached() || submitting_ || leaving_) return;
  resetDialogOpen_ = true;
  notify();
}

void ChangePasswordViewModel::answerEmailReset(bool proceed) {
  if (!resetDialogOpen_) return;
  // Cleared before acting, so a second answer to the same dialog returns at the check above.
  resetDialogOpen_ = false;
  notify();
  if (proceed && attached()) {
    spawn(_leaveForEmailReset(), QStringLiteral("ChangePasswordScreen._leaveForEmailReset"));
  }
}

QCoro::Task<> ChangePasswordViewModel::_leaveForEmailReset() {
  if (!attached() || leaving_) co_return;
  Alive self(this);
  leaving_ = true;
  // Both pointers are taken before the first await, since s() may no longer be reachable through
  // this object afterwards and the logout must still follow the disconnect.
  VpnConnectionService* vpn = s().vpn;
  AuthManager* auth = s().auth;
  co_await vpn->disconnect(true);
  co_await auth->logout();
  if (!self) co_return;
  leaving_ = false;
  go(QStringLiteral("/forgot-password"));
}

}  // namespace corvane
