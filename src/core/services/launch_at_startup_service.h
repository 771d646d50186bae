#pragma once

#include <QString>
#include <QStringList>

namespace corvane {

class AppPreferences;
class AutostartBackend;

inline constexpr char kAutoConnectOnLaunchSwitch[] = "--auto-connect-on-launch";
inline constexpr char kUninstallCleanupSwitch[] = "--uninstall-cleanup";

// Keeps the operating system's auto-start registration in line with `launch_at_startup`, and
// owns the one-shot "started by auto-start, connect at once" flag.
class LaunchAtStartupService {
 public:
  LaunchAtStartupService(AppPreferences& prefs, AutostartBackend& backend, QString executablePath);

  // Sets the auto-connect flag from the process arguments (program name excluded).
  void initializeLaunchAtStartupContext(const QStringList& args);
  bool shouldAutoConnectOnStartupLaunch() const { return autoConnectOnLaunch_; }
  // True at most once per process.
  bool consumeAutoConnectOnStartupLaunch();
  // The splash redirect clears the flag when the user has to sign in first.
  void clearAutoConnectOnStartupLaunch() { autoConnectOnLaunch_ = false; }

  // Start-up: make the registration match the preference; never fails.
  void syncLaunchAtStartupWithPreference();
  // Whether the registration is on in the operating system; false on any error.
  bool isLaunchAtStartupEnabled();
  // Turns the registration on or off; errors reach the caller. Does not write the preference.
  void setLaunchAtStartupEnabled(bool enabled);

  void _ensureSetup(const QStringList& args);

  const QStringList& registeredArgs() const { return args_; }
  bool isSetUp() const { return setUp_; }

 private:
  static QStringList argsFor(bool enabled);

  AppPreferences& prefs_;
  AutostartBackend& backend_;
  QString executablePath_;
  bool autoConnectOnLaunch_ = false;
  QStringList args_;
  bool setUp_ = false;
};

}  // namespace corvane
