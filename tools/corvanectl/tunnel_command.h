/*
 * Declares the tunnel command's entry point, which returns the exit code.
 */
#pragma once

#include "command.h"

namespace corvane::ctl {

int runTunnel(const QStringList& args, CommandIo& io);

}  // namespace corvane::ctl
