/*
 * Drives the dialog as a small state machine: a device is selected, unbind() opens the password
 * prompt, and the answer starts a coroutine that unbinds the device and then signs in again. The
 * busy flag and the prompt flag keep a second run from starting. Each failure ends as an error
 * text with the dialog still open, while success runs the close action.
 */
#include "features/auth/device_limit_dialog_model.h"

#include <QDateTime>
#include <QPointer>

#include <exception>

#include "core/api/client_api.h"

namespace corvane {

DeviceLimitExceededDialogModel::DeviceLimitExceededDialogModel(
    ClientApi& api, QString email, qint64 deviceCount, std::vector<DeviceLimitItem> devices,
    Retry retry, std::function<void()> close, QObject* parent)
    : QObject(parent),
      api_(api),
      email_(std::move(email)),
      deviceCount_(deviceCount),
      devices_(std::move(devices)),
      retry_(std::move(retry)),
      close_(std::move(close)) {}

// The first match wins, so the order decides for mixed texts: "Desktop Mac" gives "desktop", not
// "laptop".
QString DeviceLimitExceededDialogModel::deviceIcon(const QString& deviceType) {
  const QString t = deviceType.toLower();
  if (t.contains(u"windows") || t.contains(u"desktop")) return QStringLiteral("desktop");
  if (t.contains(u"mac") || t.contains(u"ios")) return QStringLiteral("laptop");
  if (t.contains(u"android")) return QStringLiteral("phone");
  return QStringLiteral("device");
}

QString DeviceLimitExceededDialogModel::formatLastActive(const QString& lastActiveAt) {
  QString text = lastActiveAt.trimmed();
  // A blank between date and time is ISO-8601 too.
  if (text.size() > 10 && text.at(10) == QLatin1Char(' ')) text[10] = QLatin1Char('T');
  QDateTime t = QDateTime::fromString(text, Qt::ISODateWithMs);
  if (!t.isValid()) t = QDateTime::fromString(text, Qt::ISODate);
  if (!t.isValid()) return lastActiveAt;
  // The fields as written: an offset or "Z" is kept, never turned into local time.
  const QDate d = t.date();
  const QTime h = t.time();
  // Only hour and minute are padded: "2024-05-03 08:07:09" becomes "5/3 08:07".
  return QStringLiteral("%1/%2 %3:%4")
      .arg(d.month())
      .arg(d.day())
      .arg(h.hour(), 2, 10, QLatin1Char('0'))
      .arg(h.minute(), 2, 10, QLatin1Char('0'));
}

QString DeviceLimitExceededDialogModel::message() const {
  return QStringLiteral("您的账号已绑定 ") + QString::number(deviceCount_) +
         QStringLiteral(" 台设备，达到上限。请选择一台设备解除绑定后，方可在此设备登录。");
}

QVariantList DeviceLimitExceededDialogModel::devicesVariant() const {
  QVariantList out;
  for (const DeviceLimitItem& d : devices_) {
    out << QVariantMap{
        {QStringLiteral("id"), d.id},
        {QStringLiteral("deviceName"), d.deviceName},
        {QStringLiteral("deviceType"), d.deviceType},
        {QStringLiteral("icon"), deviceIcon(d.deviceType)},
        {QStringLiteral("lastActive"),
         d.lastActiveAt.isEmpty() ? QString() : formatLastActive(d.lastActiveAt)},
    };
  }
  return out;
}

void DeviceLimitExceededDialogModel::select(int index) {
  // An index outside the list keeps the current selection, so once a device is chosen the
  // selection never returns to -1 and stays usable with at().
  if (index < 0 || index >= static_cast<int>(devices_.size()) || index == selected_) return;
  selected_ = index;
  Q_EMIT changed();
}

void DeviceLimitExceededDialogModel::setBusy(bool busy) {
  if (busy == busy_) return;
  busy_ = busy;
  Q_EMIT changed();
}

void DeviceLimitExceededDialogModel::setError(const QString& text) {
  if (text == error_) return;
  error_ = text;
  Q_EMIT changed();
}

void DeviceLimitExceededDialogModel::unbind() {
  if (busy_ || promptOpen_) return;
  if (selected_ < 0) {
    setError(QStringLiteral("请选择要解除的设备"));
    return;
  }
  promptOpen_ = true;
  Q_EMIT changed();
}

void DeviceLimitExceededDialogModel::answerPasswordPrompt(bool confirmed, const QString& password) {
  if (!promptOpen_) return;
  // Closed before the answer is looked at, so a second answer to the same prompt is ignored.
  promptOpen_ = false;
  Q_EMIT changed();
  // No answer, or an empty one, ends it silently.
  if (!confirmed || password.isEmpty()) return;
  // The coroutine starts at once and keeps running after its task object is dropped; its outcome
  // reaches the dialog through the busy flag, the error text and the close action.
  static_cast<void>(_unbindWithPassword(password));
}

void DeviceLimitExceededDialogModel::cancel() {
  if (close_) close_();
}

QCoro::Task<> DeviceLimitExceededDialogModel::_unbindWithPassword(QString password) {
  if (busy_) co_return;
  if (selected_ < 0) {
    setError(QStringLiteral("请选择要解除的设备"));
    co_return;
  }
  // The dialog can be deleted while a call is awaited, so this pointer is checked after each wait
  // before any member is touched.
  QPointer<DeviceLimitExceededDialogModel> self(this);
  // Copied before the wait, because select() still works while busy and could change the
  // selection.
  const QString deviceId = devices_.at(selected_).id;
  busy_ = true;
  error_.clear();
  Q_EMIT changed();
  ApiResponse<bool> response;
  try {
    response = co_await api_.unbindDeviceAtLoginLimit(deviceId, email_.trimmed(), password);
  } catch (const std::exception& e) {
    // Never left busy: whatever went wrong reads as a refused unbind.
    qWarning("device-limit dialog: unbind failed: %s", e.what());
    response = ApiResponse<bool>::fail(QString());
  }
  if (!self) co_return;
  setBusy(false);
  if (!response.success) {
    const QString text = response.message.value_or(QString());
    setError(text.isEmpty() ? QStringLiteral("解除失败") : text);
    co_return;
  }
  // Busy again for the second call, so unbind() stays refused until the sign-in has ended as well.
  setBusy(true);
  std::optional<QString> retryText;
  try {
    // Without a retry action the text stays empty, which counts as success and closes the dialog.
    if (retry_) retryText = co_await retry_(password);
  } catch (const std::exception& e) {
    qWarning("device-limit dialog: sign-in after unbind failed: %s", e.what());
    retryText = QStringLiteral("登录失败，请重试");
  }
  if (!self) co_return;
  setBusy(false);
  if (!retryText) {
    // Nothing of the model is used after this call, so the action may delete the dialog.
    if (close_) close_();
    co_return;
  }
  setError(*retryText);
}

}  // namespace corvane
