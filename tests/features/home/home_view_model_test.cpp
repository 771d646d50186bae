// The home screen's view model over the client's real services (session, ClientApi, connect
// gate, connection service, tunnel driver) against a backend double and a scripted tunnel host,
// in virtual time. Latency probes are the real TCP probe over sockets whose connect answers
// after a scripted number of virtual milliseconds (or never).
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "core/utils/node_display_region.h"
#include "features/home/home_view_model.h"
#include "screen_fixture.h"

namespace corvane::test {
namespace {

// Runs the home view model through loading, probing, connecting and refreshing, with the answers
// of the backend, the probes and the tunnel host scripted. A test usually signs in, sets the
// catalogue with serve(), scripts latencies, and only then calls open(), because start() begins
// loading with what is there. From then on drive() runs until a condition holds and advance()
// passes a fixed span of virtual time. Effects are read from the view model and from shared
// records: probes_, went_, pushed_, the toasts and starts_.
class HomeViewModelTest : public ScreenFixture {
 protected:
  void TearDown() override {
    // Destroyed before the drain, so late replies find no screen left to update.
    vm_.reset();
    // Requests still on their way (a reload, the connection's checks) land before the clock
    // they time out on goes away.
    drainRequests();
  }

  // The backend's account and catalogue: `count` nodes n1..n<count> in 东京, each with its link.
  void serve(int count, bool member = true, std::optional<QString> expires = std::nullopt) {
    ScreenFixture::serve(numbered(count, QStringLiteral("东京"), QStringLiteral("JP")), member, 0,
                         expires);
  }

  // Every node answers; node i after `base + i` ms unless scripted otherwise.
  void answerAll(int count, int base = 100) { ScreenFixture::answerAll(numbered(count), base); }

  // Built anew on each call, so a HomeServicesProvider can be given it as a factory as well. The
  // two lambdas stand in for navigation and record separately, which lets a test tell a move to
  // /login or /servers, kept in went_, from /subscribe, kept in pushed_.
  HomeViewModel::Services services() {
    AppContext& c = *context_;
    return HomeViewModel::Services{
        c.authManager(),
        c.clientApi(),
        c.preferences(),
        c.launchAtStartup(),
        c.vpnConnection(),
        c.clientEvents(),
        c.refreshNotifiers(),
        *toasts_,
        c.trayConnectBridge(),
        *clock_,
        c.syncBurstCalm(),
        SubscriptionFeedContext{&c.network(), clock_, &c.diagnosticLog()},
        &c.diagnosticLog(),
        [this](const QString& to) { went_ << to; },
        [this](const QString& to) { pushed_ << to; },
        scriptedProbe()};
  }

  HomeViewModel& open() {
    vm_ = std::make_unique<HomeViewModel>(services());
    // How many probes had started when the nodes became ready (before the second batch).
    QObject::connect(vm_.get(), &HomeViewModel::changed, [this] {
      // Only the first time counts; a later reload does not overwrite the number. The vm_ check
      // covers a signal sent during destruction, because unique_ptr::reset() clears the pointer
      // before it deletes the object.
      if (!probesAtReady_ && vm_ && vm_->nodesReady()) probesAtReady_ = probes_.size();
    });
    // Comes after the connection above, so a change signalled during start() is not missed.
    vm_->start();
    return *vm_;
  }

  // Needs open() first, as it dereferences vm_. It is also true for an empty catalogue, where no
  // probe has to run.
  bool loaded() {
    return drive([&] { return vm_->nodesReady(); });
  }

  // Hosts in the order their probes started, repeats included. `from` skips the earlier ones,
  // which is how the second batch is compared on its own.
  QStringList probedHosts(size_t from = 0) const {
    QStringList out;
    for (size_t i = from; i < probes_.size(); ++i) out << probes_[i].host;
    return out;
  }

