#pragma once

// A screen's view model over the client's real services (session, ClientApi, connect gate,
// connection service, tunnel driver) against a backend double and a scripted tunnel host, in
// virtual time. Latency probes go through sockets whose connect answers after a scripted number
// of virtual milliseconds (or never).

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "app/app_context.h"
#include "backend_double.h"
#include "core/api/api_endpoints.h"
#include "core/utils/node_latency_io.h"
#include "core/utils/top_notice.h"
#include "fake_tunnel_host.h"
#include "manual_clock.h"
#include "task_wait.h"
#include "temp_env.h"
#include "test_app_context.h"

namespace corvane::test {

// One probe as the sockets saw it.
struct ScriptedProbe {
  QString host;
  qint64 atMs;
};

// A socket whose connect answers after the delay scripted for its host (front of the queue; the
// last entry repeats), or never (none, or a host without a script).
class ScriptedSocket : public QTcpSocket {
 public:
  using Script = std::map<QString, std::deque<std::optional<int>>>;
  ScriptedSocket(Clock& clock, Script& script, std::vector<ScriptedProbe>& probes)
      : clock_(clock), script_(script), probes_(probes) {}

  void connectToHost(const QString& host, quint16, OpenMode = ReadWrite,
                     NetworkLayerProtocol = AnyIPProtocol) override {
    setSocketState(ConnectingState);
    probes_.push_back({host, clock_.monotonicMs()});
    std::optional<int> delay;
    if (auto it = script_.find(host); it != script_.end() && !it->second.empty()) {
      delay = it->second.front();
      if (it->second.size() > 1) it->second.pop_front();
    }
    if (!delay) return;
    clock_.singleShot(*delay, this, [this] {
      setSocketState(ConnectedState);
      Q_EMIT connected();
    });
  }

 private:
  Clock& clock_;
  Script& script_;
  std::vector<ScriptedProbe>& probes_;
};

class ScreenFixture : public ::testing::Test {
 public:
  // The backend's account and its nodes as subscription entries: id, name, region, tags.
  struct ServedNode {
    QString id;
    QString name;
    QString region;
    QStringList tags = {};
  };
  static QString idOf(int i) { return QStringLiteral("n%1").arg(i); }
  static QString hostOf(const QString& id) { return id + QStringLiteral(".test"); }
  static QString hostOf(int i) { return hostOf(idOf(i)); }
  static QString linkOf(const QString& id) {
    return QStringLiteral("trojan://pw@%1:443?security=tls#%2").arg(hostOf(id), id);
  }
  // `count` nodes n1..n<count> named "<city> 01".. in `region`, each answering after 100 + i ms
  // unless scripted.
  static std::vector<ServedNode> numbered(int count, const QString& city = QStringLiteral("日本"),
                                          const QString& region = QStringLiteral("日本")) {
    std::vector<ServedNode> out;
    for (int i = 1; i <= count; ++i) {
      out.push_back(
          {idOf(i), city + QStringLiteral(" %1").arg(i, 2, 10, QLatin1Char('0')), region});
    }
    return out;
  }

 protected:
  using Json = nlohmann::ordered_json;

  void SetUp() override {
    ASSERT_TRUE(backend_.start());
    AppContext::Options o = testContextOptions(env_, backend_.baseUrl(), clock_, host_);
    o.checkHosts = ConnectionCheckHosts::allAt(QStringLiteral("127.0.0.1:9"));
    context_ = startTestContext(std::move(o));
    toasts_ = std::make_unique<TopNotices>(*clock_);
    // Every toast shown, also those that have timed out since.
    QObject::connect(toasts_.get(), &QAbstractItemModel::rowsInserted,
                     [this](const QModelIndex&, int first, int last) {
                       for (int i = first; i <= last; ++i) shown_ << toasts_->messageAt(i);
                     });
    // The host comes up for every start unless told otherwise ("silent": it never reports).
    host_->script("startTunnel",
                  FakeTunnelHost::Script{true, std::nullopt, [this](FakeTunnelHost& h) {
                                           ++starts_;
                                           if (startError_.isEmpty()) {
                                             h.report("connected");
                                           } else if (startError_ != QLatin1String("silent")) {
                                             h.report("error", startError_,
                                                      startErrorMessage_.value_or(startError_));
                                           }
                                         }});
    backend_.on("GET", ApiEndpoints::clientEvents,
                ScriptedReply::json(Json{{"success", true}, {"data", Json::array()}}));
  }

