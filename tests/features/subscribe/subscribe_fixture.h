#pragma once

// The subscribe feature's models over the client's real services (session, ClientApi, events
// poller) against a backend double, in virtual time; the navigation, link opener and
// clipboard are recorded.
#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/app_context.h"
#include "backend_double.h"
#include "core/api/api_endpoints.h"
#include "core/services/client_events_fetcher.h"
#include "core/utils/top_notice.h"
#include "fake_tunnel_host.h"
#include "features/subscribe/subscribe_services.h"
#include "manual_clock.h"
#include "task_wait.h"
#include "temp_env.h"
#include "test_app_context.h"

namespace corvane::test {

class SubscribeFixture : public ::testing::Test {
 protected:
  using Json = nlohmann::ordered_json;

  void SetUp() override {
    FakeTunnelHost* host = nullptr;
    AppContext::Options o = testContextOptions(env_, QString(), clock_, host);
    // Requests are stamped with the virtual time they arrive at.
    backend_ = std::make_unique<BackendDouble>(clock_);
    ASSERT_TRUE(backend_->start());
    o.bffAddresses = BffBuiltinAddresses{backend_->baseUrl(), {}, QString()};
    o.checkHosts = ConnectionCheckHosts::allAt(QStringLiteral("127.0.0.1:9"));
    context_ = startTestContext(std::move(o));
    toasts_ = std::make_unique<TopNotices>(*clock_);
    backend_->on("GET", ApiEndpoints::clientEvents,
                 ScriptedReply::json(Json{{"success", true}, {"data", Json::object()}}));
    backend_->on("GET", ApiEndpoints::brand, ScriptedReply::json(ok(Json::object())));
    // What the after-payment sync reads beside the account and plans.
    backend_->on("GET", ApiEndpoints::clientSessionBootstrap,
                 ScriptedReply::json(404, Json::object()));
    backend_->on("GET", ApiEndpoints::clientNodes,
                 ScriptedReply::json(ok({{"items", Json::array()}, {"total", 0}})));
    backend_->on("GET", ApiEndpoints::clientSubscription, ScriptedReply::json(ok(Json::object())));
    backend_->on("GET", ApiEndpoints::clientDevices,
                 ScriptedReply::json(ok({{"items", Json::array()}, {"total", 0}})));
  }

  void TearDown() override {
    // Requests still on their way land before the clock they time out on goes away.
    spinUntil([] { return false; }, 200);
  }

  static Json ok(Json data) { return Json{{"success", true}, {"data", std::move(data)}}; }

  static Json plan(const char* id, int devices, std::vector<const char*> methods = {"usdt_trc20"},
                   std::optional<double> rmb = 30.0, bool selectable = true) {
    Json p{{"id", id},
           {"name", std::string("套餐") + id},
           {"durationDays", 30},
           {"priceUsdt", 4.5},
           {"deviceLimit", devices},
           {"availablePaymentMethods", methods},
           {"selectable", selectable}};
    if (rmb) p["priceRmb"] = *rmb;
    return p;
  }

  void signIn() {
    const QDateTime now = clock_->nowUtc();
    wait(context_->authManager().persistSession(
        AuthSession("access-1", "refresh-1", now.addSecs(86400), now.addDays(30),
                    AuthUser{"u1", "user@example.com", "p1"}, now)));
  }

  void servePlans(Json plans) {
    backend_->on("GET", ApiEndpoints::clientPlans, ScriptedReply::json(ok({{"items", plans}})));
  }
  static Json account(bool member, std::optional<const char*> expires = std::nullopt,
                      int deviceLimit = 1) {
    Json me{{"email", "user@example.com"},
            {"hasActiveSubscription", member},
            {"deviceLimit", deviceLimit}};
    if (expires) me["subscriptionExpiresAt"] = *expires;
    return me;
  }
  void serveMe(Json me) { backend_->on("GET", ApiEndpoints::authMe, ScriptedReply::json(ok(me))); }
  // The order the backend creates: its session as given.
  void serveOrder(Json session) {
    backend_->on("POST", ApiEndpoints::clientOrders, ScriptedReply::json(ok(std::move(session))));
  }

  SubscribeServices services() {
    AppContext& c = *context_;
    return SubscribeServices{c.authManager(),
                             c.clientApi(),
                             c.clientEvents(),
                             c.refreshNotifiers(),
                             *toasts_,
                             *clock_,
                             &c.diagnosticLog(),
                             [this](const QString& to) { went_ << to; },
                             [this](const QString& to) { pushed_ << to; },
                             [this] { ++pops_; },
                             [this](PayRouteArgs args) -> QCoro::Task<bool> {
                               payOpened_.push_back(args);
                               // The pay screen stays until the test closes it.
                               while (!payClosed_) co_await clock_->sleep(100);
                               co_return !leftByHome_;
                             },
                             [this](const QUrl& url) {
                               opened_ << url.toString();
                               if (openThrows_) throw std::runtime_error("no handler");
                               return openResult_;
                             },
                             [this](const QString& text) { copied_ << text; },
                             {}};
  }

  // Lets the loop run until no request of the client is on its way: loopback answers take real
  // time, and virtual time must not move on meanwhile (a 2 s step would start late, a time-out
  // would fire).
  void quiet() {
    spinUntil(
        [&] {
          const auto replies = context_->network().findChildren<QNetworkReply*>();
          return std::none_of(replies.begin(), replies.end(),
                              [](QNetworkReply* r) { return r->isRunning(); });
        },
        5000);
    spinUntil([] { return false; }, 3);
  }
  // Moves virtual time to each next timer, at most `limitMs` in all, until `done` holds.
  bool drive(const std::function<bool()>& done, qint64 limitMs = 60'000) {
    return driveClock(*clock_, done, limitMs, [this] { quiet(); });
  }
  // Moves virtual time by `ms` exactly, timer by timer.
  void advance(qint64 ms) {
    advanceClock(*clock_, ms, [this] { quiet(); });
  }

  // From now on, every membership success event is kept in events_.
  void collectEvents() {
    QObject::connect(&context_->clientEvents(), &ClientEventsFetcher::events, &listener_,
                     [this](const ClientSubscriptionSuccessEvent& e) { events_.push_back(e); });
  }

  // Oldest first (the window lists the newest on top).
  QStringList toastTexts() const {
    QStringList out;
    for (int i = toasts_->count() - 1; i >= 0; --i) out << toasts_->messageAt(i);
    return out;
  }
  std::vector<qint64> requestTimes(const QString& path) const {
    std::vector<qint64> out;
    for (const RecordedRequest& r : backend_->requests()) {
      if (r.path == path) out.push_back(r.atMs);
    }
    return out;
  }

  TempEnv env_;
  ManualClock* clock_ = nullptr;
  std::unique_ptr<AppContext> context_;
  // Goes first: it holds the context's clock.
  std::unique_ptr<BackendDouble> backend_;
  std::unique_ptr<TopNotices> toasts_;
  QStringList went_;
  QStringList pushed_;
  int pops_ = 0;
  std::vector<PayRouteArgs> payOpened_;
  bool payClosed_ = false;
  // The pay screen was left by "回到首页" (the subscribe screen went with it).
  bool leftByHome_ = false;
  QStringList opened_;
  bool openResult_ = true;
  bool openThrows_ = false;
  QStringList copied_;
  QObject listener_;
  std::vector<ClientSubscriptionSuccessEvent> events_;
};

}  // namespace corvane::test
