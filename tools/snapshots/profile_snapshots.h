#pragma once

#include <QString>

namespace corvane {

struct ProfileSnapshotInputs {
  // The first backend base URL (none: only the states that need no backend).
  QString bff;
  // An account with a membership (none: its states are left out).
  QString email;
  QString password;
  QString outDir;
};

// Renders build/snapshots/profile-<state>-{520,420}.png for the profile tab and the screens it
// leads to (notices, dialogs, errors, signed out); returns the number of files written.
int shootProfileStates(const ProfileSnapshotInputs& inputs);

}  // namespace corvane
