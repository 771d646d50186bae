#pragma once

#include "command.h"

namespace corvane::ctl {

// With two files: the pipeline over saved answers; without: the signed-in user's servers list.
int runDisplayNodes(const QStringList& args, CommandIo& io);
// The connect plan the gate gives for one display node (its server, never the link).
int runPlan(const QStringList& args, CommandIo& io);

}  // namespace corvane::ctl
