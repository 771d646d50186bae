#pragma once

#include <QString>

namespace corvane {

struct ServersSnapshotInputs {
  // The first backend base URL (none: only the states that need no backend).
  QString bff;
  // An account with a membership (none: its states are left out).
  QString email;
  QString password;
  QString outDir;
};

// Renders build/snapshots/{servers,lines}-<state>-{520,420}.png; returns the number of files
// written.
int shootServersStates(const ServersSnapshotInputs& inputs);

}  // namespace corvane
