#pragma once

#include <QString>

namespace corvane {

struct HomeSnapshotInputs {
  // The first backend base URL (none: only the states that need no backend).
  QString bff;
  // An account with a membership (none: its states are left out).
  QString email;
  QString password;
  QString outDir;
};

// Renders build/snapshots/home-<state>-{520,420}.png; returns the number of files written.
int shootHomeStates(const HomeSnapshotInputs& inputs);

}  // namespace corvane
