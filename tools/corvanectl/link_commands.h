#pragma once

#include "command.h"

namespace corvane::ctl {

int runLinkConfig(const QStringList& args, CommandIo& io);
int runLinkInfo(const QStringList& args, CommandIo& io);

}  // namespace corvane::ctl
