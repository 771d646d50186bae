/*
 * Runs the account commands of corvanectl: each checks its arguments, builds an AccountContext,
 * waits for asynchronous service calls with block(), and prints compact JSON to the output stream
 * or a reason to the error stream. AccountContext owns the stores, network access and services,
 * which refer to one another, and builds the API, repository and events poller on first use. A
 * typical command runs storeReachable(), then prepare(), then restores the session, then makes its
 * call. Simple reads share printResource(), while account changes go through callSignedIn().
 * Passwords and feedback text come from standard input, not from arguments.
 */
#include "account_commands.h"

#include <QEventLoop>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>

#include <cstdio>
#include <exception>
#include <memory>

#ifdef Q_OS_WIN
#include <io.h>
#include <windows.h>
#else
#include <termios.h>
#include <unistd.h>
#endif

#include <nlohmann/json.hpp>

#include "auth/auth_repository.h"
#include "auth/auth_services.h"
#include "core/api/cert_pinning.h"
#include "core/api/client_api.h"
#include "core/api/http_client_factory.h"
#include "core/services/client_events_fetcher.h"
#include "core/services/pinned_bff_config.h"
#include "core/services/refresh_notifiers.h"
#include "core/services/runtime_bff_config_service.h"
#include "core/services/vpn_sync_burst_calm.h"
#include "core/storage/app_preferences.h"
#include "core/storage/client_cache_storage.h"
#include "core/storage/keychain_secure_store.h"
#include "core/time/system_clock.h"

namespace corvane::ctl {
namespace {

using Json = nlohmann::ordered_json;

// Runs `task` in a nested event loop and returns its result or rethrows its error (QCoro's own
// waitFor never returns when the task throws).
template <typename T>
T block(QCoro::Task<T>&& task) {
  // These locals are written by the runner through references, which holds because this function
  // does not return before the runner has set done.
  QEventLoop loop;
  std::optional<T> result;
  std::exception_ptr error;
  bool done = false;
  // The lambda captures nothing and takes all it needs as parameters. Parameters are kept in the
  // coroutine frame, while captures would live in the temporary lambda object, which is gone once
  // this statement ends.
  auto runner = [](QCoro::Task<T> t, std::optional<T>& out, std::exception_ptr& err, bool& flag,
                   QEventLoop& l) -> QCoro::Task<> {
    try {
      out.emplace(co_await std::move(t));
    } catch (...) {
      err = std::current_exception();
    }
    flag = true;
    l.quit();
  }(std::move(task), result, error, done, loop);
  // A task that never suspends has already finished here, and its quit() came before the loop ran
  // and so had no effect. Calling exec() then would wait forever.
  if (!done) loop.exec();
  // The error is checked first because result is empty when the task threw, and dereferencing it
  // would be undefined.
  if (error) std::rethrow_exception(error);
  return std::move(*result);
}

// There is no std::optional<void>, so a task without a result is wrapped in one that returns true
// and handed to the template above. Exceptions pass through the wrapper unchanged.
void block(QCoro::Task<>&& task) {
  block([](QCoro::Task<> t) -> QCoro::Task<bool> {
    co_await std::move(t);
    co_return true;
  }(std::move(task)));
}

// The value after `name` in `args` (removed with it); none when absent. `missing` is set when
// the name is there without a value.
std::optional<QString> takeOption(QStringList& args, const QString& name, bool& missing) {
  // Only the first occurrence is taken; a repeated option stays in args for the caller to refuse.
  // The next argument is the value whatever it looks like, so "--unbind --x" yields "--x" and
  // callers must check for a leading dash themselves.
  const int at = args.indexOf(name);
  if (at < 0) return std::nullopt;
  if (at + 1 >= args.size()) {
    // The flag is only ever set, not cleared, so one variable can collect the outcome of several
    // calls. With args {"--watch"}, at is 0 and 0 + 1 >= 1, so the value is missing.
    missing = true;
    args.removeAt(at);
    return std::nullopt;
  }
  const QString value = args.at(at + 1);
  args.remove(at, 2);
  return value;
}

// Runs the event loop until `done` or `ms` have passed (real time).
void runFor(qint64 ms, const std::function<bool()>& done) {
  QEventLoop loop;
  QTimer check;
  // The condition is polled, not signalled, so its change may be noticed up to 50 ms late. It runs
  // on this thread between other events, which lets network replies progress meanwhile.
  QObject::connect(&check, &QTimer::timeout, &loop, [&] {
    if (done()) loop.quit();
  });
  check.start(50);
  // With the loop as its context, the timer cannot fire into a destroyed loop when the condition
  // ends the wait early.
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  // A condition that already holds costs no wait at all.
  if (!done()) loop.exec();
}

// The client's own stores and services. With --bff the base URLs are exactly the given ones
// and whatever the run learns about them stays out of the client's stored configuration.
class AccountContext {
 public:
  // The initialisers run in the order the members are declared, not as listed here. makeRuntime()
  // needs clock_, preferences_ and network_ built, and auth_ needs the runtime_ pointer that it
  // returns.
  explicit AccountContext(const GlobalOptions& global)
      : preferences_(AppPreferences::openDefaultStore(), clock_),
        runtime_(makeRuntime(global)),
        auth_(store_, preferences_, *runtime_, {&network_, &clock_, builtinCertPins()}, clock_,
              nullptr) {}

