#pragma once

#include <optional>

#include "command.h"

namespace corvane::ctl {

// The account commands: same services, stores and session as the client.
int runLogin(const QStringList& args, CommandIo& io);
int runSession(const QStringList& args, CommandIo& io);
int runLogout(const QStringList& args, CommandIo& io);
int runRegister(const QStringList& args, CommandIo& io);
int runResetPassword(const QStringList& args, CommandIo& io);
int runAccounts(const QStringList& args, CommandIo& io);
// The signed-in user's resources, one line of compact JSON each.
int runMe(const QStringList& args, CommandIo& io);
int runNodes(const QStringList& args, CommandIo& io);
int runSubscription(const QStringList& args, CommandIo& io);
int runPlans(const QStringList& args, CommandIo& io);
int runDevices(const QStringList& args, CommandIo& io);
int runBootstrap(const QStringList& args, CommandIo& io);
int runBrand(const QStringList& args, CommandIo& io);

}  // namespace corvane::ctl
