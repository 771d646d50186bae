#pragma once

#include <QObject>
#include <QProcessEnvironment>
#include <QString>

#include <optional>

#include <qcoro/qcorotask.h>
#include <nlohmann/json.hpp>

#include "core/time/clock.h"

namespace corvane {

// Where the desktop proxy points while the tunnel runs.
struct ProxyEndpoints {
  QString host = QStringLiteral("127.0.0.1");
  quint16 httpPort = 10809;
  quint16 socksPort = 1080;
};

enum class DesktopKind { None, Gnome, Kde };

// The desktop whose proxy settings apply, from the session's environment: GNOME and the
// desktops that share its proxy schema, or KDE Plasma. Anything else has no system proxy.
DesktopKind detectDesktop(const QProcessEnvironment& env);

// One desktop's proxy settings. Every failure raises PlatformError PROXY_ERROR.
class DesktopProxy {
 public:
  virtual ~DesktopProxy() = default;
  // "gnome" or "kde", as recorded in the host's state file.
  virtual QString name() const = 0;
  // The current values of everything apply() changes, in a form restore() takes back.
  virtual QCoro::Task<nlohmann::ordered_json> snapshot() = 0;
  // Manual proxy: HTTP and HTTPS to the HTTP inbound, SOCKS to the SOCKS inbound.
  virtual QCoro::Task<> apply(ProxyEndpoints endpoints) = 0;
  virtual QCoro::Task<> restore(nlohmann::ordered_json previous) = 0;
};

// GNOME (and Cinnamon, Budgie, MATE, ...): the org.gnome.system.proxy schemas through the
// gsettings tool, one fixed argument list per key.
class GnomeProxy final : public DesktopProxy {
 public:
  GnomeProxy(Clock& clock, QObject* context,
             QString gsettingsProgram = QStringLiteral("gsettings"));

  QString name() const override { return QStringLiteral("gnome"); }
  QCoro::Task<nlohmann::ordered_json> snapshot() override;
  QCoro::Task<> apply(ProxyEndpoints endpoints) override;
  QCoro::Task<> restore(nlohmann::ordered_json previous) override;

  // Whether gsettings runs and knows the proxy schema.
  QCoro::Task<bool> available();

 private:
  QCoro::Task<QString> get(QString schema, QString key);
  QCoro::Task<> set(QString schema, QString key, QString value);

  Clock& clock_;
  QObject* context_;
  QString program_;
};

// KDE Plasma: the [Proxy Settings] group of kioslaverc in the user's configuration directory,
// edited line by line so the rest of the file stays as KDE wrote it.
class KdeProxy final : public DesktopProxy {
 public:
  // `configDir` empty means the user's XDG configuration directory. `notifyProgram` (dbus-send)
  // tells running KDE programs to re-read the file; empty skips that.
  KdeProxy(Clock& clock, QObject* context, QString configDir = QString(),
           QString notifyProgram = QStringLiteral("dbus-send"));

  QString name() const override { return QStringLiteral("kde"); }
  QCoro::Task<nlohmann::ordered_json> snapshot() override;
  QCoro::Task<> apply(ProxyEndpoints endpoints) override;
  QCoro::Task<> restore(nlohmann::ordered_json previous) override;

  QString filePath() const;

  // A key's value in a KConfig text, or nothing when the group or key is absent.
  static std::optional<QString> readValue(const QString& text, const QString& group,
                                          const QString& key);
  // The text with the key set to `value`, or removed when `value` is empty; other lines stay.
  static QString withValue(const QString& text, const QString& group, const QString& key,
                           const std::optional<QString>& value);

 private:
  QCoro::Task<> writeValues(const std::vector<std::pair<QString, std::optional<QString>>>& values);

  Clock& clock_;
  QObject* context_;
  QString configDir_;
  QString notifyProgram_;
};

}  // namespace corvane
