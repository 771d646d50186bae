#pragma once

// The client's services as the tests build them, over doubles: one place for what every fixture
// around an AppContext needs.

#include <QSettings>

#include <memory>

#include "app/app_context.h"
#include "fake_tunnel_host.h"
#include "manual_clock.h"
#include "platform/linux/xdg_autostart.h"
#include "temp_env.h"

namespace corvane::test {

// A manual clock, settings and auto-start entries inside `env`, an in-memory encrypted store, a
// fake tunnel host and `backendUrl` as the only backend address. `clock` and `host` point at the
// doubles the context will own.
inline AppContext::Options testContextOptions(const TempEnv& env, const QString& backendUrl,
                                              ManualClock*& clock, FakeTunnelHost*& host) {
  AppContext::Options o;
  auto ownedClock = std::make_unique<ManualClock>();
  clock = ownedClock.get();
  o.clock = std::move(ownedClock);
  o.settings = std::make_unique<QSettings>(env.path("prefs.ini"), QSettings::IniFormat);
  o.autostart = std::make_unique<XdgAutostart>(env.path("autostart"));
  // No core beside it: the driver leaves the core to the host.
  o.executablePath = env.path("bin/corvane");
  auto ownedHost = std::make_unique<FakeTunnelHost>();
  host = ownedHost.get();
  o.tunnelHost = std::move(ownedHost);
  o.strategiesDir = env.path("docs");
  o.secureStore = std::make_unique<MemorySecureStore>();
  o.bffAddresses = BffBuiltinAddresses{backendUrl, {}, QString()};
  return o;
}

// The context over `o`, its preferences and backend addresses loaded as start-up loads them.
inline std::unique_ptr<AppContext> startTestContext(AppContext::Options o) {
  auto context = std::make_unique<AppContext>(std::move(o));
  context->preferences().init();
  context->runtimeBffConfig().init();
  return context;
}

}  // namespace corvane::test