  // Requests still on their way land before the clock they time out on goes away: `ms` of real
  // time on the loop, then as long as a request outside the context's network manager is under
  // way. The connection checks make those, on a manager of their own the context does not end;
  // one that finished after the context went would start its time-outs on a clock that is gone.
  void drainRequests(int ms = 300) {
    spinUntil([] { return false; }, ms);
    spinUntil([this] { return !foreignRequestUnderWay(); }, 10'000);
  }
  bool foreignRequestUnderWay() const {
    for (const ClockTimer* t : clock_->timers()) {
      const auto* reply = qobject_cast<const QNetworkReply*>(t->parent());
      if (reply && !reply->isFinished() && reply->manager() != &context_->network()) return true;
    }
    return false;
  }

  void signIn() {
    const QDateTime now = clock_->nowUtc();
    wait(context_->authManager().persistSession(
        AuthSession("access-1", "refresh-1", now.addSecs(86400), now.addDays(30),
                    AuthUser{"u1", "user@example.com", "p1"}, now)));
  }

  static Json ok(Json data) { return Json{{"success", true}, {"data", std::move(data)}}; }

  // `delayMs`: every answer takes that long (real time). `expires`: the membership's end as the
  // account tells it.
  void serve(const std::vector<ServedNode>& nodes, bool member = true, qint64 delayMs = 0,
             const std::optional<QString>& expires = std::nullopt) {
    Json user{{"email", "user@example.com"}, {"hasActiveSubscription", member}};
    if (expires) user["subscriptionExpiresAt"] = expires->toStdString();
    Json items = Json::array();
    Json links = Json::array();
    for (const ServedNode& n : nodes) {
      Json item{{"id", n.id.toStdString()},
                {"name", n.name.toStdString()},
                {"region", n.region.toStdString()},
                {"shareLink", linkOf(n.id).toStdString()}};
      if (!n.tags.isEmpty()) {
        Json tags = Json::array();
        for (const QString& t : n.tags) tags.push_back(t.toStdString());
        item["tags"] = tags;
      }
      items.push_back(item);
      links.push_back({{"nodeId", n.id.toStdString()},
                       {"name", n.name.toStdString()},
                       {"region", n.region.toStdString()},
                       {"link", linkOf(n.id).toStdString()}});
    }
    const Json subscription{{"links", links},
                            {"expectedMin", 1},
                            {"linkCount", nodes.size()},
                            {"availableNodeCount", nodes.size()}};
    backend_.on("GET", ApiEndpoints::authMe, ScriptedReply::json(ok(user)).delayed(delayMs));
    backend_.on(
        "GET", ApiEndpoints::clientNodes,
        ScriptedReply::json(ok({{"items", items}, {"total", nodes.size()}})).delayed(delayMs));
    backend_.on("GET", ApiEndpoints::clientSubscription,
                ScriptedReply::json(ok(subscription)).delayed(delayMs));
    backend_.on("GET", ApiEndpoints::clientSessionBootstrap,
                ScriptedReply::json(ok({{"user", user},
                                        {"membership", {{"hasActiveSubscription", member}}},
                                        {"nodes", items},
                                        {"subscription", subscription}}))
                    .delayed(delayMs));
  }

  void answerAll(const std::vector<ServedNode>& nodes, int base = 100) {
    for (size_t i = 0; i < nodes.size(); ++i) {
      const QString host = hostOf(nodes[i].id);
      if (!script_.count(host)) script_[host] = {base + static_cast<int>(i) + 1};
    }
  }

  // The probe every screen under test uses: the real TCP probe over scripted sockets.
  std::function<QCoro::Task<std::optional<int>>(QString, int)> scriptedProbe() {
    return [this](QString host, int port) {
      return measureTcpLatencyMs(
          std::move(host), port, std::chrono::milliseconds(5000), *clock_,
          [this] { return std::make_unique<ScriptedSocket>(*clock_, script_, probes_); });
    };
  }

  void settle() {
    for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
  }
  // Lets requests land (real HTTP on loopback) and moves virtual time to each next timer, at
  // most `limitMs` in all, until `done` holds.
  bool drive(const std::function<bool()>& done, qint64 limitMs = 60'000) {
    return driveClock(*clock_, done, limitMs, [&] { spinUntil(done, 30); });
  }
  // Moves virtual time by `ms` exactly, letting the loop run in between.
  void advance(qint64 ms) {
    advanceClock(*clock_, ms, [] { spinUntil([] { return false; }, 5); });
  }

  // Sizes of the groups of probes that started together.
  std::vector<int> groupSizes(size_t from = 0) const {
    std::vector<int> out;
    for (size_t i = from; i < probes_.size(); ++i) {
      if (i > from && probes_[i].atMs == probes_[i - 1].atMs) {
        ++out.back();
      } else {
        out.push_back(1);
      }
    }
    return out;
  }
  // Every toast shown so far, in order.
  const QStringList& toastTexts() const { return shown_; }
  // The toasts on screen now, the newest first (those that timed out are gone).
  QStringList toastsOnScreen() const {
    QStringList out;
    for (int i = 0; i < toasts_->count(); ++i) out << toasts_->messageAt(i);
    return out;
  }
  VpnConnectionService& vpn() { return context_->vpnConnection(); }

  TempEnv env_;
  BackendDouble backend_;
  ManualClock* clock_ = nullptr;
  FakeTunnelHost* host_ = nullptr;
  std::unique_ptr<AppContext> context_;
  std::unique_ptr<TopNotices> toasts_;
  ScriptedSocket::Script script_;
  std::vector<ScriptedProbe> probes_;
  QStringList shown_;
  QStringList went_;
  QStringList pushed_;
  int starts_ = 0;
  QString startError_;
  // The failed start's message; by default its code.
  std::optional<QString> startErrorMessage_;
};

}  // namespace corvane::test
