/*
 * Declares two command entry points that take arguments and a CommandIo.
 */
#pragma once

#include "command.h"

namespace corvane::ctl {

int runRulesParse(const QStringList& args, CommandIo& io);
int runShape(const QStringList& args, CommandIo& io);

}  // namespace corvane::ctl
