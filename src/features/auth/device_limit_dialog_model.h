#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>
#include <QVariantList>

#include <functional>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

#include "core/api/client_api_models.h"

namespace corvane {

class ClientApi;

// The dialog that frees a device slot when the account has reached its device limit: pick a
// bound device, confirm the password, unbind it, and sign in again through the retry action.
class DeviceLimitExceededDialogModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("opened by the login screen")
  Q_PROPERTY(QString email READ email CONSTANT)
  Q_PROPERTY(qint64 deviceCount READ deviceCount CONSTANT)
  Q_PROPERTY(QString message READ message CONSTANT)
  // Each {id, deviceName, deviceType, icon ("desktop", "laptop", "phone", "device"),
  // lastActive (the shown text, empty when none)}.
  Q_PROPERTY(QVariantList devices READ devicesVariant CONSTANT)
  Q_PROPERTY(int selectedIndex READ selectedIndex NOTIFY changed)
  Q_PROPERTY(bool busy READ busy NOTIFY changed)
  Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
  Q_PROPERTY(bool passwordPromptOpen READ passwordPromptOpen NOTIFY changed)
 public:
  // Signs in again with the password; none when that worked, else the text to show.
  using Retry = std::function<QCoro::Task<std::optional<QString>>(QString password)>;

  DeviceLimitExceededDialogModel(ClientApi& api, QString email, qint64 deviceCount,
                                 std::vector<DeviceLimitItem> devices, Retry retry,
                                 std::function<void()> close, QObject* parent = nullptr);

  // The icon kind for a device type: "desktop", "laptop", "phone" or "device".
  static QString deviceIcon(const QString& deviceType);
  // `lastActiveAt` as month/day hour:minute in its own fields; unchanged when it is no time.
  static QString formatLastActive(const QString& lastActiveAt);

  QString email() const { return email_; }
  qint64 deviceCount() const { return deviceCount_; }
  QString message() const;
  QVariantList devicesVariant() const;
  const std::vector<DeviceLimitItem>& devices() const { return devices_; }
  int selectedIndex() const { return selected_; }
  bool busy() const { return busy_; }
  QString errorText() const { return error_; }
  bool passwordPromptOpen() const { return promptOpen_; }

  Q_INVOKABLE void select(int index);
  // "解除此设备": asks for the password, then unbinds and retries.
  Q_INVOKABLE void unbind();
  // The password prompt's answer: `confirmed` false for "取消".
  Q_INVOKABLE void answerPasswordPrompt(bool confirmed, const QString& password);
  // "取消" and the close button.
  Q_INVOKABLE void cancel();

  // The unbinding after the prompt, for tests that do not go through the prompt.
  QCoro::Task<> _unbindWithPassword(QString password);

 Q_SIGNALS:
  void changed();

 private:
  void setBusy(bool busy);
  void setError(const QString& text);

  ClientApi& api_;
  QString email_;
  qint64 deviceCount_;
  std::vector<DeviceLimitItem> devices_;
  Retry retry_;
  std::function<void()> close_;
  int selected_ = -1;
  bool busy_ = false;
  bool promptOpen_ = false;
  QString error_;
};

}  // namespace corvane
