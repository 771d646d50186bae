#pragma once

#include "command.h"

namespace corvane::ctl {

// The line-quality run of the line-selection screen on the signed-in session.
int runLineTest(const QStringList& args, CommandIo& io);
// The summary and grades of given samples.
int runLineSummary(const QStringList& args, CommandIo& io);

}  // namespace corvane::ctl
