#pragma once

#include "platform/autostart_backend.h"

namespace corvane {

// XDG autostart: $XDG_CONFIG_HOME/autostart/<name>.desktop. Enabled means the entry exists
// and is not hidden; disabling removes it.
class XdgAutostart final : public AutostartBackend {
 public:
  // `autostartDir` empty means the user's XDG autostart directory.
  explicit XdgAutostart(QString autostartDir = QString());

  void setup(const QString& name, const QString& program, const QStringList& args) override;
  bool isEnabled() override;
  void enable() override;
  void disable() override;

  QString entryPath() const;
  // The whole .desktop text written by enable().
  QString entryText() const;
  // Quotes one Exec argument as the Desktop Entry rules ask (only when needed).
  static QString quoteExecArgument(const QString& arg);
  // The general escaping of a string value, applied to the whole Exec line after quoting.
  static QString escapeStringValue(const QString& value);

 private:
  QString dir_;
  QString name_;
  QString program_;
  QStringList args_;
};

}  // namespace corvane
