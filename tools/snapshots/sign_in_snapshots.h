#pragma once

#include <QString>

namespace corvane {

// Renders the states of the sign-in screens (empty, filled, errors, busy, the account list, the
// slider check, the device-limit dialog and its password prompt, the reset cool-down) into
// `outDir` as sign-in-<screen>-<state>-{520,420}.png, against a scripted local backend and an
// in-memory encrypted store. Returns the number of files written.
int shootSignInStates(const QString& outDir);

}  // namespace corvane