  std::unique_ptr<HomeViewModel> vm_;
  // Empty until the nodes are first ready. It counts probes started, whether answered or not.
  std::optional<size_t> probesAtReady_;
};

// --- measuring the catalogue ---------------------------------------------------------------

struct BatchCase {
  // Becomes the suffix of the test's name, where GoogleTest accepts only letters, digits and
  // underscores.
  const char* name;
  std::optional<int> selected;  // the saved selection, a node number
  // Read only when `selected` is set.
  bool selectedAnswers;
  // Begins the sync burst calm before the screen opens.
  bool quietWindow;
  // A saved node leads the list, ahead of the first five of the catalogue.
  QStringList firstProbes;             // in order, up to nodes ready
  QStringList laterProbes;             // after nodes ready
  // For example {3, 2, 3, 2}: two batches of five, each split into a group of three and a group of
  // two.
  std::vector<int> groups;             // group sizes of all probes after the preferred one
  std::optional<QString> targetAfter;  // the target node at the end
  // Whether preferences still hold a selection at the end.
  bool selectionKept;
};

// GoogleTest finds this by argument-dependent lookup and prints the name in failure messages;
// without it the parameter would appear as raw bytes.
void PrintTo(const BatchCase& c, std::ostream* os) {
  *os << c.name;
}

QStringList hosts(std::initializer_list<int> numbers) {
  QStringList out;
  for (int i : numbers) out << ScreenFixture::hostOf(i);
  return out;
}

class HomeBatches : public HomeViewModelTest, public ::testing::WithParamInterface<BatchCase> {};

// The probes are cut at the moment the nodes became ready: those before must match firstProbes,
// those after laterProbes, both in order. Group sizes are compared apart from that, since the host
// order alone does not show which probes ran side by side.
TEST_P(HomeBatches, MeasuresAtMostTenInTwoBatches) {
  const BatchCase& c = GetParam();
  signIn();
  serve(20);
  if (c.selected) {
    // Saved before open(), so the first load already finds it.
    context_->preferences().setSelectedNodeId(idOf(*c.selected));
    // The saved node is the slowest that answers, or silent.
    script_[hostOf(*c.selected)] = {c.selectedAnswers ? std::optional<int>(450) : std::nullopt};
  }
  // Fills in only the nodes without a script of their own. Node 20 answers after 120 ms, so a
  // saved node at 450 ms is clearly the slowest.
  answerAll(20);
  if (c.quietWindow) context_->syncBurstCalm().begin();
  HomeViewModel& vm = open();

  ASSERT_TRUE(loaded());
  ASSERT_TRUE(probesAtReady_);
  EXPECT_EQ(probedHosts().mid(0, static_cast<qsizetype>(*probesAtReady_)), c.firstProbes);
  const size_t total = c.firstProbes.size() + c.laterProbes.size();
  ASSERT_TRUE(drive([&] { return probes_.size() >= total; }));
  // The expected count is reached when the last probe starts, not when it ends. The extra time
  // lets the answers come in and would bring out a probe too many.
  advance(6000);
  EXPECT_EQ(probedHosts(c.firstProbes.size()), c.laterProbes);
  // The total is ten in three of the cases. With the silent n3 it is 6 + 5 = 11, because n3 is
  // asked once ahead of the batches and again among the ten.
  EXPECT_EQ(probes_.size(), total) << "no more than ten nodes beside the saved one";
  // The saved node's probe runs alone ahead of the groups, so it is left out here.
  EXPECT_EQ(groupSizes(c.selected ? 1 : 0), c.groups);
  ASSERT_TRUE(vm.targetNode());
  EXPECT_EQ(vm.targetNode()->id, c.targetAfter);
  EXPECT_EQ(context_->preferences().getSelectedNodeId().has_value(), c.selectionKept);
}

// Unscripted nodes answer after 100 ms plus their number, so n1 at 101 ms is the best one and
// becomes the target wherever no saved node holds.
INSTANTIATE_TEST_SUITE_P(
    Cases, HomeBatches,
    ::testing::Values(BatchCase{"NoSelection",
                                std::nullopt,
                                false,
                                false,
                                hosts({1, 2, 3, 4, 5}),
                                hosts({6, 7, 8, 9, 10}),
                                {3, 2, 3, 2},
                                "n1",
                                false},
                      // The saved node answered: it fills one of the ten places, so 5 then 4; it
                      // stays the target although slower than the best.
                      BatchCase{"SelectionAnswered",
                                7,
                                true,
                                false,
                                hosts({7, 1, 2, 3, 4, 5}),
                                hosts({6, 8, 9, 10}),
                                {3, 2, 3, 1},
                                "n7",
                                true},
                      // The saved node stayed silent: it is measured again among the ten, forgotten
                      // after the first batch, and the best node becomes the target.
                      BatchCase{"SelectionSilent",
                                3,
                                false,
                                false,
                                hosts({3, 1, 2, 3, 4, 5}),
                                hosts({6, 7, 8, 9, 10}),
                                {3, 2, 3, 2},
                                "n1",
                                false},
                      // After a payment sync the probes go one at a time.
                      BatchCase{"QuietWindowOneAtATime",
                                std::nullopt,
                                false,
                                true,
                                hosts({1, 2, 3, 4, 5}),
                                hosts({6, 7, 8, 9, 10}),
                                {1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
                                "n1",
                                false}),
    [](const auto& info) { return std::string(info.param.name); });

// n2 and n4 both answer after 40 ms, and n2 wins because it was measured first. n3 never answers,
// so it can be neither best nor part of the latency map.
TEST_F(HomeViewModelTest, BestNodeIsTheFastestAndTiesKeepTheMeasuredOrder) {
  signIn();
  serve(5);
  script_ = {{hostOf(1), {90}},
             {hostOf(2), {40}},
             {hostOf(3), {std::nullopt}},
             {hostOf(4), {40}},
             {hostOf(5), {60}}};
  HomeViewModel& vm = open();
  ASSERT_TRUE(loaded());
  ASSERT_TRUE(vm.bestNode());
  EXPECT_EQ(vm.bestNode()->id, "n2");
  EXPECT_EQ(vm.bestLatency(), 40);
  EXPECT_EQ(vm.cardCaption(), "当前最优线路");
  // The region is taken from the helper itself, so this checks how the title is put together and
  // not which region is guessed.
  EXPECT_EQ(vm.cardTitle(), guessNodeDisplayRegion(u"东京 02") + ", 东京 02");
  EXPECT_EQ(vm.cardLatencyText(), "40 ms");
  // A silent node leaves no entry.
  EXPECT_EQ(vm.latencyMap().size(), 4u);
}

struct CardCase {
  int ms;
  // Empty when the latency is too high to be shown.
  QString shown;
};

class HomeCardLatency : public HomeViewModelTest, public ::testing::WithParamInterface<CardCase> {};

// The measured value itself is kept: at 520 ms bestLatency() still returns 520 and only the card's
// text is empty.
TEST_P(HomeCardLatency, ShownOnlyUpTo499) {
  signIn();
  serve(1);
  script_[hostOf(1)] = {GetParam().ms};
  HomeViewModel& vm = open();
  ASSERT_TRUE(loaded());
  EXPECT_EQ(vm.bestLatency(), GetParam().ms);
  EXPECT_EQ(vm.cardLatencyText(), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(Cases, HomeCardLatency,
                         ::testing::Values(CardCase{499, "499 ms"}, CardCase{520, ""},
                                           CardCase{1, "1 ms"}));

// An empty catalogue still counts as ready, so the tap gets as far as looking for a target. It
// ends in a toast, and the tunnel is never started.
TEST_F(HomeViewModelTest, NoNodesNoTargetAndTheTapSaysSo) {
  signIn();
  serve(0);
  HomeViewModel& vm = open();
  ASSERT_TRUE(loaded());
  EXPECT_EQ(vm.cardTitle(), "--");
  EXPECT_FALSE(vm.targetNode());
  vm.tapConnect();
  ASSERT_TRUE(drive([&] { return toasts_->count() > 0; }));
  EXPECT_EQ(toastsOnScreen(), QStringList{HomeViewModel::kNoTargetToast});
  EXPECT_EQ(starts_, 0);
}

// The saved n3 answers after 103 ms and n1 after 101, so there is a better node to offer.
// useBest() works at once: the checks after it run without any time passing, and the stored
// selection is gone as well.
TEST_F(HomeViewModelTest, UseBestForgetsTheSelection) {
  signIn();
  serve(3);
  answerAll(3);
  context_->preferences().setSelectedNodeId(idOf(3));
  HomeViewModel& vm = open();
  ASSERT_TRUE(loaded());
  EXPECT_EQ(vm.cardCaption(), "当前选择");
  EXPECT_TRUE(vm.offersBest());
  vm.useBest();
  EXPECT_FALSE(vm.offersBest());
  EXPECT_FALSE(context_->preferences().getSelectedNodeId());
  EXPECT_EQ(vm.targetNode()->id, "n1");
  EXPECT_EQ(vm.cardCaption(), "当前最优线路");
  vm.tapCard();
  EXPECT_EQ(went_, QStringList{"/servers"});
}

// --- membership badge ------------------------------------------------------------------------

struct BadgeCase {
  const char* name;
  bool member;
  // Raw text as the backend sends it, so it may be missing or not a date at all.
  std::optional<QString> expires;
  QString text;
};

void PrintTo(const BadgeCase& c, std::ostream* os) {
  *os << c.name;
}

// Needs no services or clock, because the badge text is a static function that is handed the
// current time.
class HomeBadge : public ::testing::TestWithParam<BadgeCase> {};

TEST_P(HomeBadge, Text) {
  const QDateTime now(QDate(2026, 1, 10), QTime(12, 0), Qt::UTC);
  EXPECT_EQ(HomeViewModel::_badgeText(GetParam().member, GetParam().expires, now), GetParam().text);
}

// Counted from 12:00 UTC on 10 January, in whole days cut toward zero. 36 hours give 1;
// 20:00+08:00 on 9 February is 12:00 UTC and gives 30; half a day past gives 0, still shown as a
// number. Two full days past are negative and drop the number, as do a missing and an unreadable
// date.
INSTANTIATE_TEST_SUITE_P(
    Cases, HomeBadge,
    ::testing::Values(BadgeCase{"ThirtySixHours", true, "2026-01-12T00:00:00Z", "VIP 1天"},
                      BadgeCase{"ThirtyDaysOffset", true, "2026-02-09T20:00:00+08:00", "VIP 30天"},
                      BadgeCase{"HalfADayPast", true, "2026-01-10T00:00:00Z", "VIP 0天"},
                      BadgeCase{"TwoDaysPast", true, "2026-01-08T12:00:00Z", "VIP"},
                      BadgeCase{"NoExpiry", true, std::nullopt, "VIP"},
                      BadgeCase{"Unparsable", true, "soon", "VIP"},
                      BadgeCase{"NotMember", false, "2026-01-12T00:00:00Z", "未开通"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HomeViewModelTest, BadgeHiddenUntilTheAccountLoads) {
  signIn();
  serve(1, true, clock_->nowUtc().addSecs(36 * 3600).toString(Qt::ISODate));
  // Set after serve(), so this delayed reply takes the place of the account reply given there. The
  // 300 ms open a window in which the badge must stay hidden, and they take too little from the 36
  // hours to change the one day shown.
  backend_.on("GET", ApiEndpoints::authMe,
              ScriptedReply::json(
                  ok({{"email", "user@example.com"},
                      {"hasActiveSubscription", true},
                      {"subscriptionExpiresAt",
                       clock_->nowUtc().addSecs(36 * 3600).toString(Qt::ISODate).toStdString()}}))
                  .delayed(300));
  HomeViewModel& vm = open();
  settle();
  EXPECT_FALSE(vm.badgeVisible());
  ASSERT_TRUE(drive([&] { return vm.badgeVisible(); }));
  EXPECT_EQ(vm.badgeText(), "VIP 1天");
}

// The failing account request does not stop the load: the nodes still become ready, and the badge
// appears with the text for a non-member instead of staying hidden.
TEST_F(HomeViewModelTest, FailedAccountLoadReadsAsNonMember) {
  signIn();
  serve(2);
  backend_.on("GET", ApiEndpoints::authMe, ScriptedReply::json(500, Json{{"message", "down"}}));
  HomeViewModel& vm = open();
  ASSERT_TRUE(loaded());
  EXPECT_TRUE(vm.badgeVisible());
  EXPECT_EQ(vm.badgeText(), "未开通");
}

// --- connecting -------------------------------------------------------------------------------

TEST_F(HomeViewModelTest, TapConnectsShowsLatencyAndTapAgainDisconnects) {
  signIn();
  serve(3);
  answerAll(3);
  HomeViewModel& vm = open();
  ASSERT_TRUE(loaded());
  EXPECT_EQ(vm.stateText(), "未连接");
  EXPECT_EQ(vm.buttonLabel(), "点击连接");
  EXPECT_EQ(vm.buttonCentre(), "power");
  EXPECT_TRUE(vm.buttonEnabled());

  // With this setting the tunnel host does not answer the start by itself, so the connecting state
  // lasts until report() below and can be examined at leisure.
  startError_ = QStringLiteral("silent");
  vm.tapConnect();
  ASSERT_TRUE(drive([&] { return vpn().state() == VpnConnectionState::connecting; }));
  EXPECT_EQ(vm.stateText(), "连接中");
  EXPECT_EQ(vm.buttonCentre(), "progress");
  EXPECT_FALSE(vm.buttonEnabled());
  // A notice from the connection service goes ahead of the fixed label, so either one is right
  // here.
  EXPECT_EQ(vm.buttonLabel(), vpn().statusNotice().value_or(QStringLiteral("连接中…")));
  EXPECT_TRUE(vm.pulseRunning());
  host_->report("connected");
  ASSERT_TRUE(drive([&] { return vpn().state() == VpnConnectionState::connected; }));
  // The connected node's latency comes from a probe of its own after the connect, so the state
  // alone is not enough to wait for.
  ASSERT_TRUE(drive([&] { return !vm.requestInFlight() && vm.connectedLatency(); }));
  EXPECT_FALSE(vm.pulseRunning());
  EXPECT_EQ(vm.stateText(), "已连接");
  EXPECT_EQ(vm.buttonCentre(), "check");
  // n1 is the fastest node: 100 + 1 ms.
  EXPECT_EQ(vm.connectedLatencyText(), "101 ms");
  EXPECT_EQ(vm.cardCaption(), "已连接");
  EXPECT_EQ(vm.buttonLabel(), vpn().statusNotice().value_or(QStringLiteral("点击断开")));
  EXPECT_TRUE(vm.buttonEnabled());
  EXPECT_TRUE(toastsOnScreen().isEmpty());

  // The same call disconnects, because the state is now connected.
  vm.tapConnect();
  ASSERT_TRUE(drive([&] { return vpn().state() == VpnConnectionState::disconnected; }));
  ASSERT_TRUE(drive([&] { return vm.buttonEnabled(); }));
  EXPECT_EQ(vm.stateText(), "未连接");
  EXPECT_EQ(vm.buttonLabel(), "点击连接");
  // The latency goes with the connection and does not linger from the last one.
  EXPECT_EQ(vm.connectedLatencyText(), "");
}

TEST_F(HomeViewModelTest, TwoTapsHalfASecondApartStartOneConnect) {
  signIn();
  serve(1, false);
  answerAll(1);
  HomeViewModel& vm = open();
  ASSERT_TRUE(loaded());
  // A non-member's tap ends at once with the subscribe screen; taps within 800 ms are dropped.
  const qint64 first = clock_->monotonicMs();
  vm.tapConnect();
  // The first tap must be finished here. Otherwise the second could be dropped for the request in
  // flight and would say nothing about the time limit.
  ASSERT_TRUE(drive([&] { return !vm.requestInFlight() && pushed_.size() == 1; }));
  // Keeps the span passed to advance() below positive.
  ASSERT_LT(clock_->monotonicMs() - first, 500);
  advance(500 - (clock_->monotonicMs() - first));
  vm.tapConnect();
  settle();
  ASSERT_TRUE(drive([&] { return !vm.requestInFlight(); }));
  EXPECT_EQ(pushed_.size(), 1);
  // Brings the clock to 800 ms after the first tap. The tap is accepted although the dropped one
  // was only some 300 ms ago, so a dropped tap does not start the wait again.
  advance(800 - (clock_->monotonicMs() - first));
  vm.tapConnect();
  ASSERT_TRUE(drive([&] { return pushed_.size() == 2; }));
}

// A missing subscription is an outcome of its own and not a failure: the subscribe screen is
// pushed with no shake and no toast, and the gate stops the tap before the tunnel is started.
TEST_F(HomeViewModelTest, NeedSubscribeOpensSubscribeWithoutAToast) {
  signIn();
  serve(2, false);
  answerAll(2);
  HomeViewModel& vm = open();
  ASSERT_TRUE(loaded());
  QSignalSpy shakes(&vm, &HomeViewModel::connectFailedAnimation);
  vm.tapConnect();
  ASSERT_TRUE(drive([&] { return !pushed_.isEmpty() && !vm.requestInFlight(); }));
  EXPECT_EQ(vpn().connectGateStatus(), ConnectStatus::needSubscribe);
  EXPECT_EQ(pushed_, QStringList{"/subscribe"});
  EXPECT_TRUE(toastsOnScreen().isEmpty());
  EXPECT_EQ(shakes.count(), 0);
  EXPECT_EQ(starts_, 0);
  EXPECT_FALSE(vm.connectBusy());
}

TEST_F(HomeViewModelTest, FailedStartShakesAndShowsTheErrorOnce) {
  signIn();
  serve(1);
  answerAll(1);
  HomeViewModel& vm = open();
  ASSERT_TRUE(loaded());
  // Has to watch before the tap, since a spy records only signals sent after it was made.
  QSignalSpy shakes(&vm, &HomeViewModel::connectFailedAnimation);
  startError_ = QStringLiteral("XRAY_START_FAILED");
  vm.tapConnect();
  // Both halves matter: a tap refused before it reached the tunnel would also leave no request in
  // flight.
  ASSERT_TRUE(drive([&] { return !vm.requestInFlight() && starts_ > 0; }, 120'000));
  EXPECT_EQ(shakes.count(), 1);
  ASSERT_EQ(toasts_->count(), 1);
  const std::optional<QString> error = vpn().lastConnectError();
  // The service's own error text is preferred; the general message is used only when that is
  // missing or empty.
  EXPECT_EQ(toastsOnScreen().front(),
            error && !error->isEmpty() ? *error : HomeViewModel::kConnectFailedToast);
  EXPECT_EQ(vm.stateText(), "未连接");
  EXPECT_FALSE(vm.bannerText().isEmpty());
  EXPECT_TRUE(vm.bannerIsError());
}

// Loading also completes without an account, so the tap can be tried. It leads to the login screen
// through went_, and no toast appears.
TEST_F(HomeViewModelTest, SignedOutTapGoesToLogin) {
  HomeViewModel& vm = open();
  ASSERT_TRUE(loaded());
  EXPECT_EQ(vm.badgeText(), "未开通");
  vm.tapConnect();
  ASSERT_TRUE(drive([&] { return !went_.isEmpty(); }));
  EXPECT_EQ(went_, QStringList{"/login"});
  EXPECT_TRUE(toastsOnScreen().isEmpty());
}

// --- the connected node's latency --------------------------------------------------------------

struct ConnectedCase {
  const char* name;
  // One entry for each probe in turn, in milliseconds; an empty optional means the probe gets no
  // answer.
  std::deque<std::optional<int>> answers;
  int probes;
  // The lowest latency measured, or none when no probe was answered.
  std::optional<int> shown;
};

void PrintTo(const ConnectedCase& c, std::ostream* os) {
  *os << c.name;
}

class HomeConnectedLatency : public HomeViewModelTest,
                             public ::testing::WithParamInterface<ConnectedCase> {};

TEST_P(HomeConnectedLatency, ProbesUntilGoodEnough) {
  const ConnectedCase& c = GetParam();
  signIn();
  serve(1);
  answerAll(1);
  HomeViewModel& vm = open();
  ASSERT_TRUE(loaded());
  // A member's connect tells every screen the membership is fresh (at most every 3 s), and home
  // reloads and measures again. Let that happen first, so the probes counted below are the
  // connected node's own.
  const size_t loadProbes = probes_.size();
  // Passes the connect gate directly, without a tap, so membership is announced now and not in the
  // middle of the counted connect.
  auto gate = startTask(
      context_->connectGate().prepareConnect(vm.displayNodes().front(), ConnectSource::homeButton));
  ASSERT_TRUE(drive([&] { return gate->done && probes_.size() > loadProbes; }));
  // Waits for the second measuring to yield a latency, so that it does not use up answers meant
  // for the connected node.
  ASSERT_TRUE(drive([&] { return !vm.latencyMap().empty(); }));
  script_[hostOf(1)] = c.answers;
  // The load and the reload have both probed this host already, so only the difference is
  // compared.
  const size_t before = probes_.size();
  vm.tapConnect();
  ASSERT_TRUE(drive([&] { return vpn().state() == VpnConnectionState::connected; }));
  // Three unanswered probes take 15 s.
  advance(16'000);
  EXPECT_EQ(static_cast<int>(probes_.size() - before), c.probes);
  EXPECT_EQ(vm.connectedLatency(), c.shown);
}

// Probing ends early at 80 or 300 ms but goes on at 650, and stops after three tries in any case.
// 700, 650, 900 shows 650, the best and not the last.
INSTANTIATE_TEST_SUITE_P(Cases, HomeConnectedLatency,
                         ::testing::Values(ConnectedCase{"FastFirstProbe", {80}, 1, 80},
                                           ConnectedCase{"SlowThreeTimes", {700, 650, 900}, 3, 650},
                                           ConnectedCase{"SlowThenFast", {700, 300}, 2, 300},
                                           ConnectedCase{
                                               "NeverAnswers", {std::nullopt}, 3, std::nullopt}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- proxy mode --------------------------------------------------------------------------------

TEST_F(HomeViewModelTest, ModeTapsStoreTheModeWithADebounce) {
  signIn();
  serve(1);
  answerAll(1);
  HomeViewModel& vm = open();
  ASSERT_TRUE(loaded());
  EXPECT_EQ(vm.proxyMode(), "smart");
  // Takes effect and is stored at once, without a connection being needed.
  vm.tapProxyMode("global");
  EXPECT_EQ(vm.proxyMode(), "global");
  EXPECT_EQ(context_->preferences().getProxyMode(), "global");
  advance(300);
  vm.tapProxyMode("smart");
  EXPECT_EQ(vm.proxyMode(), "global") << "within 400 ms of the last accepted tap";
  // Makes 300 + 100 = 400 ms since the accepted tap, which is just enough. The refused tap in
  // between does not lengthen the wait.
  advance(100);
  vm.tapProxyMode("smart");
  EXPECT_EQ(vm.proxyMode(), "smart");
  vm.tapProxyMode("bogus");
  EXPECT_EQ(context_->preferences().getProxyMode(), "smart");
  EXPECT_TRUE(toastsOnScreen().isEmpty());
}

// While the connection is being set up the mode is locked: the tap only brings a toast, and
// neither the view model nor the stored preference changes.
TEST_F(HomeViewModelTest, ModeTapWhileConnectingIsRefused) {
  signIn();
  serve(1);
  answerAll(1);
  HomeViewModel& vm = open();
  ASSERT_TRUE(loaded());
  startError_ = QStringLiteral("silent");
  vm.tapConnect();
  ASSERT_TRUE(drive([&] { return vpn().state() == VpnConnectionState::connecting; }));
  vm.tapProxyMode("global");
  EXPECT_EQ(toastsOnScreen(), QStringList{HomeViewModel::kModeLockedToast});
  EXPECT_EQ(vm.proxyMode(), "smart");
  EXPECT_EQ(context_->preferences().getProxyMode(), "smart");
}

// --- start-up auto-connect ----------------------------------------------------------------------

TEST_F(HomeViewModelTest, AutoConnectWhileSignedOutDropsTheFlag) {
  // Given before open(), because the screen reads the launch flag during its first load.
  context_->launchAtStartup().initializeLaunchAtStartupContext({"--auto-connect-on-launch"});
  HomeViewModel& vm = open();
  ASSERT_TRUE(drive([&] { return vm.autoConnectHandled(); }));
  EXPECT_FALSE(context_->launchAtStartup().shouldAutoConnectOnStartupLaunch());
  // Signing in later does not connect by itself.
  signIn();
  serve(1);
  answerAll(1);
  // Makes home load again, now with the account.
  context_->refreshNotifiers().homeTabRefreshNotifier().raise();
  // With a target present a connect would be possible, so the zero starts below really show that
  // the flag was dropped.
  ASSERT_TRUE(drive([&] { return vm.targetNode().has_value(); }));
  advance(2000);
  EXPECT_EQ(starts_, 0);
}

// The saved n9 and n1 to n5 are probed first, six in all, and then the connect may begin. The next
// group, n6 to n8, makes nine and is held up for 3 s, so fewer than ten probes at the time of
// connecting shows that the second batch was still running.
TEST_F(HomeViewModelTest, AutoConnectUsesTheSavedNodeAfterTheFirstFive) {
  signIn();
  serve(12);
  script_[hostOf(9)] = {300};
  answerAll(12);
  // The second batch answers slowly, so the connect visibly starts before it ends.
  for (int i : {6, 7, 8, 10}) script_[hostOf(i)] = {3000};
  context_->preferences().setSelectedNodeId(idOf(9));
  context_->launchAtStartup().initializeLaunchAtStartupContext({"--auto-connect-on-launch"});
  HomeViewModel& vm = open();
  ASSERT_TRUE(drive([&] { return vpn().state() == VpnConnectionState::connected; }));
  ASSERT_TRUE(vpn().currentNode());
  EXPECT_EQ(vpn().currentNode()->id, "n9");
  EXPECT_LT(probes_.size(), 10u) << "the connect does not wait for the second batch";
  EXPECT_TRUE(vm.autoConnectHandled());
  // The flag was used up by this connect, so it cannot cause another one.
  EXPECT_FALSE(context_->launchAtStartup().consumeAutoConnectOnStartupLaunch());
  EXPECT_TRUE(toastsOnScreen().isEmpty());
}

// The auto-connect question counts as handled even when there was nothing to do, so a later reload
// does not raise it again.
TEST_F(HomeViewModelTest, WithoutTheSwitchNothingConnects) {
  signIn();
  serve(2);
  answerAll(2);
  HomeViewModel& vm = open();
  ASSERT_TRUE(loaded());
  advance(1000);
  EXPECT_TRUE(vm.autoConnectHandled());
  EXPECT_EQ(starts_, 0);
}

// --- tray, refresh signals, going away -----------------------------------------------------------

TEST_F(HomeViewModelTest, TrayConnectLandsOnTheTapAndGoesWithTheScreen) {
  signIn();
  serve(2);
  answerAll(2);
  TrayConnectBridge& tray = context_->trayConnectBridge();
  EXPECT_FALSE(tray.hasHandler());
  open();
  // Registered by open() itself, before the nodes have loaded.
  EXPECT_TRUE(tray.hasHandler());
  ASSERT_TRUE(loaded());
  tray.requestConnect();
  ASSERT_TRUE(drive([&] { return vpn().state() == VpnConnectionState::connected; }));
  // Nothing is selected, so the tray's request takes the fastest node, just as the button would.
  EXPECT_EQ(vpn().currentNode()->id, "n1");
  vm_.reset();
  EXPECT_FALSE(tray.hasHandler());
  tray.requestConnect();  // lost, harmlessly
}

TEST_F(HomeViewModelTest, RefreshSignalsReload) {
  signIn();
  serve(2);
  answerAll(2);
  HomeViewModel& vm = open();
  ASSERT_TRUE(loaded());
  // The first load has already sent both kinds of request, so the checks below need these counts
  // to compare with.
  const int meBefore = backend_.requestCount(ApiEndpoints::authMe);
  const int eventsBefore = backend_.requestCount(ApiEndpoints::clientEvents);

  // Changed elsewhere (the security screen); the home tab reloads it.
  context_->preferences().setProxyMode("global");
  serve(2, false);
  context_->refreshNotifiers().homeTabRefreshNotifier().raise();
  // Read right after the signal with no time passing: the mode is taken from preferences at once,
  // while membership has to wait for the backend.
  EXPECT_EQ(vm.proxyMode(), "global");
  ASSERT_TRUE(drive([&] { return !vm.isMember(); }));
  EXPECT_GT(backend_.requestCount(ApiEndpoints::authMe), meBefore) << "verified, not cached";
  EXPECT_GT(backend_.requestCount(ApiEndpoints::clientEvents), eventsBefore);

  serve(2, true);
  // The other notifier must refresh membership as well, here back from non-member to member.
  context_->refreshNotifiers().subscriptionStatusRefreshNotifier().raise();
  ASSERT_TRUE(drive([&] { return vm.isMember(); }));
}

// Answers take more than a second, so the screen is destroyed while its first group of three is
// still waiting. The 8 s afterwards would be enough for the remaining three nodes to be probed.
TEST_F(HomeViewModelTest, AScreenGoneMidLoadIsLeftAlone) {
  signIn();
  serve(6);
  answerAll(6, 1000);
  open();
  ASSERT_TRUE(drive([&] { return !probes_.empty(); }));
  vm_.reset();
  advance(8000);
  EXPECT_LE(probes_.size(), 3u) << "no group starts after the screen went";
}

// The app root may go before the QML screen does: the screen lets go of the services then.
TEST_F(HomeViewModelTest, ServicesGoingFirstLeaveTheScreenInert) {
  signIn();
  serve(6);
  answerAll(6, 1000);
  HomeViewModel& vm = open();
  // Takes the place of the app root: it builds the services and, after adopt(), can make the
  // screen let go of them.
  auto provider = std::make_unique<HomeServicesProvider>([this] { return services(); });
  provider->adopt(&vm);
  ASSERT_TRUE(drive([&] { return !probes_.empty(); }));
  // vm_ still owns the view model, so the object outlives its services and the calls below reach a
  // living screen that must do nothing.
  provider.reset();
  EXPECT_FALSE(context_->trayConnectBridge().hasHandler());
  vm.tapConnect();
  vm.tapProxyMode("global");
  context_->refreshNotifiers().homeTabRefreshNotifier().raise();
  advance(8000);
  EXPECT_LE(probes_.size(), 3u);
  EXPECT_EQ(starts_, 0);
  EXPECT_EQ(context_->preferences().getProxyMode(), "smart");
  // Plain reads still have to work, because a QML screen may ask for them until it is destroyed
  // itself.
  EXPECT_EQ(vm.stateText(), "未连接");
}

}  // namespace
}  // namespace corvane::test
