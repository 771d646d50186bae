// The line-selection screen's view model: its controller over the real services against a
// backend double, probes over scripted sockets, the switch through the real connection service
// and a scripted tunnel host, in virtual time.
#include <QSignalSpy>

#include <gtest/gtest.h>

#include "features/line_selection/line_selection_view_model.h"
#include "screen_fixture.h"

namespace corvane::test {
namespace {

// Fixture for the line-selection tests. A test signs in, serves nodes, scripts a delay per host
// and calls open(); drive() then waits for backend work and run() moves the virtual clock through
// the probes.
class LineSelectionViewModelTest : public ScreenFixture {
 protected:
  void SetUp() override {
    ScreenFixture::SetUp();
    // The factory reads script_ when a probe asks for its socket, not here, so a test may fill or
    // change the script after SetUp and before the run starts.
    tester_ = std::make_unique<LineQualityTestService>(
        *clock_, LineQualityTestService::Options{
                     LineQualityTestService::kDefaultProbeCount, [this] {
                       return std::make_unique<ScriptedSocket>(*clock_, script_, probes_);
                     }});
  }
  // The view model goes first because it holds references to the services and callbacks into this
  // fixture; what it left under way is drained afterwards.
  void TearDown() override {
    vm_.reset();
    drainRequests();
  }

  // Navigation is recorded instead of carried out: went_ gets the first callback's routes, such as
  // /login, and pushed_ the second one's, such as /subscribe.
  LineSelectionViewModel::Services services() {
    AppContext& c = *context_;
    return LineSelectionViewModel::Services{
        c.authManager(),
        c.clientApi(),
        *tester_,
        SubscriptionFeedContext{&c.network(), clock_, &c.diagnosticLog()},
        c.preferences(),
        c.vpnConnection(),
        c.refreshNotifiers(),
        *toasts_,
        &c.diagnosticLog(),
        [this](const QString& to) { went_ << to; },
        [this](const QString& to) { pushed_ << to; }};
  }

  // Starts the load but does not wait for it, so tests follow with loaded(). The reference is good
  // until the next open() or TearDown, which destroy the model.
  LineSelectionViewModel& open() {
    vm_ = std::make_unique<LineSelectionViewModel>(services());
    vm_->start();
    return *vm_;
  }
  // True for the page and for the guide alike, since both follow the "ring" view; a test still has
  // to check which one it got.
  bool loaded() {
    return drive([&] { return !vm_->controller()->loading() && vm_->view() != "ring"; });
  }
  // Probes only wait on the clock: jump from timer to timer without real waits.
  bool run(const std::function<bool()>& done, qint64 limitMs = 600'000) {
    // The limit is counted on the virtual clock, so ten minutes of probing cost little real time.
    const qint64 end = clock_->monotonicMs() + limitMs;
    while (!done()) {
      // Work that is already queued runs before the clock moves; it may satisfy done() or set the
      // next timer that msUntilNextTimer() reports.
      settle();
      if (done()) return true;
      const qint64 due = clock_->msUntilNextTimer();
      if (clock_->monotonicMs() >= end) return false;
      // A negative value means no timer is pending, so there is nothing to jump to and the event
      // loop gets a short turn instead.
      if (due < 0) {
        spinUntil(done, 5);
      } else {
        // The jump is cut at the limit. With a timer due in 1000 ms and 400 ms left, the clock
        // moves 400 ms and the next round returns false.
        clock_->advance(std::min(due, end - clock_->monotonicMs()));
      }
    }
    return true;
  }
  // Ids in the order the list shows them after filtering and sorting.
  QStringList cards() const {
    QStringList out;
    for (int i = 0; i < vm_->lines()->count(); ++i) out << vm_->lines()->nodeAt(i).id;
    return out;
  }
  // Looks the row up by id on every call, because cards change rows as results come in. The value
  // is turned into text, so boolean roles are read through dataAt() directly.
  QString card(const QString& id, int role) const {
    return vm_->lines()->dataAt(vm_->lines()->rowOf(id), role).toString();
  }

