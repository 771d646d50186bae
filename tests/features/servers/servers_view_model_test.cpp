// The servers screen's view model over the client's real services against a backend double and
// a scripted tunnel host, in virtual time; and its row model on its own.
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTimer>

#include <gtest/gtest.h>

#include "core/services/vpn_pending_node.h"
#include "core/services/vpn_sync_burst_calm.h"
#include "features/servers/servers_view_model.h"
#include "screen_fixture.h"

namespace corvane::test {
namespace {

// This toast marks the end of one speed test, so counting it in toastTexts() tells how many tests
// have finished.
const QString kDone = QStringLiteral("测速完成");

// Each test signs in if it needs to, sets the served nodes and the probe answers, and only then
// calls open(), because start() begins the load and the load runs the speed test against whatever
// is scripted by then. idle() drives virtual time until both are over; the assertions then read
// either the view model or its row model through rows() and rowText().
class ServersViewModelTest : public ScreenFixture {
 protected:
  // The view model goes first: its services refer to context_ and its push callback writes to
  // pushed_ in this fixture. The requests are then drained with no screen left to react to them.
  void TearDown() override {
    vm_.reset();
    drainRequests();
  }

  // Services come from the client's own context, while toasts, clock, route pushes and probes come
  // from the fixture so that a test can read or script them. The values are positional and must
  // follow the order in which Services declares them.
  ServersViewModel::Services services() {
    AppContext& c = *context_;
    return ServersViewModel::Services{
        c.authManager(),
        c.clientApi(),
        c.preferences(),
        c.vpnConnection(),
        c.refreshNotifiers(),
        *toasts_,
        *clock_,
        c.syncBurstCalm(),
        SubscriptionFeedContext{&c.network(), clock_, &c.diagnosticLog()},
        &c.diagnosticLog(),
        [this](const QString& to) { pushed_ << to; },
        scriptedProbe()};
  }

  // Returns right after start() without driving time, so a test can still look at the state before
  // the first reply, such as the skeleton. The reference is valid until TearDown() resets vm_.
  ServersViewModel& open() {
    vm_ = std::make_unique<ServersViewModel>(services());
    vm_->start();
    return *vm_;
  }
  // The load (and the speed test it runs) is over.
  bool idle() {
    // member() is checked for having a value, not for being true: a non-member holds false and
    // still counts as idle, while an account not yet read does not.
    return drive([&] { return !vm_->loadRunning() && !vm_->speedTestRunning() && vm_->member(); });
  }
  // The visible rows' node ids, top to bottom.
  QStringList rows() const {
    QStringList out;
    for (int i = 0; i < vm_->nodes()->count(); ++i) out << vm_->nodes()->nodeAt(i).id;
    return out;
  }
  // Looks the row up by id, so a check on a row's text does not depend on where sorting has put
  // it.
  QString rowText(const QString& id, int role) const {
    return vm_->nodes()->dataAt(vm_->nodes()->rowOf(id), role).toString();
  }
  int positive() const {
    // A node that never answered has no value, so this counts the answers, while
    // latencyMap().size() counts the entries.
    return static_cast<int>(std::count_if(vm_->latencyMap().begin(), vm_->latencyMap().end(),
                                          [](const auto& ms) { return ms && *ms > 0; }));
  }

