/*
 * Runs the sign-in form: it fills the fields from the stored accounts, checks the input, and turns
 * the repository's answer into navigation, an error text or the device-limit dialog. The dialog
 * calls back into the screen to retry the sign-in or to be closed. The storage and sign-in calls
 * are coroutines that can outlive the screen, so they hold a QPointer to it and test that after an
 * await before touching members. State that the user sees changes together with one changed
 * signal.
 */
#include "features/auth/login_screen_model.h"

#include <exception>

#include "auth/auth_repository.h"

namespace corvane {

LoginScreenModel::~LoginScreenModel() = default;

void LoginScreenModel::opened() {
  static_cast<void>(loadSavedAccounts());
}

QCoro::Task<> LoginScreenModel::loadSavedAccounts() {
  // The screen may be closed while the store is being read; the QPointer then turns null and the
  // result is dropped.
  QPointer<LoginScreenModel> self(this);
  std::vector<SavedAccount> accounts = co_await services().secureStorage->getSavedAccounts();
  if (!self) co_return;
  accounts_ = std::move(accounts);
  // The read is asynchronous: whatever the person typed meanwhile wins over the saved account.
  if (!accounts_.empty() && email_.isEmpty() && password_.isEmpty()) fillFrom(accounts_.front());
  if (accounts_.empty()) listOpen_ = false;
  Q_EMIT changed();
}

// Emits nothing: the callers change further fields and then emit changed once for the whole
// update.
void LoginScreenModel::fillFrom(const SavedAccount& account) {
  email_ = account.email;
  password_ = account.password;
}

void LoginScreenModel::setEmail(const QString& email) {
  if (email == email_) return;
  email_ = email;
  error_.clear();
  Q_EMIT changed();
}

void LoginScreenModel::setPassword(const QString& password) {
  if (password == password_) return;
  password_ = password;
  Q_EMIT changed();
}

void LoginScreenModel::setPasswordHidden(bool hidden) {
  if (hidden == passwordHidden_) return;
  passwordHidden_ = hidden;
  Q_EMIT changed();
}

void LoginScreenModel::setBusy(bool busy) {
  if (busy == busy_) return;
  busy_ = busy;
  Q_EMIT changed();
}

void LoginScreenModel::setError(const QString& text) {
  if (text == error_) return;
  error_ = text;
  Q_EMIT changed();
}

// Keeps the order of accounts_, so a row number in QML is also the index that pickAccount() and
// removeAccount() expect.
QStringList LoginScreenModel::savedAccountEmails() const {
  QStringList out;
  for (const SavedAccount& a : accounts_) out << a.email;
  return out;
}

void LoginScreenModel::setEmailFocused(bool focused) {
  if (focused == emailFocused_) return;
  emailFocused_ = focused;
  if (!focused) listOpen_ = false;
  Q_EMIT changed();
}

void LoginScreenModel::toggleAccountList() {
  // Opening needs at least one saved account, closing needs nothing. With an empty, closed list
  // the result equals listOpen_ and no signal goes out.
  const bool open = !listOpen_ && !accounts_.empty();
  if (open == listOpen_) return;
  listOpen_ = open;
  Q_EMIT changed();
}

void LoginScreenModel::pickAccount(int index) {
  if (index < 0 || index >= static_cast<int>(accounts_.size())) return;
  fillFrom(accounts_.at(index));
  listOpen_ = false;
  Q_EMIT changed();
}

void LoginScreenModel::removeAccount(int index) {
  if (index < 0 || index >= static_cast<int>(accounts_.size())) return;
  // The coroutine takes the address by value, since accounts_ is replaced while it runs and a
  // reference into it would dangle.
  static_cast<void>(_removeAccount(accounts_.at(index).email));
}

QCoro::Task<> LoginScreenModel::_removeAccount(QString email) {
  QPointer<LoginScreenModel> self(this);
  SecureStorage& storage = *services().secureStorage;
  co_await storage.removeSavedAccount(email);
  if (!self) co_return;
  std::vector<SavedAccount> accounts = co_await storage.getSavedAccounts();
  if (!self) co_return;
  accounts_ = std::move(accounts);
  if (email_.trimmed().toLower() == email.toLower()) {
    email_.clear();
    password_.clear();
    if (!accounts_.empty()) fillFrom(accounts_.front());
  }
  if (accounts_.empty()) listOpen_ = false;
  Q_EMIT changed();
}

void LoginScreenModel::takeSuggestion(const QString& address) {
  email_ = address;
  error_.clear();
  listOpen_ = false;
  Q_EMIT changed();
}

void LoginScreenModel::login() {
  static_cast<void>(_onLogin());
}

QCoro::Task<> LoginScreenModel::_onLogin() {
  // busy_ is set before the await, so a second tap during a running sign-in ends here.
  if (busy_) co_return;
  const QString email = email_.trimmed();
  const QString password = password_;
  if (email.isEmpty()) {
    setError(QStringLiteral("请输入邮箱"));
    co_return;
  }
  if (password.isEmpty()) {
    setError(QStringLiteral("请输入密码"));
    co_return;
  }
  QPointer<LoginScreenModel> self(this);
  // Assigned directly instead of through setBusy() and setError(), so that both changes go out
  // with one signal.
  busy_ = true;
  error_.clear();
  Q_EMIT changed();
  AuthResult result;
  try {
    result = co_await services().repository->login(email, password);
  } catch (const std::exception& e) {
    // A local store that failed midway: reported like any other refusal, never left busy.
    qWarning("login screen: sign-in failed: %s", e.what());
    result = AuthResult::failure(QString());
  }
  if (!self) co_return;
  setBusy(false);
  if (result.success) {
    refreshRuntimeConfig();
    go(QStringLiteral("/"));
    co_return;
  }
  // The dialog dereferences result.devices, so a device-limit refusal without a device list falls
  // through to the plain error text.
  if (result.deviceLimitExceeded && result.devices) {
    openDeviceLimitDialog(result);
    co_return;
  }
  const QString text = result.message.value_or(QString());
  setError(text.isEmpty() ? QStringLiteral("登录失败") : text);
}

namespace {

QCoro::Task<std::optional<QString>> retryThrough(QPointer<LoginScreenModel> screen,
                                                 QString password) {
  // The dialog can outlast the screen's interest in it, so a screen that is gone yields an error
  // text instead of a call.
  if (!screen) co_return QStringLiteral("登录失败，请重试");
  co_return co_await screen->_retryLogin(std::move(password));
}

}  // namespace

void LoginScreenModel::openDeviceLimitDialog(const AuthResult& result) {
  // At most one dialog exists at a time: an earlier one is scheduled for deletion before dialog_
  // is overwritten.
  closeDeviceLimitDialog();
  QPointer<LoginScreenModel> self(this);
  dialog_ = new DeviceLimitExceededDialogModel(
      *services().clientApi, email_, result.deviceCount.value_or(0), *result.devices,
      // Not a coroutine itself: the dialog may drop this function while the retry runs.
      [self](QString password) { return retryThrough(self, std::move(password)); },
      [self] {
        if (self) self->closeDeviceLimitDialog();
      },
      this);
  Q_EMIT changed();
}

void LoginScreenModel::closeDeviceLimitDialog() {
  if (!dialog_) return;
  // Deleted later: the dialog may be inside one of its own calls.
  dialog_->deleteLater();
  dialog_.clear();
  Q_EMIT changed();
}

QCoro::Task<std::optional<QString>> LoginScreenModel::_retryLogin(QString password) {
  QPointer<LoginScreenModel> self(this);
  AuthRepository& repository = *services().repository;
  // A copy, because the screen may be destroyed during the sign-in. A successful sign-in must
  // still refresh the runtime configuration, even when no screen is left to navigate.
  const AuthScreenServices services = this->services();
  const AuthResult result = co_await repository.login(email_.trimmed(), password);
  if (result.success) {
    if (services.refreshRuntimeConfig) services.refreshRuntimeConfig();
    if (self) {
      pollEvents();
      go(QStringLiteral("/"));
    }
    co_return std::nullopt;
  }
  const QString text = result.message.value_or(QString());
  if (!text.isEmpty()) co_return text;
  co_return result.deviceLimitExceeded ? QStringLiteral("仍达设备上限，请重试或再解绑一台")
                                       : QStringLiteral("登录失败，请重试");
}

}  // namespace corvane
