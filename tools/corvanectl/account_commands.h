#pragma once

#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>
#include <nlohmann/json.hpp>

#include "command.h"

class QNetworkAccessManager;

namespace corvane {
class AppPreferences;
class AuthManager;
class AuthRuntimeFlags;
class ClientApi;
class Clock;
class RefreshNotifiers;
}  // namespace corvane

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
// Events, orders, devices and account changes, as the client makes them.
int runEvents(const QStringList& args, CommandIo& io);
int runOrder(const QStringList& args, CommandIo& io);
int runUnbindDevice(const QStringList& args, CommandIo& io);
int runChangePassword(const QStringList& args, CommandIo& io);
int runFeedback(const QStringList& args, CommandIo& io);


// The client's services for a run on the signed-in session.
struct SignedInServices {
  Clock& clock;
  QNetworkAccessManager& network;
  AuthManager& auth;
  AuthRuntimeFlags& flags;
  ClientApi& api;
  RefreshNotifiers& notifiers;
  AppPreferences& preferences;
};

// Runs `body` on the client's stores and session (restored first, `--bff` as for `login`) and
// returns its exit code; exit 1 with "请先登录" when nobody is signed in.
int withSignedInServices(CommandIo& io, const char* command,
                         const std::function<QCoro::Task<int>(SignedInServices)>& body);

// One line of JSON as the commands print it (invalid UTF-8 replaced).
QString compact(const nlohmann::ordered_json& j);


}  // namespace corvane::ctl
