// A day of a connected client in virtual time: the connection service on a scripted tunnel host
// with its health monitor, the events poller and the session refresh timer over a backend double
// on 127.0.0.1, for 24 simulated hours on the manual clock, with the tunnel dropped once an hour.
// Prints the resident memory and the open file descriptors at the start and the end, and the
// recoveries, as one line of JSON. Goal: memory flat within 2 MB, no descriptor growth, one
// recovery per drop.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QSettings>

#include <cstdio>
#include <memory>

#include <malloc.h>
#include <unistd.h>

#include "auth/auth_api.h"
#include "auth/auth_interceptor.h"
#include "auth/auth_manager.h"
#include "auth/auth_storage.h"
#include "backend_double.h"
#include "core/api/http_client_factory.h"
#include "core/services/auth_runtime_flags.h"
#include "core/services/client_events_fetcher.h"
#include "core/services/runtime_bff_config_service.h"
#include "core/storage/secure_store.h"
#include "manual_clock.h"
#include "temp_env.h"
#include "vpn_service_fixture.h"

using namespace corvane;
using namespace corvane::test;
using Json = nlohmann::ordered_json;

namespace {

constexpr qint64 kHourMs = 3'600'000;
constexpr int kHours = 24;
constexpr qint64 kStepMs = 1'000;
// The access token lives 700 s: every 600 s tick of the proactive timer finds it due.
constexpr qint64 kAccessLifetimeMs = 700'000;

// Freed heap pages go back to the system first (malloc_trim): what is left is what is held.
long residentKiB() {
  malloc_trim(0);
  QFile statm(QStringLiteral("/proc/self/statm"));
  if (!statm.open(QIODevice::ReadOnly)) return -1;
  const QList<QByteArray> fields = statm.readAll().split(' ');
  if (fields.size() < 2) return -1;
  return fields[1].toLong() * (sysconf(_SC_PAGESIZE) / 1024);
}

int openDescriptors() {
  return int(QDir(QStringLiteral("/proc/self/fd"))
                 .entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System)
                 .size());
}

// The connection service over the scripted host, as its tests build it.
class Soak : public VpnServiceFixture {
 public:
  void TestBody() override {}

  int run() {
    BackendDouble backend;
    if (!backend.start()) {
      std::fprintf(stderr, "soak: no local port for the backend double\n");
      return 1;
    }
    auto signInAnswer = [this] {
      return ScriptedReply::json(Json{
          {"accessToken", "acc"},
          {"refreshToken", "ref"},
          {"expiresAt",
           clock_.nowUtc().addMSecs(kAccessLifetimeMs).toString(Qt::ISODateWithMs).toStdString()},
          {"user", {{"id", "u1"}, {"email", "soak@example.com"}, {"panelUserId", "p1"}}}});
    };
    int refreshes = 0;
    backend.onRequest("POST", QStringLiteral("/api/client/auth/refresh"),
                      [&](const RecordedRequest&) {
                        ++refreshes;
                        return signInAnswer();
                      });
    backend.onRequest("POST", QStringLiteral("/api/client/auth/login"),
                      [&](const RecordedRequest&) { return signInAnswer(); });
    EventsQueueDouble events(backend);

    QNetworkAccessManager network;
    HttpClientContext http{&network, &clock_, {}};
    BffBuiltinAddresses addresses;
    addresses.defaultPrimary = backend.baseUrl();
    RuntimeBffConfigService runtime(prefs_, clock_, http, addresses);
    runtime.init();
    AuthApi api(http, runtime, prefs_, clock_);
    MemorySecureStore secrets;  // the soak measures the client, not a keyring daemon
    AuthStorage storage(secrets, clock_);
    AuthManager auth(api, storage, clock_);
    AuthRuntimeFlags flags;
    AuthInterceptor interceptor(auth, prefs_, flags, http, [] { return true; });
    HttpClientFactory factory(http, runtime);
    factory.setAuthInterceptor(interceptor.step());
    ClientEventsFetcher fetcher(ClientEventsFetcher::Services{factory, runtime, auth, prefs_, flags,
                                                              clock_, [] { return true; }});
    int published = 0;
    QObject::connect(&fetcher, &ClientEventsFetcher::events, [&] { ++published; });

    if (!corvane::test::waitFor(
             auth.login(QStringLiteral("soak@example.com"), QStringLiteral("pw"), {}))
             .success) {
      std::fprintf(stderr, "soak: the sign-in failed\n");
      return 1;
    }
    runVoid([](Soak* s) -> QCoro::Task<> {
      co_await s->service_->connectResolved(plan(node(QStringLiteral("local"), "Local")));
    }(this));
    if (service_->state() != VpnConnectionState::connected || !service_->healthMonitorRunning()) {
      std::fprintf(stderr, "soak: not connected at the start\n");
      return 1;
    }

    // One warm hour first, so that the start figures include what every later hour reuses.
    int eventsRequests = 0;
    int starts = 0;
    auto hour = [&](int index) {
      fetcher.startAggressivePollForSubscriptionSuccess();
      if (index % 6 == 0) events.queueSuccess(QStringLiteral("push-%1").arg(index), "s", "plan");
      for (qint64 t = 0; t < kHourMs; t += kStepMs) {
        if (t == 30 * 60'000) host_.report("error", "CORE_EXITED", "the core exited");
        if (t == 10 * 60'000) fetcher.stopAggressivePollForSubscriptionSuccess();
        clock_.advance(kStepMs);
        settle();
        // A fetch, an acknowledgement or a refresh travels over loopback: let it arrive.
        if (fetcher.isFetching() || fetcher.acknowledgementsInFlight() > 0 ||
            backend.heldCount() > 0 || t % 600'000 == 0) {
          spinUntil(
              [&] { return !fetcher.isFetching() && fetcher.acknowledgementsInFlight() == 0; },
              2000);
          spinUntil([] { return false; }, 5);
        }
      }
      // What the doubles record for tests is not the client's memory: counted, then dropped.
      eventsRequests += backend.requestCount(QStringLiteral("/api/client/events"));
      starts += host_.count(QStringLiteral("startTunnel"));
      backend.clearRequests();
      host_.clearCalls();  // each start carries the whole core configuration
      started_.clear();
      console_.clear();
    };
    hour(0);
    eventsRequests = 0;
    starts = 0;
    refreshes = 0;
    published = 0;
    const long rssStart = residentKiB();
    const int fdStart = openDescriptors();
    for (int h = 1; h <= kHours; ++h) {
      hour(h);
      // The trend, for telling a leak (steady growth) from the allocator settling.
      std::fprintf(stderr, "hour %d: rss %ld KiB, fds %d\n", h, residentKiB(), openDescriptors());
    }
    const long rssEnd = residentKiB();
    const int fdEnd = openDescriptors();
    const int recoveries = starts;

    const Json out{{"simulatedHours", kHours},
                   {"tunnelDrops", kHours},
                   {"recoveries", recoveries},
                   {"connectedAtEnd", service_->state() == VpnConnectionState::connected},
                   {"sessionRefreshes", refreshes},
                   {"eventsRequests", eventsRequests},
                   {"eventsPublished", published},
                   {"rssStartKiB", rssStart},
                   {"rssEndKiB", rssEnd},
                   {"rssGrowthKiB", rssEnd - rssStart},
                   {"fdStart", fdStart},
                   {"fdEnd", fdEnd}};
    std::printf("%s\n", out.dump().c_str());
    return 0;
  }
};

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  TempEnv env;  // nothing of the user's is read or written
  Soak soak;
  return soak.run();
}
