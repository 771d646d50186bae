#pragma once

#include "command.h"

namespace corvane::ctl {

// The whole road of a tap on a node, headless and in the foreground: gate, resolver, the
// connection service with its fallback, health monitor and recovery.
int runConnect(const QStringList& args, CommandIo& io);

}  // namespace corvane::ctl
