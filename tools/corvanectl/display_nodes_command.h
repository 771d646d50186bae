#pragma once

#include "command.h"

namespace corvane::ctl {

int runDisplayNodes(const QStringList& args, CommandIo& io);

}  // namespace corvane::ctl