  // Two 香港 nodes, one 日本, one 全球 and one 巴西; every server answers after 20 ms, the
  // 日本 one after 40 ms.
  void memberWithRegions(bool member = true) {
    // The nodes stay in nodes_ so that a test can serve the same list again with another
    // membership.
    nodes_ = {{"hk1", "香港 01", "香港"},
              {"hk2", "香港 02", "香港"},
              {"jp1", "日本 01", "日本"},
              {"gl1", "Anycast 01", "全球"},
              {"br1", "巴西 01", "巴西"}};
    serve(nodes_, member);
    // One scripted value serves a host's whole test: hk1 with {20} ends at 100/100 exchanges and a
    // 20 ms average.
    for (const ServedNode& n : nodes_) script_[hostOf(n.id)] = {20};
    script_[hostOf("jp1")] = {40};
  }

  // Declared before vm_, so it is destroyed after the view model that refers to it.
  std::unique_ptr<LineQualityTestService> tester_;
  std::unique_ptr<LineSelectionViewModel> vm_;
  std::vector<ServedNode> nodes_;
};

TEST_F(LineSelectionViewModelTest, RunShowsProgressGradesAndTheRecommendedLine) {
  signIn();
  memberWithRegions();
  // Has to come after memberWithRegions(), which would otherwise set this host back to 20 ms.
  script_[hostOf("br1")] = {std::nullopt};  // silent: its test gives up
  LineSelectionViewModel& vm = open();
  ASSERT_TRUE(loaded());
  EXPECT_EQ(vm.view(), "page");
  EXPECT_EQ(vm.totalCount(), 5);
  EXPECT_EQ(vm.completedCount(), 0);
  EXPECT_EQ(vm.remainingCount(), 5);
  EXPECT_EQ(vm.secondButtonText(), "重新测试");
  EXPECT_FALSE(vm.hasRecommended());
  EXPECT_EQ(card("hk1", LineListModel::StatusTextRole), "未测试");
  EXPECT_EQ(card("hk1", LineListModel::LossTextRole), "--");
  EXPECT_EQ(card("hk1", LineListModel::ExchangeTextRole), "--");

  // The spy is set up after the load, so filling the list for the first time does not count as a
  // reset.
  QSignalSpy resets(vm.lines(), &QAbstractItemModel::modelReset);
  vm.startTesting();
  // All five nodes are under test at the same moment; the run does not take them one after the
  // other.
  ASSERT_TRUE(run([&] { return vm.testing() && vm.testingCount() == 5; }));
  EXPECT_EQ(vm.secondButtonText(), "停止测试");
  EXPECT_EQ(card("jp1", LineListModel::StatusTextRole), "测试中");
  EXPECT_TRUE(vm.lines()->dataAt(0, LineListModel::TestingRole).toBool());
  // Stops at the first finished card, while others are still running, to catch the progress
  // strictly between 0 and 1.
  ASSERT_TRUE(run([&] { return vm.completedCount() > 0; }));
  EXPECT_TRUE(vm.testing());
  EXPECT_GT(vm.progress(), 0.0);
  EXPECT_LT(vm.progress(), 1.0);

  ASSERT_TRUE(run([&] { return !vm.testing(); }));
  EXPECT_EQ(resets.size(), 0) << "results change and move cards, never rebuild the list";
  // The silent server counts as completed too: its test ran to an end, even though the result is
  // bad.
  EXPECT_EQ(vm.completedCount(), 5);
  EXPECT_DOUBLE_EQ(vm.progress(), 1.0);
  // Completed first, by average latency, then by name.
  EXPECT_EQ(cards(), (QStringList{"gl1", "hk1", "hk2", "jp1", "br1"}));
  EXPECT_EQ(card("hk1", LineListModel::GradeLabelRole), "优秀");
  EXPECT_EQ(card("hk1", LineListModel::CongestionLabelRole), "正常");
  EXPECT_EQ(card("hk1", LineListModel::AvgTextRole), "20ms");
  EXPECT_EQ(card("hk1", LineListModel::LossTextRole), "0.0%");
  // Every answer takes the same 20 ms, so there is no variation to report.
  EXPECT_EQ(card("hk1", LineListModel::JitterTextRole), "0.0ms");
  EXPECT_EQ(card("hk1", LineListModel::ExchangeTextRole), "100/100");
  EXPECT_EQ(card("hk1", LineListModel::StatusTextRole), "已完成");
  EXPECT_EQ(card("hk1", LineListModel::AccessibleNameRole),
            "香港，香港 01，20ms，质量优秀，拥挤正常，丢包0.0%，已完成");
  // The silent server: graded down, its error shown in the error look.
  EXPECT_EQ(card("br1", LineListModel::GradeLabelRole), "不推荐");
  EXPECT_EQ(card("br1", LineListModel::AvgTextRole), "--");
  EXPECT_TRUE(
      vm.lines()->dataAt(vm.lines()->rowOf("br1"), LineListModel::StatusIsErrorRole).toBool());
  EXPECT_FALSE(card("br1", LineListModel::ErrorTextRole).isEmpty());

  ASSERT_TRUE(vm.hasRecommended());
  // The recommendation is the same line that sorts first, gl1, although hk1 and hk2 are just as
  // fast.
  EXPECT_EQ(vm.recommendedText(), "Anycast 01 | 优秀 | 正常 | 20ms | 丢包 0.0%");
}

TEST_F(LineSelectionViewModelTest, StopMarksUnfinishedCardsAndRetestKeepsOtherResults) {
  signIn();
  memberWithRegions();
  LineSelectionViewModel& vm = open();
  ASSERT_TRUE(loaded());
  vm.startTesting();
  ASSERT_TRUE(run([&] { return vm.testingCount() == 5; }));
  // Long enough for some probes to be answered, too short for a card to finish its test.
  advance(200);
  // The second button stops a run while one is going and starts a new one otherwise. The stop
  // takes effect at once, so the checks below need no waiting.
  vm.pressSecondButton();
  EXPECT_FALSE(vm.testing());
  EXPECT_EQ(vm.secondButtonText(), "重新测试");
  EXPECT_EQ(card("hk1", LineListModel::StatusTextRole), "测试失败");
  EXPECT_EQ(card("hk1", LineListModel::ErrorTextRole), "已停止测试");
  // A stopped card is not a completed one, unlike a server that stayed silent through its whole
  // test.
  EXPECT_EQ(vm.completedCount(), 0);
  // The stopped workers do not come back to overwrite anything.
  run([] { return false; }, 10'000);
  EXPECT_EQ(card("hk1", LineListModel::ErrorTextRole), "已停止测试");

  // "重新测试" over 香港 only: the others keep their stopped results.
  vm.selectRegion(QStringLiteral("香港"));
  EXPECT_EQ(cards(), (QStringList{"hk1", "hk2"}));
  EXPECT_EQ(vm.regionChip(), "香港");
  vm.pressSecondButton();
  ASSERT_TRUE(run([&] { return !vm.testing(); }));
  // The counters cover the filtered list: 2 of 2 here, and 2 of 5 once all regions are shown
  // again.
  EXPECT_EQ(vm.completedCount(), 2);
  vm.selectRegion(QStringLiteral("全部"));
  EXPECT_EQ(vm.totalCount(), 5);
  EXPECT_EQ(vm.completedCount(), 2);
  EXPECT_EQ(card("jp1", LineListModel::StatusTextRole), "测试失败");
}

TEST_F(LineSelectionViewModelTest, FiltersOverResults) {
  signIn();
  memberWithRegions();
  // Replaces the 40 ms set by memberWithRegions(), to get one card with a different grade from the
  // rest.
  script_[hostOf("jp1")] = {300};  // average 300 ms: "一般"
  LineSelectionViewModel& vm = open();
  ASSERT_TRUE(loaded());

  // Before any test no card has a grade.
  vm.selectGrade(QStringLiteral("优秀"));
  EXPECT_EQ(vm.gradeChoice(), "优秀");
  EXPECT_EQ(vm.totalCount(), 0);
  EXPECT_EQ(vm.listMessage(), "暂无可测试节点");
  vm.startTesting();  // nothing to test
  settle();
  EXPECT_FALSE(vm.testing());
  vm.selectGrade(QStringLiteral("全部质量"));
  EXPECT_EQ(vm.gradeChoice(), "全部质量");

  vm.selectRegion(LineSelectionController::kOtherRegion);
  EXPECT_EQ(cards(), (QStringList{"gl1", "br1"})) << "全球 is outside the six named regions";
  vm.selectRegion(QStringLiteral("全部"));
  vm.startTesting();
  ASSERT_TRUE(run([&] { return !vm.testing(); }));

  vm.selectGrade(QStringLiteral("优秀"));
  // All four average 20 ms, so the names decide: Anycast 01, 巴西 01, 香港 01, 香港 02.
  EXPECT_EQ(cards(), (QStringList{"gl1", "br1", "hk1", "hk2"}));
  vm.selectGrade(QStringLiteral("一般"));
  EXPECT_EQ(cards(), QStringList{"jp1"});
  // A null choice lifts the grade filter just as 全部质量 does; otherwise the count of 5 below would
  // be 1.
  vm.selectGrade(QString());
  vm.selectCongestion(QStringLiteral("正常"));
  EXPECT_EQ(vm.congestionChoice(), "正常");
  // Grade and congestion are judged separately: jp1 at 300 ms is graded 一般 but its congestion is
  // still 正常.
  EXPECT_EQ(vm.totalCount(), 5);
  vm.selectCongestion(QStringLiteral("拥挤"));
  EXPECT_EQ(vm.totalCount(), 0);
  EXPECT_EQ(vm.listMessage(), "暂无可测试节点");
  // The recommended line ignores the filters.
  EXPECT_TRUE(vm.hasRecommended());
  EXPECT_EQ(LineSelectionViewModel::gradeChoices(),
            (QStringList{"全部质量", "优秀", "良好", "一般", "不推荐"}));
  EXPECT_EQ(LineSelectionViewModel::congestionChoices(),
            (QStringList{"全部拥挤", "正常", "一般", "拥挤", "不推荐"}));
}

TEST_F(LineSelectionViewModelTest, SwitchDuringARunLetsTheRunFinish) {
  signIn();
  memberWithRegions();
  LineSelectionViewModel& vm = open();
  ASSERT_TRUE(loaded());
  vm.startTesting();
  // The switch must come while every card is under test, so that the reload signal arrives in the
  // middle of the run.
  ASSERT_TRUE(run([&] { return vm.testingCount() == 5; }));
  // The connect's membership check raises the reload signal; the run goes on all the same.
  vm.switchTo("jp1");
  ASSERT_TRUE(drive([&] { return vpn().isConnected(); }));
  ASSERT_TRUE(run([&] { return !vm.testing(); }));
  EXPECT_EQ(vm.completedCount(), 5);
  EXPECT_EQ(card("jp1", LineListModel::ErrorTextRole), "");
  // The reload it asked for follows the run and keeps the results.
  ASSERT_TRUE(drive([&] { return !vm.controller()->loading(); }));
  EXPECT_EQ(vm.completedCount(), 5);
  // The connection takes precedence over the test result in the status text, which would otherwise
  // read 已完成.
  EXPECT_EQ(card("jp1", LineListModel::StatusTextRole), "已连接");
}

TEST_F(LineSelectionViewModelTest, SwitchConnectsAndAnExpiredMemberGoesToSubscribeQuietly) {
  signIn();
  memberWithRegions();
  LineSelectionViewModel& vm = open();
  ASSERT_TRUE(loaded());
  vm.startTesting();
  ASSERT_TRUE(run([&] { return !vm.testing(); }));

  vm.switchToRecommended();
  ASSERT_TRUE(drive([&] { return vpn().isConnected(); }));
  // currentNode() may be empty, so it is checked before the next line dereferences it.
  ASSERT_TRUE(vpn().currentNode());
  EXPECT_EQ(vpn().currentNode()->id, "gl1");
  EXPECT_EQ(context_->preferences().getSelectedNodeId(), "gl1");
  // The card follows the connection state with a delay, so this is waited for instead of checked
  // at once.
  ASSERT_TRUE(drive([&] { return card("gl1", LineListModel::StatusTextRole) == "已连接"; }));
  EXPECT_TRUE(vm.lines()->dataAt(vm.lines()->rowOf("gl1"), LineListModel::ConnectedRole).toBool());

  // The membership ran out meanwhile: the switch opens the subscribe screen, no toast.
  serve(nodes_, false);
  // Without this the cached account answer would still say the user is a member and the switch
  // would go ahead.
  context_->clientApi().invalidateGetMeCache();
  // Compares with a count taken now, because the earlier connect may have shown toasts of its own.
  const int toastsBefore = toastTexts().size();
  vm.switchTo("hk2");
  ASSERT_TRUE(drive([&] { return !pushed_.isEmpty(); }));
  EXPECT_EQ(pushed_, QStringList{"/subscribe"});
  advance(1000);
  EXPECT_EQ(toastTexts().size(), toastsBefore);
}

TEST_F(LineSelectionViewModelTest, NonMemberGetsTheGuideAndReloadsOnReturn) {
  signIn();
  memberWithRegions(false);
  LineSelectionViewModel& vm = open();
  ASSERT_TRUE(loaded());
  EXPECT_EQ(vm.view(), "guide");
  // Going to subscribe is what makes the next shown() reload; the second shown() below has no such
  // trip before it.
  vm.openSubscribe();
  EXPECT_EQ(pushed_, QStringList{"/subscribe"});
  // Back from the subscribe screen as a member.
  memberWithRegions(true);
  context_->clientApi().invalidateGetMeCache();
  vm.shown();
  ASSERT_TRUE(drive([&] { return vm.view() == "page" && vm.totalCount() == 5; }));
  // Shown again without a trip to subscribe: no reload.
  const bool loadingBefore = vm.controller()->loading();
  vm.shown();
  EXPECT_EQ(vm.controller()->loading(), loadingBefore);
}

TEST_F(LineSelectionViewModelTest, SignedOutGoesToSignInOnce) {
  memberWithRegions();
  LineSelectionViewModel& vm = open();
  ASSERT_TRUE(drive([&] { return !went_.isEmpty(); }));
  EXPECT_EQ(went_, QStringList{"/login"});
  // The signal makes the controller load again without a session; went_ must still hold a single
  // /login afterwards.
  context_->refreshNotifiers().subscriptionStatusRefreshNotifier().raise();
  ASSERT_TRUE(drive([&] { return !vm.controller()->loading(); }));
  advance(500);
  EXPECT_EQ(went_, QStringList{"/login"});
}

TEST_F(LineSelectionViewModelTest, EmptyAccountShowsZerosAndTheMessage) {
  signIn();
  serve({});
  LineSelectionViewModel& vm = open();
  ASSERT_TRUE(loaded());
  // A member without nodes gets the page with its message, not the guide meant for non-members.
  EXPECT_EQ(vm.view(), "page");
  EXPECT_EQ(vm.totalCount(), 0);
  EXPECT_EQ(vm.remainingCount(), 0);
  // Zero of zero lines is reported as 0.0, so the progress stays a usable number.
  EXPECT_DOUBLE_EQ(vm.progress(), 0.0);
  EXPECT_EQ(vm.listMessage(), "暂无可测试节点");
  vm.startTesting();
  settle();
  EXPECT_FALSE(vm.testing());
}

}  // namespace
}  // namespace corvane::test
