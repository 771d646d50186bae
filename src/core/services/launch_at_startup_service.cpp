/*
 * Registers the program for auto-start through the platform backend and keeps the one-shot
 * auto-connect flag read from the process arguments. Every route to the backend goes through
 * _ensureSetup() first, which hands over name, path and arguments before the registration is
 * queried or switched.
 */
#include "core/services/launch_at_startup_service.h"

#include "core/storage/app_preferences.h"
#include "platform/autostart_backend.h"

namespace corvane {

namespace {
const QString kRegistrationName = QStringLiteral("Corvane");
}

LaunchAtStartupService::LaunchAtStartupService(AppPreferences& prefs, AutostartBackend& backend,
                                               QString executablePath)
    : prefs_(prefs), backend_(backend), executablePath_(std::move(executablePath)) {}

void LaunchAtStartupService::initializeLaunchAtStartupContext(const QStringList& args) {
  autoConnectOnLaunch_ = args.contains(QLatin1String(kAutoConnectOnLaunchSwitch));
}

bool LaunchAtStartupService::consumeAutoConnectOnStartupLaunch() {
  if (!autoConnectOnLaunch_) return false;
  autoConnectOnLaunch_ = false;
  return true;
}

QStringList LaunchAtStartupService::argsFor(bool enabled) {
  // The switch goes into the registration, so a process started by it can recognise this in
  // initializeLaunchAtStartupContext().
  return enabled ? QStringList{QLatin1String(kAutoConnectOnLaunchSwitch)} : QStringList{};
}

void LaunchAtStartupService::_ensureSetup(const QStringList& args) {
  // Turning auto-start on or off changes the arguments, so setup runs again then; repeated calls
  // with the same ones skip it.
  if (setUp_ && args == args_) return;
  try {
    backend_.setup(kRegistrationName, executablePath_, args);
    args_ = args;
    setUp_ = true;
  } catch (const std::exception&) {
    // Left as it was; the next call tries again.
  }
}

void LaunchAtStartupService::syncLaunchAtStartupWithPreference() {
  try {
    const bool wanted = prefs_.getLaunchAtStartup();
    _ensureSetup(argsFor(wanted));
    if (wanted) {
      backend_.enable();
    } else {
      backend_.disable();
    }
  } catch (const std::exception&) {
    // Start-up goes on without auto-start; the profile screen shows the real state.
  }
}

bool LaunchAtStartupService::isLaunchAtStartupEnabled() {
  try {
    _ensureSetup(argsFor(prefs_.getLaunchAtStartup()));
    return backend_.isEnabled();
  } catch (const std::exception&) {
    return false;
  }
}

void LaunchAtStartupService::setLaunchAtStartupEnabled(bool enabled) {
  // Exceptions from setup are caught inside; those of enable() and disable() below are left to the
  // caller.
  _ensureSetup(argsFor(enabled));
  if (enabled) {
    backend_.enable();
  } else {
    backend_.disable();
  }
}

}  // namespace corvane
