#pragma once

#include <QtQml/qqmlregistration.h>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

#include "core/storage/secure_storage.h"
#include "features/auth/auth_screen_services.h"
#include "features/auth/device_limit_dialog_model.h"

namespace corvane {

struct AuthResult;

// The login screen: e-mail and password, the saved accounts from the encrypted store, and the
// device-limit dialog when the account is full.
class LoginScreenModel : public AuthScreenModel {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString email READ email WRITE setEmail NOTIFY changed)
  Q_PROPERTY(QString password READ password WRITE setPassword NOTIFY changed)
  Q_PROPERTY(bool passwordHidden READ passwordHidden WRITE setPasswordHidden NOTIFY changed)
  Q_PROPERTY(bool busy READ busy NOTIFY changed)
  Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
  // The saved accounts' e-mails, in list order (passwords stay here).
  Q_PROPERTY(QStringList savedAccounts READ savedAccountEmails NOTIFY changed)
  Q_PROPERTY(bool accountListOpen READ accountListOpen NOTIFY changed)
  Q_PROPERTY(bool emailFocused READ emailFocused WRITE setEmailFocused NOTIFY changed)
  Q_PROPERTY(corvane::DeviceLimitExceededDialogModel* deviceLimitDialog READ deviceLimitDialog
                 NOTIFY changed)
 public:
  using AuthScreenModel::AuthScreenModel;
  ~LoginScreenModel() override;

  QString email() const { return email_; }
  // An edit of the field: clears the error.
  void setEmail(const QString& email);
  QString password() const { return password_; }
  void setPassword(const QString& password);
  bool passwordHidden() const { return passwordHidden_; }
  void setPasswordHidden(bool hidden);
  bool busy() const { return busy_; }
  QString errorText() const { return error_; }
  QStringList savedAccountEmails() const;
  const std::vector<SavedAccount>& savedAccounts() const { return accounts_; }
  bool accountListOpen() const { return listOpen_; }
  bool emailFocused() const { return emailFocused_; }
  // Losing the focus closes the account list.
  void setEmailFocused(bool focused);
  DeviceLimitExceededDialogModel* deviceLimitDialog() const { return dialog_; }

  // The arrow button: opens or closes the list (only with saved accounts).
  Q_INVOKABLE void toggleAccountList();
  // A tap on a row: both fields from that account, the list closed.
  Q_INVOKABLE void pickAccount(int index);
  // The delete icon of a row.
  Q_INVOKABLE void removeAccount(int index);
  // A suggestion taken under the e-mail field.
  Q_INVOKABLE void takeSuggestion(const QString& address);
  Q_INVOKABLE void login();
  Q_INVOKABLE void openForgotPassword() { push(QStringLiteral("/forgot-password")); }
  Q_INVOKABLE void openRegister() { go(QStringLiteral("/register")); }
  Q_INVOKABLE void openTerms() { push(QStringLiteral("/terms")); }
  Q_INVOKABLE void openPrivacy() { push(QStringLiteral("/privacy")); }

  QCoro::Task<> loadSavedAccounts();
  QCoro::Task<> _removeAccount(QString email);
  QCoro::Task<> _onLogin();
  // The dialog's retry action: none after a sign-in, else the text to show.
  QCoro::Task<std::optional<QString>> _retryLogin(QString password);

 protected:
  void opened() override;

 private:
  void setBusy(bool busy);
  void setError(const QString& text);
  void fillFrom(const SavedAccount& account);
  void openDeviceLimitDialog(const AuthResult& result);
  void closeDeviceLimitDialog();

  QString email_;
  QString password_;
  bool passwordHidden_ = true;
  bool busy_ = false;
  QString error_;
  std::vector<SavedAccount> accounts_;
  bool listOpen_ = false;
  bool emailFocused_ = false;
  QPointer<DeviceLimitExceededDialogModel> dialog_;
};

}  // namespace corvane
