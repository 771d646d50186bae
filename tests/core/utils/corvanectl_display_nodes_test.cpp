// corvanectl display-nodes: the backend's two answers in files, in the shapes it sends them,
// and a feed served on 127.0.0.1 while the tool runs.

#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include "backend_fixture.h"
#include "corvanectl_run.h"

namespace corvane {
namespace {

using Json = nlohmann::ordered_json;
using test::BackendDouble;
using test::ScriptedReply;

// Both links occur in the subscription and in the node list under different ids, so the id of a
// printed node tells which answer it was taken from.
const char* const kHk = "trojan://secret@hk.example:443?security=tls#hk";
const char* const kJp = "trojan://secret@jp.example:8443#Tokyo%2001";

class CorvanectlDisplayNodesTest : public test::BackendFixture {
 protected:
  QString write(const char* name, const Json& doc) {
    const QString path = env_.path(QString::fromLatin1(name));
    QFile file(path);
    // A non-fatal check, because ASSERT_TRUE can't be used in a function that returns a value. The
    // QFile closes and flushes on return, before the tool is given the path.
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray::fromStdString(doc.dump()));
    return path;
  }

  // Runs the tool without blocking the event loop, so the test's servers can answer it.
  test::ToolRun run(const QStringList& args) {
    QProcess process;
    process.start(test::corvanectlPath(), args);
    // A tool that can't start, or that is still running after 60 seconds, yields a default
    // ToolRun.
    if (!process.waitForStarted(10000)) return {};
    // With its stdin closed, a tool that reads from it meets end of file instead of waiting.
    process.closeWriteChannel();
    if (!test::spinUntil([&] { return process.state() == QProcess::NotRunning; }, 60000)) {
      process.kill();
      // Waits for the killed child, so the QProcess isn't destroyed while its process still runs.
      process.waitForFinished();
      return {};
    }
    return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
            QString::fromUtf8(process.readAllStandardError())};
  }

  // The second entry has a marketing name and is hidden, yet its link is the one the Tokyo node in
  // nodes() carries.
  Json subscription() {
    return {{"links",
             {{{"nodeId", "s-hk"}, {"name", "香港 01"}, {"region", "香港"}, {"link", kHk}},
              {{"nodeId", "ad"}, {"name", "高速专业"}, {"link", kJp}}}}};
  }
  // The regions sent here disagree with the names: the Tokyo node says "x", and the expected
  // output has 日本, worked out from the name.
  Json nodes(const Json& extra = Json::array()) {
    Json items = {{{"id", "l-hk"}, {"name", "HK list"}, {"region", "日本"}, {"shareLink", kHk}},
                  {{"id", "l-jp"},
                   {"name", "Tokyo 01"},
                   {"region", "x"},
                   {"tags", {"IPLC"}},
                   {"shareLink", kJp},
                   {"pingHost", "jp.example"},
                   {"pingPort", 8443}}};
    for (const Json& n : extra) items.push_back(n);
    return items;
  }
};

TEST_F(CorvanectlDisplayNodesTest, EnvelopesAndListShapes) {
  // "s-hk" comes first and suppresses "l-hk", which has the same link. "ad" is dropped for its
  // name without claiming its link, so "l-jp" still appears. An ordered_json comparison includes
  // the order of keys, so a reordered output fails too.
  const Json expected = Json::parse(R"([
    {"id":"s-hk","name":"香港 01","region":"香港","tags":null,"status":"active",
     "shareLink":"trojan://secret@hk.example:443?security=tls#hk","pingHost":"hk.example",
     "pingPort":443},
    {"id":"l-jp","name":"Tokyo 01","region":"日本","tags":["IPLC"],"status":"active",
     "shareLink":"trojan://secret@jp.example:8443#Tokyo%2001","pingHost":"jp.example",
     "pingPort":8443}])");
  struct Case {
    const char* name;
    Json subscription;
    Json nodes;
  };
  // The success flag comes as true, 1 and "true", and the list either bare or under "items"; each
  // shape must give the same output.
  const Case cases[] = {
      {"bare answers, bare list", subscription(), nodes()},
      {"envelopes, items and total", Json{{"success", true}, {"data", subscription()}},
       Json{{"success", 1}, {"data", {{"items", nodes()}, {"total", 2}}}}},
      {"envelope around a bare list", subscription(), Json{{"success", "true"}, {"data", nodes()}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const test::ToolRun r = run({QStringLiteral("display-nodes"), write("sub.json", c.subscription),
                                 write("nodes.json", c.nodes)});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(Json::parse(r.out.toStdString()), expected);
    // The whole result is one line, ended by a newline.
    EXPECT_EQ(r.out.count(u'\n'), 1);
  }
}

TEST_F(CorvanectlDisplayNodesTest, ExpandsFeeds) {
  BackendDouble& s = server();
  s.on("GET", "/feed", ScriptedReply::text(200, "trojan://pw@sg.example:443#Singapore%2002\n"));
  const Json feed = {
      {"id", "feed"}, {"name", "Feed"}, {"shareLink", (s.baseUrl() + "/feed").toStdString()}};
  // An empty object is a valid subscription without links, so the only node can come from the
  // feed.
  const test::ToolRun r = run({QStringLiteral("display-nodes"), write("sub.json", Json::object()),
                               write("nodes.json", Json::array({feed}))});
  ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
  const Json out = Json::parse(r.out.toStdString());
  ASSERT_EQ(out.size(), 1u);
  // The feed entry itself is replaced by the node in its body: the name is the decoded fragment,
  // and the region follows from that name.
  EXPECT_EQ(out[0]["name"], "Singapore 02");
  EXPECT_EQ(out[0]["region"], "新加坡");
  EXPECT_EQ(s.requests().front().header("User-Agent"),
            "Shadowrocket/1984 CFNetwork/3840 Darwin/24.0.0");
}

TEST_F(CorvanectlDisplayNodesTest, BadInput) {
  struct Case {
    const char* name;
    QStringList args;
  };
  const QString good = write("sub.json", subscription());
  QFile broken(env_.path(QStringLiteral("broken.json")));
  ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
  // This is well-formed JSON, 100 arrays deep, so a syntax error can't be what makes the tool
  // refuse it.
  broken.write(QByteArray(100, '[') + "1" + QByteArray(100, ']'));
  // Closing flushes the bytes to disk before the tool opens the file by name.
  broken.close();
  const Case cases[] = {
      {"one file", {good}},
      {"missing file", {good, env_.path(QStringLiteral("none.json"))}},
      {"nested too deep", {good, broken.fileName()}},
      {"node list is a number", {good, write("n.json", Json(3))}},
      {"subscription is a list", {write("s.json", Json::array()), write("n2.json", nodes())}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const test::ToolRun r = run(QStringList{QStringLiteral("display-nodes")} + c.args);
    // Unusable input must end with code 2, a message on stderr and no partial result on stdout.
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(r.out.isEmpty());
    EXPECT_FALSE(r.err.isEmpty());
  }
}

}  // namespace
}  // namespace corvane
