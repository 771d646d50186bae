/*
 * Starts a whole application context on a manual clock and a scripted backend, and follows the
 * runtime configuration from the stored address to the one the backend delivers. The stored
 * address leads to the backend, the built-in one leads nowhere, so an answer can arrive only if
 * start-up has loaded the settings. The clock then stops 1 ms short of the delay before it
 * completes it.
 */
#include <QSettings>

#include <gtest/gtest.h>

#include "app/app_context.h"
#include "app/error_reporting.h"
#include "app/startup.h"
#include "backend_double.h"
#include "manual_clock.h"
#include "platform/linux/xdg_autostart.h"
#include "temp_env.h"

using namespace corvane;
using corvane::test::BackendDouble;
using corvane::test::ScriptedReply;
using corvane::test::spinUntil;

namespace {

// Start-up loads the persisted base URLs and the diagnostic log switch, and asks the backend
// for its runtime configuration 2 s later without waiting for the answer.
TEST(RuntimeBffStartupTest, StartupLoadsStoredStateAndRefreshesTwoSecondsLater) {
  corvane::test::TempEnv env;
  auto clockOwner = std::make_unique<corvane::test::ManualClock>();
  // The reference stays usable after clockOwner is moved into the options, because moving a
  // unique_ptr does not move the object it owns.
  corvane::test::ManualClock& clock = *clockOwner;
  BackendDouble backend(&clock);
  ASSERT_TRUE(backend.start());
  // The success flag is the number 1 here, not true, and has to be accepted as well. The backend
  // names itself as fallback, so its address should move from primary to fallback once the answer
  // is applied.
  backend.on("GET", "/api/client/runtime-config",
             ScriptedReply::json({{"success", 1},
                                  {"data",
                                   {{"version", "v9"},
                                    {"primaryUrl", "https://from-config.example/"},
                                    {"fallbackUrls", {backend.baseUrl().toStdString()}}}}}));

  auto settings = std::make_unique<QSettings>(env.path("prefs.ini"), QSettings::IniFormat);
  // Stored with a trailing slash and blank, which loading has to trim.
  settings->setValue("runtime_bff_primary", backend.baseUrl() + "/ ");
  settings->setValue("diagnostic_file_log_enabled", true);
  AppContext::Options o;
  o.clock = std::move(clockOwner);
  o.settings = std::move(settings);
  o.autostart = std::make_unique<XdgAutostart>(env.path("autostart"));
  o.executablePath = "/opt/corvane/corvane";
  o.diagnosticLogDir = env.path("support");
  o.bffAddresses = BffBuiltinAddresses{"http://127.0.0.1:1", {}, QString()};
  AppContext context(std::move(o));
  LastChanceHandler lastChance;
  Startup startup(context, lastChance);

  bool started = false;
  // Connected before run() starts, so the signal cannot be missed.
  QObject::connect(&startup, &Startup::started, [&] { started = true; });
  spawnDetached(startup.run({}));
  // The clock has not been moved yet, so start-up has to finish without waiting for the delayed
  // refresh.
  ASSERT_TRUE(spinUntil([&] { return started; }));

  EXPECT_EQ(context.runtimeBffConfig().currentBaseUrl(), backend.baseUrl());
  EXPECT_EQ(context.diagnosticLog().logFilePath(), env.path("support/dezezidade_diagnostic.log"));

  // (The app root asks for the brand configuration at once; only the runtime configuration
  // waits.)
  const QString runtimeConfig = QStringLiteral("/api/client/runtime-config");
  clock.advance(1999);
  spinUntil([&] { return backend.requestCount(runtimeConfig) > 0; }, 200);
  EXPECT_EQ(backend.requestCount(runtimeConfig), 0);
  clock.advance(1);
  // Waits for the applied address, not for the request: the request is counted before its answer
  // has been processed.
  ASSERT_TRUE(spinUntil([&] {
    return context.runtimeBffConfig().currentBaseUrl() == "https://from-config.example";
  }));
  EXPECT_EQ(context.preferences().getRuntimeBffConfigVersion(), "v9");
  EXPECT_EQ(context.runtimeBffConfig().currentFallbackUrls(), QStringList{backend.baseUrl()});
}

}  // namespace
