// The security tab on a real X display, driven through the AT-SPI tree as a person with a screen
// reader and a keyboard uses it: a real-world rule list of 77,588 lines imported from a local
// URL with its progress on screen, made active, a custom rule added, DNS switched to custom; and
// after the client is started again, the tab shows the same settings.

#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include "client_desktop_fixture.h"

namespace corvane::test {
namespace {

// Serves one file to every GET, in slices at a steady pace, as a slow line does: the download
// takes a few seconds, so its progress can be seen.
class PacedFileServer : public QTcpServer {
 public:
  explicit PacedFileServer(QByteArray body, int sliceBytes = 48 * 1024, int everyMs = 40)
      : body_(std::move(body)), slice_(sliceBytes), everyMs_(everyMs) {
    connect(this, &QTcpServer::newConnection, this, [this] {
      while (QTcpSocket* socket = nextPendingConnection()) {
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
          if (!socket->readAll().contains("\r\n\r\n")) return;
          socket->write(
              "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\n"
              "Content-Length: " +
              QByteArray::number(body_.size()) + "\r\nConnection: close\r\n\r\n");
          auto* timer = new QTimer(socket);
          auto sent = std::make_shared<qsizetype>(0);
          connect(timer, &QTimer::timeout, socket, [this, socket, timer, sent] {
            socket->write(body_.mid(*sent, slice_));
            *sent += slice_;
            if (*sent >= body_.size()) {
              timer->stop();
              socket->disconnectFromHost();
            }
          });
          timer->start(everyMs_);
        });
      }
    });
  }

 private:
  QByteArray body_;
  int slice_;
  int everyMs_;
};

const Json kTabsToAddRule = keys({"Tab", "Tab", "Tab", "Tab", "Tab", "Tab"});

TEST_F(ClientAccessibilityTest, ImportsAListSetsARuleAndDnsAndKeepsThemOverARestart) {
  QFile list(QStringLiteral(CORVANE_TEST_DATA "/shadowrocket/sr_top500_banlist_ad.conf"));
  ASSERT_TRUE(list.open(QIODevice::ReadOnly));
  PacedFileServer lists(list.readAll());
  ASSERT_TRUE(lists.listen(QHostAddress::LocalHost, 0));
  const QString url =
      QStringLiteral("http://127.0.0.1:%1/lists/sr_top500_banlist_ad.conf").arg(lists.serverPort());

  DemoBackendProcess backend(env_.path("demo-state"));
  ASSERT_TRUE(backend.start()) << backend.log().toStdString();
  signInAsTheClient(backend);
  if (HasFatalFailure()) return;
  startClient({"--bff", backend.url()}, QStringLiteral("/"), QStringLiteral("MainShell"));
  if (HasFatalFailure()) return;
  startDriver();

  const QString button = QStringLiteral("push button");
  const QString radio = QStringLiteral("radio button");
  ASSERT_TRUE(ui("open the security tab", press("page tab", "安全")));
  ASSERT_TRUE(ui("the page's title", waitFor("heading", "安全规则")));

  // The import from a URL, its progress on screen.
  ASSERT_TRUE(ui("press 粘贴 URL", press(button, "粘贴 URL")));
  ASSERT_TRUE(ui("the paste dialog", waitFor("dialog", "粘贴 URL 或规则")));
  ASSERT_TRUE(ui("focus the paste field", focus("text", "粘贴规则文件 URL 或 Base64 编码内容")));
  ASSERT_TRUE(ui("type the list's URL", type(url)));
  ASSERT_TRUE(ui("press 导入", press(button, "导入")));
  ASSERT_TRUE(ui("the download's progress", waitFor("progress bar", "导入进度", 20)));
  ASSERT_TRUE(ui("the import ends", gone("progress bar", "导入进度", 120)));
  Json names;
  ASSERT_TRUE(ui("the strategy rows", namesOf("radio button"), &names));
  QString strategy;
  for (const auto& n : names["names"]) {
    const QString name = QString::fromStdString(n.get<std::string>());
    if (name.startsWith(QLatin1String("sr_top500_banlist_ad-"))) strategy = name;
  }
  ASSERT_FALSE(strategy.isEmpty()) << names.dump();
  ASSERT_TRUE(ui("make it active", press(radio, strategy)));
  ASSERT_TRUE(ui("it is active", checked(radio, strategy)));

  // DNS: custom servers.
  ASSERT_TRUE(ui("choose 自定义", press(radio, "自定义")));
  ASSERT_TRUE(ui("focus the DNS field", focus("text", "自定义 DNS 服务器")));
  ASSERT_TRUE(ui("type the servers", type("9.9.9.9,1.0.0.1")));
  Json typed;
  ASSERT_TRUE(ui("read the DNS field", control("text", "text", "自定义 DNS 服务器"), &typed));
  EXPECT_EQ(typed.value("text", std::string()), "9.9.9.9,1.0.0.1");

  // A custom rule, typed as a full address. The rules lie below the window: Tab from the DNS
  // field (over the two import buttons and the strategy's row, rename and delete) scrolls the
  // page to them.
  ASSERT_TRUE(ui("Tab to 添加规则", kTabsToAddRule));
  ASSERT_TRUE(ui("press 添加规则", press(button, "添加规则")));
  ASSERT_TRUE(ui("the rule editor", waitFor("dialog", "添加规则")));
  ASSERT_TRUE(ui("focus the rule field", focus("text", "规则（域名或 IP）")));
  ASSERT_TRUE(ui("type the rule", type("https://example.org/some/path")));
  ASSERT_TRUE(ui("choose 直连", press(radio, "直连")));
  ASSERT_TRUE(ui("save the rule", press(button, "保存规则")));
  ASSERT_TRUE(ui("the rule's row", waitFor("list item", "example.org → direct")));

  // Started again, the tab shows the same.
  stopClient();
  if (HasFatalFailure()) return;
  startClient({"--bff", backend.url()}, QStringLiteral("/"), QStringLiteral("MainShell"));
  if (HasFatalFailure()) return;
  startDriver();
  ASSERT_TRUE(ui("open the security tab again", press("page tab", "安全")));
  ASSERT_TRUE(ui("the page's title again", waitFor("heading", "安全规则")));
  ASSERT_TRUE(ui("the DNS chip is still custom", checked(radio, "自定义")));
  Json stored;
  ASSERT_TRUE(
      ui("read the DNS field again", control("text", "text", "自定义 DNS 服务器"), &stored));
  EXPECT_EQ(stored.value("text", std::string()), "9.9.9.9,1.0.0.1");
  ASSERT_TRUE(ui("the strategy is still active", checked(radio, strategy)));
  ASSERT_TRUE(ui("focus the DNS field again", focus("text", "自定义 DNS 服务器")));
  ASSERT_TRUE(ui("Tab to 添加规则 again", kTabsToAddRule));
  ASSERT_TRUE(ui("the rule is still there", waitFor("list item", "example.org → direct")));
}

}  // namespace
}  // namespace corvane::test