  // The client's resource reads over the same caches and session.
  ClientApi& clientApi() {
    // clients_, cache_ and clientApi_ are created together, so a set clientApi_ means that the
    // other two can be dereferenced as well. repository() and eventsFetcher() rely on this.
    if (!clientApi_) {
      clients_ = std::make_unique<HttpClientFactory>(
          HttpClientContext{&network_, &clock_, builtinCertPins()}, *runtime_);
      // The interceptor is installed before ClientApi receives the factory, so its requests are
      // made with the session of auth_.
      clients_->setAuthInterceptor(auth_.interceptor().step());
      cache_ = std::make_unique<ClientCacheStorage>(preferences_.store(), clock_);
      clientApi_ = std::make_unique<ClientApi>(
          ClientApi::Services{*clients_, *runtime_, *cache_, auth_.manager(), clock_, calm_,
                              notifiers_, nullptr, &preferences_});
    }
    return *clientApi_;
  }

  // Sign-in, registration and sign-out as the client's screens run them.
  AuthRepository& repository() {
    // Called for its side effect: it fills clientApi_ and cache_, which are dereferenced below.
    clientApi();
    if (!repository_) {
      // No connection runs here, so there is no runtime node state to drop at a switch.
      repository_ = std::make_unique<AuthRepository>(
          AuthRepository::Services{auth_.manager(), auth_.runtimeFlags(), auth_.secureStorage(),
                                   *clientApi_, *cache_, preferences_},
          [] {});
    }
    return *repository_;
  }

  // The client's events poller over the same clients and session.
  ClientEventsFetcher& eventsFetcher() {
    // Called for its side effect: it creates clients_, which the poller shares with the API.
    clientApi();
    if (!events_) {
      events_ = std::make_unique<ClientEventsFetcher>(
          ClientEventsFetcher::Services{*clients_, *runtime_, auth_.manager(), preferences_,
                                        auth_.runtimeFlags(), clock_, [] { return false; }});
    }
    return *events_;
  }

  AppPreferences& preferences() { return preferences_; }
  AuthServices& auth() { return auth_; }
  Clock& clock() { return clock_; }
  QNetworkAccessManager& network() { return network_; }
  RefreshNotifiers& notifiers() { return notifiers_; }

  // The client keeps nothing without the encrypted store, so a run that cannot reach it says so
  // before anything is sent.
  bool storeReachable(CommandIo& io, const char* command) {
    try {
      // The read is only a probe and its value is dropped. A missing session is therefore no
      // failure by itself; only a SecureStoreError counts as out of reach, and other exceptions go
      // on to the caller.
      block(store_.read(QString::fromLatin1(SecureStoreKeys::authSession)));
      return true;
    } catch (const SecureStoreError& e) {
      io.err << "corvanectl " << command << ": the encrypted store is not available: " << e.what()
             << '\n';
      return false;
    }
  }

  // The configured candidates, refreshed from the backend first, unless --bff chose them.
  void prepare() {
    // pinned_ is set only when --bff was given, and those addresses must stay exactly as typed, so
    // nothing is refreshed.
    if (pinned_) return;
    block(runtime_->refreshFromServer());
  }

