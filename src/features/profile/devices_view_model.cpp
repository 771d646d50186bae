/*
 * Loads the account's devices, turns them into rows for QML and unbinds a chosen one after a
 * confirmation. Opening and pulling down both run _load(), which registers this device when the
 * list comes back empty and then asks again. Unbinding goes from requestUnbind() through pending_
 * and answerUnbind() to _unbind(), which reloads the list on success. The coroutines test self
 * after each await before using members, and loadRunning_ and unbinding_ keep each of them from
 * overlapping itself.
 */
#include "features/profile/devices_view_model.h"

#include <QVariantMap>

#include "auth/auth_repository.h"
#include "core/api/client_api.h"
#include "core/storage/app_preferences.h"
#include "core/time/clock.h"

namespace corvane {

DevicesViewModel::DevicesViewModel(QObject* parent) : ProfileScreenModel(parent) {}

void DevicesViewModel::opened() {
  spawn(_load(false), QStringLiteral("DevicesScreen._load"));
}

QVariantList DevicesViewModel::deviceRows() const {
  QVariantList rows;
  if (!attached()) return rows;
  // Read once, so the ages of all rows are measured from the same moment.
  const QDateTime now = s().clock->nowUtc();
  for (const ClientDevice& d : devices_) {
    QVariantMap row;
    row[QStringLiteral("id")] = d.id;
    row[QStringLiteral("name")] = d.deviceName;
    row[QStringLiteral("icon")] = _iconForType(d.deviceType);
    // deviceId_ is empty until a load has fetched it; without the first test, a row with an empty
    // id would be marked as this device.
    row[QStringLiteral("current")] = !deviceId_.isEmpty() && d.id == deviceId_;
    row[QStringLiteral("lastActive")] =
        QStringLiteral("最后活跃 ") + _formatTime(d.lastActiveAt, now);
    rows.append(row);
  }
  return rows;
}

QString DevicesViewModel::_formatTime(const QString& text, const QDateTime& now) {
  if (text.isEmpty()) return QStringLiteral("—");
  QDateTime then = QDateTime::fromString(text.trimmed(), Qt::ISODateWithMs);
  // The second format is tried when the first rejects the text; if both fail, the text is shown
  // unchanged.
  if (!then.isValid()) then = QDateTime::fromString(text.trimmed(), Qt::ISODate);
  if (!then.isValid()) return text;
  const qint64 seconds = then.secsTo(now);
  // A time ahead of the local clock gives a negative difference and lands here too.
  if (seconds < 60) return QStringLiteral("刚刚");
  if (seconds < 3600) return QString::number(seconds / 60) + QStringLiteral(" 分钟前");
  if (seconds < 86400) return QString::number(seconds / 3600) + QStringLiteral(" 小时前");
  // Divisions round down: 90 s gives 1 minute, 7300 s gives 2 hours and 2591999 s gives 29 days.
  // From 2592000 s (30 days) on, the date is shown as month/day without the year.
  if (seconds < 30 * 86400) return QString::number(seconds / 86400) + QStringLiteral(" 天前");
  return QString::number(then.date().month()) + QLatin1Char('/') +
         QString::number(then.date().day());
}

QString DevicesViewModel::_iconForType(const QString& type) {
  const QString t = type.toLower();
  if (t == QLatin1String("windows")) return QStringLiteral("desktop");
  if (t == QLatin1String("macos")) return QStringLiteral("laptop");
  if (t == QLatin1String("android")) return QStringLiteral("phone");
  if (t == QLatin1String("ios")) return QStringLiteral("iphone");
  return QStringLiteral("device");
}

void DevicesViewModel::reload() {
  if (attached()) spawn(_load(false), QStringLiteral("DevicesScreen._load"));
}

QCoro::Task<> DevicesViewModel::_load(bool verify) {
  // A load requested while another is running is dropped, not queued.
  if (!attached() || loadRunning_) co_return;
  Alive self(this);
  loadRunning_ = true;
  try {
    deviceId_ = s().preferences->getOrCreateDeviceId();
    loading_ = true;
    notify();
    const ApiResponse<ClientDeviceList> r = co_await s().api->getMyDevices(verify);
    if (!self) co_return;
    std::vector<ClientDevice> items =
        r.success && r.data ? r.data->items : std::vector<ClientDevice>{};
    // Only a successful but empty answer leads to registration; a failed request says nothing
    // about which devices are bound.
    if (items.empty() && r.success && !deviceId_.isEmpty()) {
      const QString name = AuthRepository::getDeviceName();
      const QString type(ClientApi::kDeviceType);
      QCoro::Task<ApiResponse<QString>> report =
          s().api->reportDevice(deviceId_, deviceId_, name, type);
      const ApiResponse<QString> reported = co_await std::move(report);
      if (!self) co_return;
      if (reported.success) {
        const ApiResponse<ClientDeviceList> again = co_await s().api->getMyDevices(true);
        if (!self) co_return;
        items = again.success && again.data ? again.data->items : std::vector<ClientDevice>{};
      }
    }
    // Replaced only once the requests are over, so the old rows stay visible during a reload and
    // also survive an exception.
    devices_ = std::move(items);
    loading_ = false;
    error_ = r.success
                 ? std::nullopt
                 : std::optional<QString>(r.message.value_or(QStringLiteral("加载失败，请重试")));
  } catch (...) {
    if (!self) co_return;
    record(QStringLiteral("DevicesScreen._load"), kSource, describe(std::current_exception()));
    loading_ = false;
    error_ = QStringLiteral("加载失败，请重试");
  }
  loadRunning_ = false;
  notify();
}

void DevicesViewModel::requestUnbind(const QString& id) {
  // This device can't be unbound from here, and no new dialog opens while an unbind is running. An
  // id missing from the list is ignored.
  if (!attached() || unbinding_ || id == deviceId_) return;
  for (const ClientDevice& d : devices_) {
    if (d.id == id) {
      // A copy, so the dialog keeps its device even if a reload replaces devices_ meanwhile.
      pending_ = d;
      notify();
      return;
    }
  }
}

void DevicesViewModel::answerUnbind(bool confirmed) {
  if (!pending_) return;
  // Copied out before the reset destroys the value; clearing pending_ first closes the dialog for
  // either answer.
  const ClientDevice device = *pending_;
  pending_.reset();
  notify();
  if (confirmed && attached()) spawn(_unbind(device), QStringLiteral("DevicesScreen._unbind"));
}

QCoro::Task<> DevicesViewModel::_unbind(ClientDevice device) {
  if (!attached() || unbinding_) co_return;
  Alive self(this);
  unbinding_ = true;
  notify();
  try {
    const ApiResponse<bool> r = co_await s().api->unbindDevice(device.id);
    if (!self) co_return;
    if (r.success) {
      toast(QStringLiteral("已解除绑定"));
      // Started as a separate task, so unbinding_ goes down without waiting for the new list.
      spawn(_load(true), QStringLiteral("DevicesScreen._load"));
    } else {
      toast(r.message.value_or(QString()).isEmpty() ? QStringLiteral("操作失败") : *r.message);
    }
  } catch (...) {
    if (!self) co_return;
    // The flag must drop before the exception is passed on, or requestUnbind() would refuse every
    // later request.
    unbinding_ = false;
    notify();
    throw;
  }
  unbinding_ = false;
  notify();
}

}  // namespace corvane