  std::unique_ptr<ServersViewModel> vm_;
};

// --- the speed test -----------------------------------------------------------------------------

struct GroupCase {
  const char* name;
  int nodes;
  bool member;
  // Begins the sync burst calm before the screen opens, which brings the probe groups down to one
  // node each.
  bool quietWindow;
  // Sizes of the probe groups in the order they were sent; their sum is the measured count, as in
  // 6 × 6 + 4 = 40.
  std::vector<int> groups;
  int measured;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in failures
// instead of the raw bytes of the struct.
void PrintTo(const GroupCase& c, std::ostream* os) {
  *os << c.name;
}

class ServersSpeedTest : public ServersViewModelTest,
                         public ::testing::WithParamInterface<GroupCase> {};

// The limit of fifteen is looked at between groups, not inside one. After two groups of six there
// are 12 answers and the test goes on; after three there are 18 and it stops. In groups of one it
// stops at exactly 15.
TEST_P(ServersSpeedTest, MeasuresInGroupsAndStopsNonMembersAtFifteen) {
  const GroupCase& c = GetParam();
  signIn();
  const auto nodes = numbered(c.nodes);
  serve(nodes, c.member);
  answerAll(nodes);
  // Must come before open(), since the load started there goes on to the speed test by itself.
  if (c.quietWindow) context_->syncBurstCalm().begin();
  ServersViewModel& vm = open();
  ASSERT_TRUE(idle());
  EXPECT_EQ(groupSizes(), c.groups);
  EXPECT_EQ(vm.latencyMap().size(), static_cast<size_t>(c.measured));
  // With every node answering, each entry has a positive value, so both counts agree.
  EXPECT_EQ(positive(), c.measured);
  EXPECT_EQ(toastTexts(), QStringList{kDone});
  // Rows never reached read "--ms" once the test is over.
  EXPECT_EQ(rowText("n40", ServerListModel::LatencyTextRole), c.measured == 40 ? "140ms" : "--ms");
}

// Both non-member cases serve the same forty nodes and differ only in the quiet window, so the gap
// between 18 and 15 comes from the group size alone.
INSTANTIATE_TEST_SUITE_P(
    Cases, ServersSpeedTest,
    ::testing::Values(GroupCase{"Member40", 40, true, false, {6, 6, 6, 6, 6, 6, 4}, 40},
                      // The third group brings the answers to 18: no fourth.
                      GroupCase{"NonMemberStopsAfter15", 40, false, false, {6, 6, 6}, 18},
                      GroupCase{"QuietWindowOneAtATime", 40, false, true, std::vector<int>(15, 1),
                                15}),
    [](const auto& info) { return std::string(info.param.name); });

// Answers are scripted although nobody is signed in, so the empty probe list shows that no probe
// was sent, not that none was answered.
TEST_F(ServersViewModelTest, SignedOutShowsNodesWithoutTesting) {
  const auto nodes = numbered(3);
  serve(nodes);
  answerAll(nodes);
  ServersViewModel& vm = open();
  ASSERT_TRUE(idle());
  EXPECT_EQ(vm.displayNodes().size(), 3u);
  EXPECT_TRUE(probes_.empty());
  EXPECT_EQ(vm.member(), false);
  EXPECT_TRUE(vm.showMemberBar());
  EXPECT_EQ(rowText("n1", ServerListModel::LatencyTextRole), "--ms");
}

TEST_F(ServersViewModelTest, RowsWaitDuringTheTestAndFailuresReadDashes) {
  signIn();
  const auto nodes = numbered(3);
  serve(nodes);
  script_[hostOf("n2")] = {std::nullopt};  // never answers: the 5 s time-out
  script_[hostOf("n3")] = {900};
  // Runs after the two scripts above and has to leave them standing: n3 ends at 900ms and not at
  // the 103ms it would get from its number.
  answerAll(nodes);
  ServersViewModel& vm = open();
  // Stops in the middle of the test, when n3 has no result yet. A waiting row reads "…"; "--ms"
  // appears only once the test is over without an answer.
  ASSERT_TRUE(drive([&] { return vm.speedTestRunning(); }));
  EXPECT_EQ(vm.speedButtonText(), "测速中…");
  EXPECT_FALSE(vm.speedButtonEnabled());
  EXPECT_EQ(rowText("n3", ServerListModel::LatencyTextRole), "…");
  // The accessible name joins region, node name and latency text, so a screen reader hears the
  // same waiting state that the row shows.
  EXPECT_EQ(rowText("n3", ServerListModel::AccessibleNameRole), "日本，日本 03，…");
  ASSERT_TRUE(idle());
  EXPECT_EQ(rowText("n1", ServerListModel::LatencyTextRole), "101ms");
  EXPECT_EQ(rowText("n2", ServerListModel::LatencyTextRole), "--ms");
  EXPECT_EQ(rowText("n3", ServerListModel::LatencyTextRole), "900ms");
  EXPECT_EQ(rowText("n2", ServerListModel::AccessibleNameRole), "日本，日本 02，--ms");
  // Inside the region: by latency, the silent node last.
  EXPECT_EQ(rows(), (QStringList{"n1", "n3", "n2"}));
  EXPECT_EQ(vm.speedButtonText(), "一键测速");
  EXPECT_TRUE(vm.speedButtonEnabled());
  // A time-out leaves the node without a value; it is stored neither as zero nor as the 5000 ms
  // spent waiting.
  EXPECT_EQ(vm.latencyMap().value("n2"), std::nullopt);
}

// --- search, chips, reloads ---------------------------------------------------------------------

TEST_F(ServersViewModelTest, SearchComparesRegionAsTextAndChipsCarryFlags) {
  signIn();
  // Only hk2 has the letters HK in its name, and only hk1 has 香港 in its name, so each search below
  // can tell a match on the name from a match on the region.
  const std::vector<ServedNode> nodes{
      {"hk1", "香港 01", "香港"}, {"hk2", "HK Premium", "香港"}, {"jp1", "日本 01", "日本"}};
  serve(nodes);
  answerAll(nodes);
  ServersViewModel& vm = open();
  ASSERT_TRUE(idle());
  // Rows are grouped by region before latency counts, so jp1 leads although it was served last.
  EXPECT_EQ(rows(), (QStringList{"jp1", "hk1", "hk2"}));

  // The text is trimmed and compared without regard to case, so "  hk " finds "HK Premium". The id
  // hk1 holds the same letters but is not searched.
  vm.setSearchText(QStringLiteral("  hk "));
  EXPECT_EQ(vm.searchText(), "hk");
  EXPECT_EQ(rows(), QStringList{"hk2"}) << "the region 香港 is text, not the code HK";
  vm.setSearchText(QStringLiteral("香港"));
  // hk2 is found through its region, as its name does not contain 香港.
  EXPECT_EQ(rows(), (QStringList{"hk1", "hk2"}));
  vm.setSearchText(QStringLiteral("nowhere"));
  EXPECT_EQ(vm.visibleCount(), 0);
  EXPECT_EQ(vm.emptyText(), "暂无可用节点");
  EXPECT_TRUE(vm.showClearFilters());
  vm.clearFilters();
  EXPECT_EQ(vm.visibleCount(), 3);
  EXPECT_FALSE(vm.showClearFilters());

  // One chip for everything comes first, then one for each region in row order: 1 + 2 = 3.
  const QVariantList chips = vm.regionChips();
  ASSERT_EQ(chips.size(), 3);
  EXPECT_EQ(chips[0].toMap()["label"], "全部");
  EXPECT_EQ(chips[1].toMap()["label"], "日本");
  EXPECT_EQ(chips[1].toMap()["flagCode"], "jp");
  EXPECT_EQ(chips[2].toMap()["label"], "香港");
  EXPECT_EQ(chips[2].toMap()["flagCode"], "hk");
  vm.selectRegion(QStringLiteral("香港"));
  EXPECT_EQ(rows(), (QStringList{"hk1", "hk2"}));
  // This label lifts the filter; it is not looked up as a region, which would leave no rows.
  vm.selectRegion(QStringLiteral("全部"));
  EXPECT_EQ(vm.visibleCount(), 3);
}

TEST_F(ServersViewModelTest, RegionFilterGoesWithItsRegion) {
  signIn();
  std::vector<ServedNode> nodes{{"hk1", "香港 01", "香港"}, {"jp1", "日本 01", "日本"}};
  serve(nodes);
  answerAll(nodes);
  ServersViewModel& vm = open();
  ASSERT_TRUE(idle());
  vm.selectRegion(QStringLiteral("日本"));
  EXPECT_EQ(rows(), QStringList{"jp1"});

  // A reload that keeps the region keeps the filter.
  vm.pullToRefresh();
  // The start of the reload is awaited before its end. Waiting only for loadRunning() to be false
  // could succeed at once, before the reload had begun, and the checks would then read the old
  // list.
  ASSERT_TRUE(drive([&] { return vm.loadRunning(); }));
  ASSERT_TRUE(drive([&] { return !vm.loadRunning(); }));
  EXPECT_EQ(vm.regionFilterText(), "日本");

  // The new list has no 日本. A filter left on it would hide both rows, so the visible count of 2
  // shows that it was dropped and not merely blanked in the text.
  serve({{"hk1", "香港 01", "香港"}, {"sg1", "新加坡 01", "新加坡"}});
  vm.pullToRefresh();
  ASSERT_TRUE(drive([&] { return vm.loadRunning(); }));
  ASSERT_TRUE(drive([&] { return !vm.loadRunning(); }));
  EXPECT_EQ(vm.regionFilterText(), "");
  EXPECT_EQ(vm.visibleCount(), 2);
}

// An empty list is a successful load: the empty text is shown without an error, and there are no
// chips at all, not even the one for everything.
TEST_F(ServersViewModelTest, EmptyAccountShowsTheEmptyState) {
  signIn();
  serve({});
  ServersViewModel& vm = open();
  ASSERT_TRUE(idle());
  EXPECT_EQ(vm.errorMessageText(), "");
  EXPECT_EQ(vm.visibleCount(), 0);
  EXPECT_EQ(vm.emptyText(), "暂无可用节点");
  EXPECT_TRUE(vm.regionChips().isEmpty());
  EXPECT_FALSE(vm.showSkeleton());
}

TEST_F(ServersViewModelTest, FailedLoadShowsTheMessageAndRetries) {
  signIn();
  // Sets the ordinary replies first; the two failing ones are registered afterwards so that they
  // are the ones in force.
  serve({});
  const Json failure{{"success", false}, {"message", "订阅服务暂不可用"}};
  backend_.on("GET", ApiEndpoints::clientSubscription, ScriptedReply::json(500, failure));
  backend_.on("GET", ApiEndpoints::clientNodes, ScriptedReply::json(500, failure));
  ServersViewModel& vm = open();
  EXPECT_TRUE(vm.showSkeleton());
  // idle() also needs the membership to be known, so this shows that the account is still read
  // when subscription and nodes both fail.
  ASSERT_TRUE(idle());
  EXPECT_FALSE(vm.errorMessageText().isEmpty());
  EXPECT_FALSE(vm.loading());
  EXPECT_FALSE(vm.showSkeleton());

  const auto nodes = numbered(2);
  serve(nodes);
  answerAll(nodes);
  vm.retry();
  // Waits for the rows and not for idle(), which could already be true from the failed load before
  // the retry has started.
  ASSERT_TRUE(drive([&] { return vm.visibleCount() == 2; }));
  EXPECT_EQ(vm.errorMessageText(), "");
}

// --- taps -----------------------------------------------------------------------------------

TEST_F(ServersViewModelTest, TapConnectsAndTapOnTheConnectedRowDisconnects) {
  signIn();
  const auto nodes = numbered(3);
  serve(nodes);
  answerAll(nodes);
  ServersViewModel& vm = open();
  ASSERT_TRUE(idle());

  vm.tapNode("n2");
  ASSERT_TRUE(drive([&] { return vpn().state() == VpnConnectionState::connected; }));
  ASSERT_TRUE(drive([&] { return !vm.connectBusy(); }));
  // The connect's membership check reloads the screen, which tests again; its rows read "…"
  // until that second test is over, however late the reload's requests land.
  ASSERT_TRUE(drive([&] { return toastTexts().count(kDone) == 2 && !vm.loadRunning() &&
                                 !vm.speedTestRunning(); }));
  // The choice is written to the preferences too, not just held by the view model.
  EXPECT_EQ(context_->preferences().getSelectedNodeId(), "n2");
  // With answers of 101, 102 and 103 ms the display order is n1, n2, n3, so index 1 is n2.
  EXPECT_EQ(vm._nodeSwitchStatusText(vm.displayNodes()[1]), "已连接");
  EXPECT_EQ(rowText("n2", ServerListModel::MarkRole), "check");
  EXPECT_EQ(rowText("n2", ServerListModel::AccessibleNameRole), "日本，日本 02，102ms，已连接");
  EXPECT_TRUE(
      vm.nodes()->dataAt(vm.nodes()->rowOf("n2"), ServerListModel::HighlightedRole).toBool());
  EXPECT_FALSE(
      vm.nodes()->dataAt(vm.nodes()->rowOf("n3"), ServerListModel::HighlightedRole).toBool());

  // Not while the connection is still being checked or recovered: a tap on the row being
  // reconnected cancels that instead.
  ASSERT_TRUE(drive([&] { return vpn().isConnected() && !activePendingNodeId(vpn()); }));
  vm.tapNode("n2");
  ASSERT_TRUE(drive([&] { return vpn().state() == VpnConnectionState::disconnected; }));
  // Still one start: the second tap only took the tunnel down.
  EXPECT_EQ(starts_, 1);
  EXPECT_EQ(rowText("n2", ServerListModel::MarkRole), "");
  // Each connect's membership check asks the screen to reload (and so to test again); nothing
  // else was said.
  EXPECT_EQ(toastTexts().filter(kDone).size(), toastTexts().size());
}

TEST_F(ServersViewModelTest, TapsWhileDownAreDebouncedAndNonMembersGoToSubscribe) {
  signIn();
  const auto nodes = numbered(3);
  serve(nodes, false);
  answerAll(nodes);
  ServersViewModel& vm = open();
  ASSERT_TRUE(idle());
  // The finished speed test has already left its toast, so the check at the end compares against
  // this count and not against zero.
  const int toastsBefore = toastTexts().size();

  // drive() uses up virtual time, so the moment of the first tap is kept to place the second one
  // exactly 300 ms after it.
  const qint64 first = clock_->monotonicMs();
  vm.tapNode("n1");
  ASSERT_TRUE(drive([&] { return pushed_.size() == 1 && !vm.connectBusy(); }, 250));
  // The limit of 250 on the drive() above keeps this remainder positive.
  advance(300 - (clock_->monotonicMs() - first));
  vm.tapNode("n2");
  settle();
  EXPECT_EQ(vm.selectedNodeId(), "n1") << "a tap within 800 ms of the last is dropped";
  // The next tap comes at least 300 + 600 = 900 ms after the first, past the 800 ms debounce.
  advance(600);
  vm.tapNode("n2");
  ASSERT_TRUE(drive([&] { return pushed_.size() == 2; }, 300));
  EXPECT_EQ(pushed_, (QStringList{"/subscribe", "/subscribe"}));
  EXPECT_EQ(vm.selectedNodeId(), "n2");
  EXPECT_EQ(toastTexts().size(), toastsBefore) << "the subscribe screen says it all";
  // Non-members are sent to the subscribe screen before the tunnel host is ever asked to start.
  EXPECT_EQ(starts_, 0);
}

TEST_F(ServersViewModelTest, SecondTapOnTheConnectingRowCancelsIt) {
  signIn();
  const auto nodes = numbered(2);
  serve(nodes);
  answerAll(nodes);
  ServersViewModel& vm = open();
  ASSERT_TRUE(idle());

  // The start gets no outcome, which holds the connection in the connecting state while the second
  // tap arrives. It is set after idle() so that the load and its speed test are over first.
  startError_ = QStringLiteral("silent");
  vm.tapNode("n1");
  // The row shows the connect under way.
  ASSERT_TRUE(drive([&] {
    return vpn().state() == VpnConnectionState::connecting &&
           rowText("n1", ServerListModel::MarkRole) == "progress";
  }));
  // No speed test can be asked for while a connect is under way.
  EXPECT_FALSE(vm.speedButtonEnabled());
  // Well within the debounce: the same row cancels instead of being dropped.
  const int startsBefore = starts_;
  vm.tapNode("n1");
  settle();
  EXPECT_TRUE(vpn().cancelledByUser()) << "the tap went to the cancel";
  EXPECT_EQ(starts_, startsBefore) << "and started nothing";
  // The connect is over: no other node is tried once its start would have timed out.
  advance(120'000);
  // n2 was also available, so a walk still alive after the cancel would have shown up as a further
  // start.
  EXPECT_EQ(starts_, startsBefore) << "the walk went on after the cancel";
  EXPECT_EQ(vpn().state(), VpnConnectionState::disconnected);
  EXPECT_EQ(rowText("n1", ServerListModel::MarkRole), "");
}

TEST_F(ServersViewModelTest, FallbackNodeIsAnnounced) {
  signIn();
  const auto nodes = numbered(2);
  serve(nodes);
  answerAll(nodes);
  ServersViewModel& vm = open();
  ASSERT_TRUE(idle());
  // The tapped node's core fails every time; the next one comes up.
  host_->script(
      "startTunnel",
      FakeTunnelHost::Script{
          true, std::nullopt, [this](FakeTunnelHost& h) {
            ++starts_;
            // Both forms are joined because only one yields text: toString() is empty for a map,
            // and the JSON document is empty for a plain string. The host name is found whichever
            // way the arguments are passed.
            const QString config =
                QVariant(h.calls().back().arguments).toString() +
                QString::fromUtf8(QJsonDocument::fromVariant(h.calls().back().arguments).toJson());
            if (config.contains(hostOf("n2"))) {
              h.report("error", "CORE_EXIT", "CORE_EXIT");
            } else {
              h.report("connected");
            }
          }});
  vm.tapNode("n2");
  ASSERT_TRUE(drive([&] { return !vm.connectBusy() && vpn().isConnected(); }));
  ASSERT_TRUE(vpn().currentNode());
  EXPECT_EQ(vpn().currentNode()->id, "n1");
  // The toast is waited for separately, as it may come after the connection is already up.
  EXPECT_TRUE(
      drive([&] { return toastTexts().contains("当前节点不可用，已自动切换到 日本 01"); }, 10'000))
      << toastTexts().join('|').toStdString();
  // The selection follows the node that really connected, not the one tapped.
  EXPECT_EQ(vm.selectedNodeId(), "n1");
}

// --- the row model ----------------------------------------------------------------------------

Node node(const QString& id, const QString& region, QStringList tags = {}) {
  Node n;
  n.id = id;
  n.name = id;
  n.region = region;
  // Left untouched for an empty list, so a node without tags keeps the default of the field.
  if (!tags.isEmpty()) n.tags = tags;
  return n;
}

TEST(ServerListModel, LatencyResultsMoveOneRowWithoutReset) {
  ServerListModel model;
  QHash<QString, int> ms;
  // Captures ms by reference, so each refresh sees the latencies as they are at that moment. A
  // node missing from ms gets no latencyMs and the text "--ms".
  const auto present = [&](const Node& n) {
    ServerListModel::RowView v;
    if (ms.contains(n.id)) v.latencyMs = ms[n.id];
    v.latencyText = ms.contains(n.id) ? QString::number(ms[n.id]) + "ms" : QStringLiteral("--ms");
    return v;
  };
  model.reset({node("c", "日本"), node("a", "日本"), node("b", "日本"), node("z", "美国")},
              present);
  ASSERT_EQ(model.count(), 4);
  // With no latencies yet, c, a, b come out as a, b, c inside their region, and z stays behind
  // them in its own.
  EXPECT_EQ(model.nodeAt(0).id, "a");
  EXPECT_EQ(model.nodeAt(3).id, "z");

  // The spies are attached after reset(), so its own signal is not counted and the final check for
  // zero resets covers only the refreshes.
  QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
  QSignalSpy moves(&model, &QAbstractItemModel::rowsMoved);
  QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);
  ms["c"] = 40;
  model.refreshNode("c", present);
  EXPECT_EQ(model.nodeAt(0).id, "c");
  EXPECT_EQ(model.nodeAt(1).id, "a");
  EXPECT_EQ(model.rowOf("a"), 1);
  // c goes from row 2 to row 0 in one move. The change is then reported for row 0, its new place,
  // not for the row it left.
  EXPECT_EQ(moves.size(), 1);
  ASSERT_EQ(changes.size(), 1);
  EXPECT_EQ(changes[0][0].toModelIndex().row(), 0);
  EXPECT_EQ(changes[0][1].toModelIndex().row(), 0);

  // A result that keeps the order changes its row only; a slower one goes down inside its
  // region, never into the next.
  ms["a"] = 90;
  model.refreshNode("a", present);
  ms["c"] = 500;
  model.refreshNode("c", present);
  // With a at 90 and c at 500, c drops below a but stays above b, since a measured row comes
  // before an unmeasured one. Only c moved, so the moves go from 1 to 2, while the changes go from
  // 1 to 3, one for each refresh.
  EXPECT_EQ(model.nodeAt(0).id, "a");
  EXPECT_EQ(model.nodeAt(1).id, "c");
  EXPECT_EQ(model.nodeAt(2).id, "b");
  EXPECT_EQ(model.nodeAt(3).id, "z");
  EXPECT_EQ(model.rowOf("c"), 1);
  EXPECT_EQ(moves.size(), 2);
  EXPECT_EQ(changes.size(), 3);
  // Nothing changed: no signal.
  model.refreshAll(present);
  EXPECT_EQ(changes.size(), 3);
  EXPECT_EQ(resets.size(), 0);
}

struct TagCase {
  int tags;
  int chips;
  // Empty up to four tags; beyond that it is the number left over, so 6 tags give 4 chips and
  // "+2".
  QString more;
};

TEST(ServerListModel, AtMostFourTagChipsAndTheRestCounted) {
  for (const TagCase& c :
       {TagCase{0, 0, ""}, TagCase{4, 4, ""}, TagCase{5, 4, "+1"}, TagCase{6, 4, "+2"}}) {
    QStringList tags;
    for (int i = 0; i < c.tags; ++i) tags << QStringLiteral("t%1").arg(i);
    const Node n = node("x", "日本", tags);
    EXPECT_EQ(ServerListModel::tagChips(n).size(), c.chips) << c.tags;
    EXPECT_EQ(ServerListModel::moreTagsText(n), c.more) << c.tags;
  }
}

}  // namespace
}  // namespace corvane::test