 private:
  // Creates exactly one of pinned_ and own_ and returns a borrowed pointer into it. Both are
  // declared before runtime_; if they came after it, they would not yet be constructed when this
  // function assigns to them.
  RuntimeBffConfigService* makeRuntime(const GlobalOptions& global) {
    const HttpClientContext http{&network_, &clock_, builtinCertPins()};
    if (global.bffUrls) {
      pinned_ = std::make_unique<PinnedBffConfig>(*global.bffUrls, clock_, http);
      return &pinned_->service();
    }
    own_ = std::make_unique<RuntimeBffConfigService>(preferences_, clock_, http);
    // The stored configuration is set up before the pointer is handed to auth_.
    own_->init();
    return own_.get();
  }

  // The order of these members matters. Each is built after the ones it refers to and destroyed
  // before them, so the poller, repository and API go first and the session, network and clock
  // last. Add a new member below everything it uses.
  SystemClock clock_;
  AppPreferences preferences_;
  QNetworkAccessManager network_;
  std::unique_ptr<PinnedBffConfig> pinned_;
  std::unique_ptr<RuntimeBffConfigService> own_;
  // Not owned: points to the service inside pinned_ or to own_.
  RuntimeBffConfigService* runtime_;
  KeychainSecureStore store_;
  AuthServices auth_;
  VpnSyncBurstCalm calm_{clock_};
  RefreshNotifiers notifiers_;
  std::unique_ptr<HttpClientFactory> clients_;
  std::unique_ptr<ClientCacheStorage> cache_;
  std::unique_ptr<ClientApi> clientApi_;
  std::unique_ptr<AuthRepository> repository_;
  std::unique_ptr<ClientEventsFetcher> events_;
};

// A line typed without echo; the terminal is restored whatever happens.
QString promptHidden(CommandIo& io, const QString& prompt) {
  // The prompt goes to the error stream, which leaves the output stream to the JSON result.
  io.err << prompt;
  // Without the flush the prompt could stay in the buffer while readLine() waits for typing.
  io.err.flush();
#ifdef Q_OS_WIN
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  GetConsoleMode(input, &mode);
  SetConsoleMode(input, mode & ~ENABLE_ECHO_INPUT);
  const QString line = io.in.readLine();
  SetConsoleMode(input, mode);
#else
  termios saved{};
  // tcgetattr() fails when standard input is no terminal. The settings are then left alone and the
  // line is still read.
  const bool haveTerminal = ::tcgetattr(STDIN_FILENO, &saved) == 0;
  if (haveTerminal) {
    // Only the copy is changed, so saved keeps the settings to put back. TCSAFLUSH also discards
    // input typed before the switch.
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  }
  const QString line = io.in.readLine();
  if (haveTerminal) ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
#endif
  // The Enter that ended the line was not echoed, so the cursor is moved on here.
  io.err << '\n';
  io.err.flush();
  return line;
}

// The password: the first line of standard input, or a prompt without echo on a terminal.
std::optional<QString> readPassword(CommandIo& io, const char* command, const QString& prompt) {
  QString line = isTerminal(stdin) ? promptHidden(io, prompt) : io.in.readLine();
  // One trailing carriage return is dropped, so "secret\r" becomes "secret". Spaces are kept, as
  // they may belong to the password.
  if (line.endsWith(u'\r')) line.chop(1);
  // End of input also arrives as an empty line, so a closed or empty pipe is refused here too.
  if (line.isEmpty()) {
    fail(io, command, QStringLiteral("no password on standard input"));
    return std::nullopt;
  }
  return line;
}

// Options must already be taken out of args: whatever is left over, such as a repeated option,
// makes the count differ from one and is refused. The form of the address itself is not checked.
std::optional<QString> readEmail(const QStringList& args, const char* command, CommandIo& io) {
  if (args.size() != 1 || args.first().trimmed().isEmpty() || args.first().startsWith(u"-")) {
    fail(io, command,
         QStringLiteral("expected one EMAIL argument (see corvanectl %1 --help)")
             .arg(QLatin1String(command)));
    return std::nullopt;
  }
  return args.first().trimmed();
}

bool noArguments(const QStringList& args, const char* command, CommandIo& io) {
  if (args.isEmpty()) return true;
  fail(io, command, QStringLiteral("takes no arguments"));
  return false;
}

// `deviceBound` is none when unknown (a restored session does not record it).
Json sessionJson(const AuthSession& session, std::optional<bool> deviceBound) {
  Json j{{"email", session.user().email.toStdString()},
         {"userId", session.user().id.toStdString()},
         {"deviceBound", deviceBound ? Json(*deviceBound) : Json()},
         {"accessTokenExpiresAt", toIso8601String(session.accessTokenExpiresAt()).toStdString()}};
  // A session without a refresh expiry still gets the key, with null, so the set of keys stays the
  // same.
  j["refreshTokenExpiresAt"] =
      session.refreshTokenExpiresAt()
          ? Json(toIso8601String(*session.refreshTokenExpiresAt()).toStdString())
          : Json();
  return j;
}

// For calls that came back unsuccessful: prints the message they carry, or a general one when
// there is none.
template <typename T>
int refused(CommandIo& io, const AuthApiResult<T>& result) {
  io.err << result.message.value_or(QStringLiteral("操作失败，请重试")) << '\n';
  return kExitFailure;
}

// Sign-in and registration end the same way: the session is printed, or the devices to choose
// from (exit 3), or the refusal. The session may be kept even then: a sign-in whose device
// could not be bound afterwards stays signed in, as in the client.
int signedIn(CommandIo& io, AccountContext& context, const AuthResult& result) {
  // The caches are refilled for the new account before the run ends.
  AuthRepository& repository = context.repository();
  // Returning ends the run and destroys the context, which would cut off refills still under way.
  // The wait is capped at 30 seconds, and the result is reported even if some are unfinished then.
  runFor(30'000, [&] { return repository.refillsInFlight() == 0; });
  // Tested before success, so the device list reaches the user as data for a later --unbind. A
  // limit refusal without a list falls through to the plain refusal below.
  if (result.deviceLimitExceeded && result.devices) {
    io.out << compact(Json{{"deviceLimit", result.deviceLimit.value_or(1)},
                           {"deviceCount", result.deviceCount.value_or(0)},
                           {"devices", model_json::list(*result.devices)}})
           << '\n';
    io.err << QStringLiteral("设备已达上限") << '\n';
    return kExitDeviceLimit;
  }
  // Success alone is not enough, because the fields printed below come from the manager's session.
  // The reference stays valid as long as context does.
  const std::optional<AuthSession>& session = context.auth().manager().currentSession();
  if (!result.success || !session) {
    io.err << result.message.value_or(QStringLiteral("操作失败，请重试")) << '\n';
    return kExitFailure;
  }
  // Only a successful result gets this far, so the device is reported as bound.
  io.out << compact(sessionJson(*session, true)) << '\n';
  return kExitOk;
}

// `unbind`: the device to unbind first, after a device-limit refusal.
int runSignIn(const QStringList& args, CommandIo& io, const char* command, bool registering,
              const std::optional<QString>& unbind = std::nullopt) {
  // Arguments and password are read before the context exists, so a usage error opens no store and
  // sends nothing.
  const std::optional<QString> email = readEmail(args, command, io);
  if (!email) return kExitUsage;
  const std::optional<QString> password =
      readPassword(io, command, QStringLiteral("Password for %1: ").arg(*email));
  if (!password) return kExitUsage;
  AccountContext context(io.global);
  if (!context.storeReachable(io, command)) return kExitFailure;
  context.prepare();
  AuthRepository& repository = context.repository();
  AuthResult result;
  try {
    // registering is tested first, so unbind has no effect on a registration; runRegister() does
    // not pass one.
    if (registering) {
      result = block(repository.registerAccount(*email, *password));
    } else if (unbind) {
      result = block(repository.unbindDeviceAndLogin(*unbind, *email, *password));
    } else {
      result = block(repository.login(*email, *password));
    }
  } catch (const std::exception& e) {
    return fail(io, command, QString::fromUtf8(e.what()), kExitFailure);
  }
  return signedIn(io, context, result);
}

}  // namespace

QString compact(const nlohmann::ordered_json& j) {
  // An indent of -1 keeps the text on one line, and false leaves non-ASCII characters unescaped.
  // The default error handler would throw on invalid UTF-8 instead of printing the rest.
  return QString::fromStdString(j.dump(-1, ' ', false, Json::error_handler_t::replace));
}

int runLogin(const QStringList& args, CommandIo& io) {
  QStringList rest = args;
  bool missing = false;
  const std::optional<QString> unbind = takeOption(rest, QStringLiteral("--unbind"), missing);
  // takeOption() accepts any following argument, so a blank value or another option in the place
  // of the device ID is refused here.
  if (missing || (unbind && (unbind->trimmed().isEmpty() || unbind->startsWith(u'-')))) {
    return fail(io, "login", QStringLiteral("expected --unbind DEVICE_ID"));
  }
  return runSignIn(rest, io, "login", /*registering=*/false,
                   unbind ? std::optional(unbind->trimmed()) : std::nullopt);
}

// --unbind is not taken out here, so readEmail() refuses it as a surplus argument.
int runRegister(const QStringList& args, CommandIo& io) {
  return runSignIn(args, io, "register", /*registering=*/true);
}

int runSession(const QStringList& args, CommandIo& io) {
  if (!noArguments(args, "session", io)) return kExitUsage;
  AccountContext context(io.global);
  if (!context.storeReachable(io, "session")) return kExitFailure;
  context.prepare();
  AuthManager& manager = context.auth().manager();
  const AuthBootstrapResult result = block(manager.bootstrapAuth());
  // Any outcome other than a restored session is printed as signedIn false with exit 1, so a
  // script gets JSON from standard output in either case.
  if (result != AuthBootstrapResult::restored || !manager.currentSession()) {
    io.out << compact(Json{{"signedIn", false}}) << '\n';
    return kExitFailure;
  }
  // Whether the device was bound is not part of the stored session.
  io.out << compact(sessionJson(*manager.currentSession(), std::nullopt)) << '\n';
  return kExitOk;
}

int runLogout(const QStringList& args, CommandIo& io) {
  if (!noArguments(args, "logout", io)) return kExitUsage;
  AccountContext context(io.global);
  if (!context.storeReachable(io, "logout")) return kExitFailure;
  // The stored session is loaded first so that logout() has it in the manager to work on.
  // prepare() is not called, so the addresses are not refreshed for this.
  block(context.auth().manager().loadSession());
  block(context.repository().logout());
  io.out << compact(Json{{"signedIn", false}}) << '\n';
  return kExitOk;
}

int runResetPassword(const QStringList& args, CommandIo& io) {
  constexpr const char* kCmd = "reset-password";
  QStringList rest = args;
  std::optional<QString> code;
  bool sendCode = false;
  // The index moves only when nothing was removed, since a removal shifts the next argument into
  // place i. A final --code without a value is not consumed; it stays in rest and is refused by
  // one of the checks below.
  for (int i = 0; i < rest.size();) {
    if (rest.at(i) == u"--send-code") {
      sendCode = true;
      rest.removeAt(i);
    } else if (rest.at(i) == u"--code" && i + 1 < rest.size()) {
      code = rest.at(i + 1).trimmed();
      rest.remove(i, 2);
    } else {
      ++i;
    }
  }
  // The comparison is true when both options or neither were given: true == true, or false ==
  // false. The second part refuses a code that was blank after trimming.
  if (sendCode == code.has_value() || (code && code->isEmpty())) {
    return fail(io, kCmd, QStringLiteral("give exactly one of --send-code and --code CODE"));
  }
  const std::optional<QString> email = readEmail(rest, kCmd, io);
  if (!email) return kExitUsage;
  // Stays empty for --send-code, which reads nothing from standard input. It is dereferenced below
  // only when code is set.
  std::optional<QString> password;
  if (code) {
    password = readPassword(io, kCmd, QStringLiteral("New password for %1: ").arg(*email));
    if (!password) return kExitUsage;
  }
  // No storeReachable() check and no session restore here: the reset goes straight to the
  // authentication API with the address and the code.
  AccountContext context(io.global);
  context.prepare();
  AuthApi& api = context.auth().api();
  const AuthTextResult result =
      code ? block(api.forgotPasswordVerifyAndReset(*email, *code, *password))
           : block(api.forgotPasswordSendCode(*email));
  if (!result.success) return refused(io, result);
  io.out << compact(Json{{"message", result.data.value_or(QString()).toStdString()}}) << '\n';
  return kExitOk;
}

int runAccounts(const QStringList& args, CommandIo& io) {
  if (!noArguments(args, "accounts", io)) return kExitUsage;
  AccountContext context(io.global);
  if (!context.storeReachable(io, "accounts")) return kExitFailure;
  // Starting from an explicit array makes an empty list print as [] and not as null.
  Json emails = Json::array();
  for (const SavedAccount& account : block(context.auth().secureStorage().getSavedAccounts())) {
    emails.push_back(account.email.toStdString());
  }
  io.out << compact(emails) << '\n';
  return kExitOk;
}

namespace {

// One resource read as the client does it: prints the record as compact JSON, or the message
// on standard error with exit 1.
template <typename T>
int printResource(const QStringList& args, CommandIo& io, const char* command,
                  const std::function<QCoro::Task<ApiResponse<T>>(ClientApi&, bool flag)>& read,
                  const QString& flagName = QString(), std::optional<int>* number = nullptr) {
  // flagName has two meanings. Without number it is a plain switch that sets flag; with number it
  // takes a positive value that is stored there. An empty flagName allows no arguments.
  bool flag = false;
  for (int i = 0; i < args.size(); ++i) {
    if (!flagName.isEmpty() && args.at(i) == flagName && !number) {
      flag = true;
    } else if (number && args.at(i) == flagName && i + 1 < args.size()) {
      bool ok = false;
      // ++i steps over the value so that the loop does not see it as an argument of its own.
      // "--limit 0" and "--limit x" are refused here, while a final "--limit" with no value ends
      // in the branch below.
      const int value = args.at(++i).toInt(&ok);
      if (!ok || value <= 0) return fail(io, command, QStringLiteral("expected a positive number"));
      *number = value;
    } else {
      return fail(io, command, QStringLiteral("unexpected argument ") + args.at(i));
    }
  }
  AccountContext context(io.global);
  if (!context.storeReachable(io, command)) return kExitFailure;
  context.prepare();
  // The outcome is not checked: the read is made with or without a session, and a refusal comes
  // back as its message.
  block(context.auth().manager().bootstrapAuth());
  // The read starts only now, after the arguments are parsed, so it can use what the loop stored
  // in number.
  const ApiResponse<T> result = block(read(context.clientApi(), flag));
  if (!result.success || !result.data) {
    io.err << "corvanectl " << command << ": " << result.message.value_or(QString()) << '\n';
    return kExitFailure;
  }
  io.out << compact(result.data->toJson()) << '\n';
  return kExitOk;
}

}  // namespace

// The switch reaches getMe() as its argument; without --verify it is false.
int runMe(const QStringList& args, CommandIo& io) {
  return printResource<UserMe>(
      args, io, "me", [](ClientApi& api, bool verify) { return api.getMe(verify); },
      QStringLiteral("--verify"));
}

int runNodes(const QStringList& args, CommandIo& io) {
  // This outlives the lambda's use of it, since printResource() waits for the read before it
  // returns. With "--limit 50" the lambda asks for 50, without the option for 200.
  std::optional<int> limit;
  std::optional<int>* limitPtr = &limit;
  // The limit is the page size; it is read before the request is made.
  return printResource<NodeList>(
      args, io, "nodes",
      [limitPtr](ClientApi& api, bool) { return api.getNodes(limitPtr->value_or(200)); },
      QStringLiteral("--limit"), &limit);
}

// No flag name is passed, so printResource() refuses every argument. The other reads below that
// omit it behave the same.
int runSubscription(const QStringList& args, CommandIo& io) {
  return printResource<SubscriptionLinks>(
      args, io, "subscription", [](ClientApi& api, bool) { return api.getSubscription(); });
}

int runPlans(const QStringList& args, CommandIo& io) {
  return printResource<PlanList>(args, io, "plans",
                                 [](ClientApi& api, bool) { return api.getPlans(false); });
}

int runDevices(const QStringList& args, CommandIo& io) {
  return printResource<ClientDeviceList>(args, io, "devices",
                                         [](ClientApi& api, bool) { return api.getMyDevices(); });
}

int runBootstrap(const QStringList& args, CommandIo& io) {
  return printResource<ClientSessionBootstrap>(
      args, io, "bootstrap", [](ClientApi& api, bool) { return api.getSessionBootstrap(); });
}

int runBrand(const QStringList& args, CommandIo& io) {
  return printResource<BrandConfig>(args, io, "brand",
                                    [](ClientApi& api, bool) { return api.getBrand(); });
}

// --- Events, orders, devices and account changes ----------------------------------------------

namespace {

// A context with the stored session restored, or none (the reason printed) when the encrypted
// store is out of reach.
std::unique_ptr<AccountContext> signedInContext(CommandIo& io, const char* command) {
  // Held by pointer because its services keep references to its members, so the object must stay
  // at one address. A context is returned even when no session was restored; callers that need one
  // must check.
  auto context = std::make_unique<AccountContext>(io.global);
  if (!context->storeReachable(io, command)) return nullptr;
  context->prepare();
  block(context->auth().manager().bootstrapAuth());
  return context;
}

template <typename T>
int printResult(CommandIo& io, const char* command, const ApiResponse<T>& result) {
  if (!result.success || !result.data) {
    io.err << "corvanectl " << command << ": " << result.message.value_or(QString()) << '\n';
    return kExitFailure;
  }
  // A plain bool has no toJson(), so for these calls the whole response is printed instead of its
  // data.
  if constexpr (std::is_same_v<T, bool>) {
    io.out << compact(result.toJson()) << '\n';
  } else {
    io.out << compact(result.data->toJson()) << '\n';
  }
  return kExitOk;
}

// Restores the session and prints the result of `call` on the client's own ClientApi.
template <typename T>
int callSignedIn(CommandIo& io, const char* command,
                 const std::function<QCoro::Task<ApiResponse<T>>(ClientApi&)>& call) {
  // block() finishes the call before context is destroyed. For the same reason the lambdas passed
  // in may capture the caller's locals by reference.
  std::unique_ptr<AccountContext> context = signedInContext(io, command);
  if (!context) return kExitFailure;
  return printResult(io, command, block(call(context->clientApi())));
}

}  // namespace

int runEvents(const QStringList& args, CommandIo& io) {
  constexpr const char* kCmd = "events";
  QStringList rest = args;
  bool missing = false;
  const std::optional<QString> watch = takeOption(rest, QStringLiteral("--watch"), missing);
  bool ok = true;
  // ok starts as true, so leaving out --watch passes the check below; "--watch abc" sets it to
  // false. Zero is accepted, negative numbers are not.
  const qint64 seconds = watch ? watch->toLongLong(&ok) : 0;
  if (missing || !ok || seconds < 0 || !rest.isEmpty()) {
    return fail(io, kCmd, QStringLiteral("expected [--watch SECONDS]"));
  }
  std::unique_ptr<AccountContext> context = signedInContext(io, kCmd);
  if (!context) return kExitFailure;
  // signedInContext() does not fail when nobody is signed in, so the session is checked here
  // before any polling.
  if (!block(context->auth().manager().loadSession())) {
    io.err << "corvanectl " << kCmd << ": 请先登录\n";
    return kExitFailure;
  }
  ClientEventsFetcher& fetcher = context->eventsFetcher();
  // Connected before either kind of fetch starts, so no event is missed. Each line is flushed at
  // once, which lets a program reading the pipe react while the watch is still running.
  QObject::connect(&fetcher, &ClientEventsFetcher::events,
                   [&io](const ClientSubscriptionSuccessEvent& event) {
                     io.out << compact(event.toJson()) << '\n';
                     io.out.flush();
                   });
  if (watch) {
    // The fast poll itself: it ends at the first event, its deadline or a sign-out.
    fetcher.startAggressivePollForSubscriptionSuccess();
    // The wait ends at whichever comes first, the given time or the end of the fast poll.
    runFor(seconds * 1000, [&] { return !fetcher.isFastPollRunning(); });
    fetcher.closeEvents();
  } else {
    block(fetcher._doFetch());
  }
  // Acknowledgements go out as the client sends them; they are answered before the run ends.
  runFor(30'000, [&] { return fetcher.acknowledgementsInFlight() == 0; });
  return kExitOk;
}

int runOrder(const QStringList& args, CommandIo& io) {
  constexpr const char* kCmd = "order";
  QStringList rest = args;
  bool missing = false;
  const std::optional<QString> method = takeOption(rest, QStringLiteral("--method"), missing);
  // Both calls share missing, so a value lacking for either option leads to the same refusal
  // below.
  const std::optional<QString> scene = takeOption(rest, QStringLiteral("--scene"), missing);
  // The order keeps this within bounds: method is tested before it is dereferenced, and the count
  // before rest.first(). Only an absent --scene falls back to purchase; any other word is refused.
  if (missing || !method || method->trimmed().isEmpty() || rest.size() != 1 ||
      rest.first().startsWith(u'-') || (scene && *scene != u"purchase" && *scene != u"renew")) {
    return fail(io, kCmd,
                QStringLiteral("expected PLAN_ID --method METHOD [--scene purchase|renew]"));
  }
  const QString plan = rest.first();
  return callSignedIn<PaymentSession>(io, kCmd, [&](ClientApi& api) {
    return api.createOrder(plan, method->trimmed(), scene.value_or(QStringLiteral("purchase")));
  });
}

int runUnbindDevice(const QStringList& args, CommandIo& io) {
  constexpr const char* kCmd = "unbind-device";
  // The dash test keeps a mistyped option from being sent as a device ID.
  if (args.size() != 1 || args.first().trimmed().isEmpty() || args.first().startsWith(u'-')) {
    return fail(io, kCmd, QStringLiteral("expected one DEVICE_ID argument"));
  }
  return callSignedIn<bool>(
      io, kCmd, [&](ClientApi& api) { return api.unbindDevice(args.first().trimmed()); });
}

int runChangePassword(const QStringList& args, CommandIo& io) {
  constexpr const char* kCmd = "change-password";
  if (!noArguments(args, kCmd, io)) return kExitUsage;
  // Standard input supplies two lines in a fixed order, the current password and then the new one.
  // Both are read before the context is built, so a missing second line changes nothing.
  const std::optional<QString> current =
      readPassword(io, kCmd, QStringLiteral("Current password: "));
  if (!current) return kExitUsage;
  const std::optional<QString> next = readPassword(io, kCmd, QStringLiteral("New password: "));
  if (!next) return kExitUsage;
  return callSignedIn<bool>(io, kCmd,
                            [&](ClientApi& api) { return api.changePassword(*current, *next); });
}

int runFeedback(const QStringList& args, CommandIo& io) {
  constexpr const char* kCmd = "feedback";
  QStringList rest = args;
  bool missing = false;
  const std::optional<QString> email = takeOption(rest, QStringLiteral("--email"), missing);
  const std::optional<QString> type = takeOption(rest, QStringLiteral("--type"), missing);
  if (missing || !rest.isEmpty()) {
    return fail(io, kCmd,
                QStringLiteral("expected [--email E] [--type T], the text on standard input"));
  }
  // The text is bounded like any other input: feedback is a few paragraphs.
  constexpr qint64 kMaxChars = 64 * 1024;
  // Reading one character beyond the limit of 65,536 makes a longer text show up as too long
  // instead of being cut unnoticed. The size is compared after trimming, so a final newline does
  // not count.
  const QString content = io.in.read(kMaxChars + 1).trimmed();
  if (content.isEmpty()) return fail(io, kCmd, QStringLiteral("no text on standard input"));
  if (content.size() > kMaxChars) return fail(io, kCmd, QStringLiteral("the text is too long"));
  return callSignedIn<bool>(
      io, kCmd, [&](ClientApi& api) { return api.submitFeedback(content, email, type); });
}

int withSignedInServices(CommandIo& io, const char* command,
                         const std::function<QCoro::Task<int>(SignedInServices)>& body) {
  AccountContext context(io.global);
  if (!context.storeReachable(io, command)) return kExitFailure;
  context.prepare();
  block(context.auth().manager().bootstrapAuth());
  // The session itself is tested rather than the bootstrap result, because body relies on there
  // being one.
  if (!context.auth().manager().currentSession()) {
    io.err << "corvanectl " << command << ": 请先登录" << '\n';
    return kExitFailure;
  }
  // The struct holds references into context, which lives until block() returns. A body must not
  // leave work behind that uses them after its task has ended.
  return block(body(SignedInServices{context.clock(), context.network(), context.auth().manager(),
                                     context.auth().runtimeFlags(), context.clientApi(),
                                     context.notifiers(), context.preferences()}));
}

}  // namespace corvane::ctl
