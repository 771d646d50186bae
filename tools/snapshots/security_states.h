#pragma once

#include <QString>

namespace corvane {

struct SecuritySnapshotInputs {
  // The first backend base URL and a member account (none: the kill-switch refusal, which needs
  // a connect, is left out).
  QString bff;
  QString email;
  QString password;
  QString outDir;
};

// Renders build/snapshots/security-<state>-{520,420}.png: every section, the import (each paste
// mode, the policy question, progress, error), the rule editor, the rename and delete dialogs
// and the kill-switch refusal. Returns the number of files written.
int shootSecurityStates(const SecuritySnapshotInputs& inputs);

}  // namespace corvane
