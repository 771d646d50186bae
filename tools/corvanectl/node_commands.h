/*
 * Declares the commands for a node's region, its endpoint and its latency.
 */
#pragma once

#include "command.h"

namespace corvane::ctl {

int runRegion(const QStringList& args, CommandIo& io);
int runEndpoint(const QStringList& args, CommandIo& io);
int runLatency(const QStringList& args, CommandIo& io);

}  // namespace corvane::ctl
