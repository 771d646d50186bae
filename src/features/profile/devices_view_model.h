#pragma once

#include <QtQml/qqmlregistration.h>
#include <QDateTime>
#include <QString>
#include <QVariantList>

#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

#include "core/api/client_api_models.h"
#include "features/profile/profile_screen_services.h"

namespace corvane {

// "设备管理": the devices bound to the account, this one marked "当前设备", the others with a
// way to sign them out and unbind them. An empty list registers this device first.
class DevicesViewModel : public ProfileScreenModel {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(bool loading READ loading NOTIFY changed)
  Q_PROPERTY(bool unbinding READ unbinding NOTIFY changed)
  Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
  // One map per device: id, name, icon, current, lastActive ("最后活跃 …").
  Q_PROPERTY(QVariantList devices READ deviceRows NOTIFY changed)
  // The device the unbind dialog asks about (its name), empty when the dialog is closed.
  Q_PROPERTY(QString unbindDialogDevice READ unbindDialogDevice NOTIFY changed)
  Q_PROPERTY(bool unbindDialogOpen READ unbindDialogOpen NOTIFY changed)
 public:
  static inline const QString kSource = QStringLiteral("devices_screen");

  explicit DevicesViewModel(QObject* parent = nullptr);

  bool loading() const { return loading_; }
  bool unbinding() const { return unbinding_; }
  QString errorText() const { return error_.value_or(QString()); }
  QVariantList deviceRows() const;
  QString unbindDialogDevice() const { return pending_ ? pending_->deviceName : QString(); }
  bool unbindDialogOpen() const { return pending_.has_value(); }

  // Pulling down.
  Q_INVOKABLE void reload();
  // Opens the unbind dialog for the device with this id (not this device's).
  Q_INVOKABLE void requestUnbind(const QString& id);
  Q_INVOKABLE void answerUnbind(bool confirmed);

  const std::vector<ClientDevice>& devices() const { return devices_; }
  const QString& thisDeviceId() const { return deviceId_; }

  QCoro::Task<> _load(bool verify = false);
  QCoro::Task<> _unbind(ClientDevice device);
  // "刚刚", "N 分钟前", "N 小时前", "N 天前", else month/day; "—" for none, unparsable as is.
  static QString _formatTime(const QString& text, const QDateTime& now);
  // "desktop", "laptop", "phone", "iphone" or "device".
  static QString _iconForType(const QString& type);

 protected:
  void opened() override;

 private:
  std::vector<ClientDevice> devices_;
  QString deviceId_;
  bool loading_ = true;
  bool loadRunning_ = false;
  bool unbinding_ = false;
  std::optional<QString> error_;
  std::optional<ClientDevice> pending_;
};

}  // namespace corvane
