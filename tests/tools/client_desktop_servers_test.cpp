// The servers and line-selection tabs on a real X display with the real proxy core, driven
// through the AT-SPI tree as a person with a screen reader uses them: the demo backend's nodes
// (in several regions) are cores on loopback, and the client's tunnel host starts the
// development core on the fixed local ports (10809, 1080), so these cases run one at a time.

#include <QRegularExpression>

#include "client_desktop_fixture.h"

namespace corvane::test {
namespace {

const QString kButton = QStringLiteral("push button");
const QString kLabel = QStringLiteral("label");
const QString kTab = QStringLiteral("page tab");
const QString kRadio = QStringLiteral("radio button");

// A row of the servers list: "region，name，latency[，state]".
QString row(const QString& region, const QString& name, const QString& state = QString()) {
  const QString head = QRegularExpression::escape(region + QStringLiteral("，") + name) +
                       QStringLiteral("，(\\d+ms|--ms|…)");
  return state.isEmpty() ? head + QStringLiteral("(，.*)?") : head + QStringLiteral("，") + state;
}

using ServersDesktopTest = RealCoreDesktopTest;

TEST_F(ServersDesktopTest, SearchConnectSwitchAndChooseTheRecommendedLine) {
  DemoBackendProcess backend(env_.path("demo-state"));
  startSignedIn(backend);
  if (HasFatalFailure()) return;

  // The servers tab lists the nodes of every region under their region.
  ASSERT_TRUE(ui("open the servers tab", press(kTab, "服务器")));
  ASSERT_TRUE(ui("the title shows", waitFor("heading", "服务器列表", 60)));
  for (const char* region : {"香港", "日本", "新加坡", "美国"}) {
    ASSERT_TRUE(ui(std::string("the region header ") + region, waitFor(kLabel, region, 60)));
  }
  ASSERT_TRUE(ui("the speed test has run", waitFor(kButton, "一键测速", 60)));

  // Search finds a node by its name.
  ASSERT_TRUE(ui("focus the search field", focus("text", "搜索线路 / 地区")));
  ASSERT_TRUE(ui("type 东京", type(QStringLiteral("东京"))));
  ASSERT_TRUE(ui("the 东京 row shows", match(kButton, row("日本", "日本 东京 01"))));
  ASSERT_TRUE(ui("one node is counted", waitFor(kLabel, "1 个节点")));

  // Pressing its row connects it.
  ASSERT_TRUE(ui("press the 东京 row", pressMatch(kButton, row("日本", "日本 东京 01"))));
  ASSERT_TRUE(
      ui("the row reads 已连接", match(kButton, row("日本", "日本 东京 01", "已连接"), 90)));
  ASSERT_TRUE(ui("back to the home tab", press(kTab, "主页")));
  ASSERT_TRUE(ui("home reads 已连接", waitFor(kLabel, "已连接", 60)));
  EXPECT_TRUE(spinUntil([] { return proxyPortOpen(); }, 20000));

  // Pressing another row switches to it.
  ASSERT_TRUE(ui("the servers tab again", press(kTab, "服务器")));
  ASSERT_TRUE(ui("focus the search field again", focus("text", "搜索线路 / 地区")));
  ASSERT_TRUE(ui("empty the field", keys({"ctrl+a", "BackSpace"})));
  ASSERT_TRUE(ui("all four nodes again", waitFor(kLabel, "4 个节点")));
  ASSERT_TRUE(ui("press the 美国 row", pressMatch(kButton, row("美国", "美国 洛杉矶 01"))));
  ASSERT_TRUE(
      ui("the 美国 row reads 已连接", match(kButton, row("美国", "美国 洛杉矶 01", "已连接"), 90)));
  ASSERT_TRUE(ui("the 东京 row is no longer connected",
                 match(kButton, row("日本", "日本 东京 01") + QStringLiteral("(?<!已连接)"))));

  // The line test runs with its progress and ends with grades.
  ASSERT_TRUE(ui("open the line tab", press(kTab, "选线")));
  ASSERT_TRUE(ui("the overview shows", waitFor(kLabel, "测试概览", 60)));
  ASSERT_TRUE(ui("four nodes to test", waitFor(kLabel, "总节点 4")));
  ASSERT_TRUE(ui("press 开始测试", press(kButton, "开始测试")));
  ASSERT_TRUE(ui("the stop button while it runs", waitFor(kButton, "停止测试")));
  ASSERT_TRUE(ui("the run shows its progress", match("progress bar", "测试进度 [0-3]/4")));
  ASSERT_TRUE(ui("the run ends", waitFor("progress bar", "测试进度 4/4", 120)));
  ASSERT_TRUE(ui("the retest button after it", waitFor(kButton, "重新测试")));
  const QString graded =
      QStringLiteral(".*，质量(优秀|良好|一般|不推荐)，拥挤(正常|一般|拥挤|不推荐)，丢包.*");
  Json names;
  ASSERT_TRUE(ui("the cards carry grades", namesOf(kButton), &names));
  int gradedCards = 0;
  for (const auto& n : names.value("names", Json::array())) {
    if (QRegularExpression(QStringLiteral("^") + graded + QStringLiteral("$"))
            .match(QString::fromStdString(n.get<std::string>()))
            .hasMatch()) {
      ++gradedCards;
    }
  }
  EXPECT_EQ(gradedCards, 4);

  // A quality filter shows only lines with that grade.
  Json recommended;
  ASSERT_TRUE(
      ui("the recommended line", match(kButton, QStringLiteral("推荐线路：.*")), &recommended));
  const QString line = QString::fromStdString(recommended.value("name", std::string()));
  const QStringList parts =
      line.mid(QStringLiteral("推荐线路：").size()).split(QStringLiteral(" | "));
  ASSERT_GE(parts.size(), 3) << line.toStdString();
  const QString grade = parts[1];
  ASSERT_TRUE(ui("filter by 优秀", press(kRadio, "优秀")));
  if (grade == QStringLiteral("优秀")) {
    ASSERT_TRUE(ui("an 优秀 card shows", match(kButton, QStringLiteral(".*，质量优秀，.*"))));
  } else {
    ASSERT_TRUE(ui("no 优秀 line: the message", waitFor(kLabel, "暂无可测试节点")));
  }
  Json filtered;
  ASSERT_TRUE(ui("the cards under 优秀", namesOf(kButton), &filtered));
  for (const auto& n : filtered.value("names", Json::array())) {
    const QString name = QString::fromStdString(n.get<std::string>());
    if (name.contains(QStringLiteral("，质量"))) {
      EXPECT_TRUE(name.contains(QStringLiteral("，质量优秀，"))) << name.toStdString();
    }
  }
  ASSERT_TRUE(ui("filter by the recommended grade", press(kRadio, grade)));
  ASSERT_TRUE(ui("the filter is chosen", checked(kRadio, grade)));

  // Choosing the recommended line switches to it.
  const QString name = parts[0];
  ASSERT_TRUE(ui("press 立即切换", press(kButton, "立即切换")));
  ASSERT_TRUE(ui("the recommended card reads 已连接",
                 match(kButton,
                       QStringLiteral(".*，") + QRegularExpression::escape(name) +
                           QStringLiteral("，.*已连接"),
                       90)));
  ASSERT_TRUE(ui("back to the home tab at last", press(kTab, "主页")));
  ASSERT_TRUE(ui("home is still connected", waitFor(kLabel, "已连接", 60)));
}

}  // namespace
}  // namespace corvane::test
