#pragma once

#include <QSettings>
#include <QString>

#include <memory>

#include "core/services/launch_at_startup_service.h"
#include "core/storage/app_preferences.h"
#include "core/time/clock.h"
#include "platform/autostart_backend.h"

namespace corvane {

// The composition root: creates the process-wide services once. main() builds the production
// one; tests build their own with a manual clock, a private settings file and so on.
class AppContext {
 public:
  struct Options {
    std::unique_ptr<Clock> clock;
    std::unique_ptr<QSettings> settings;
    std::unique_ptr<AutostartBackend> autostart;
    QString executablePath;
  };

  // System clock, native settings store, the platform's auto-start, this executable.
  static Options productionOptions();

  explicit AppContext(Options options);
  ~AppContext();
  AppContext(const AppContext&) = delete;
  AppContext& operator=(const AppContext&) = delete;

  Clock& clock() { return *clock_; }
  AppPreferences& preferences() { return *preferences_; }
  AutostartBackend& autostart() { return *autostart_; }
  LaunchAtStartupService& launchAtStartup() { return *launchAtStartup_; }

 private:
  std::unique_ptr<Clock> clock_;
  std::unique_ptr<AppPreferences> preferences_;
  std::unique_ptr<AutostartBackend> autostart_;
  std::unique_ptr<LaunchAtStartupService> launchAtStartup_;
};

}  // namespace corvane
