/*
 * Declares the autostart backend whose on/off state lives in the registry alone; the object holds
 * just the parts of the entry.
 */
#pragma once

#include "platform/autostart_backend.h"

namespace corvane {

// HKCU\Software\Microsoft\Windows\CurrentVersion\Run\<name> = "<program>" args
class RegistryAutostart final : public AutostartBackend {
 public:
  void setup(const QString& name, const QString& program, const QStringList& args) override;
  bool isEnabled() override;
  void enable() override;
  void disable() override;

 private:
  QString commandLine() const;
  // Empty until setup() has run.
  QString name_;
  QString program_;
  QStringList args_;
};

}  // namespace corvane
