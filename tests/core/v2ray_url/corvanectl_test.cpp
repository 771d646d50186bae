/*
 * Runs the corvanectl command-line tool with given arguments, and with standard input where an
 * argument is "-", then checks its exit code, standard output and standard error. Successful
 * commands exit with 0 and print their result on standard output; bad input gives exit code 2 and
 * a message on standard error that must not repeat the secret of a link. The tests for shape first
 * write rule files into a temporary directory, pass their paths as options, and compare the
 * resulting configuration as exact text.
 */
#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "corvanectl_run.h"
#include "link_test_support.h"

namespace corvane {
namespace {

using test::corvanectlPath;
using test::runCorvanectl;
using test::ToolRun;
using testing::vmessLink;

class Corvanectl : public ::testing::Test {
 protected:
  // A fatal failure in SetUp makes GoogleTest skip the test body, so a tool that wasn't built is
  // reported by its path instead of as a series of odd mismatches.
  void SetUp() override {
    ASSERT_TRUE(QFileInfo(corvanectlPath()).isExecutable()) << corvanectlPath().toStdString();
  }
};

TEST_F(Corvanectl, LinkInfoPrintsCompactJson) {
  // The port is a string in the link but has to come out as a number, and the id must not appear
  // in the output at all.
  const QString link = vmessLink(
      R"({"ps":"节点 A","add":"example.com","port":"8443","id":"b831381d-6324-4d53-ad4f-8cda48b30811"})");
  const ToolRun run = runCorvanectl({QStringLiteral("link-info"), link});
  EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
  EXPECT_EQ(run.out,
            QStringLiteral("{\"remark\":\"节点 A\",\"address\":\"example.com\",\"port\":8443}\n"));
  EXPECT_EQ(run.err, QString());
}

TEST_F(Corvanectl, LinkConfigReadsTheLinkFromStdinForDash) {
  // The newline at the end, as a shell pipe would add it, must not become part of the link.
  const QByteArray link = "trojan://secret-password@t.example:443\n";
  const ToolRun run = runCorvanectl({QStringLiteral("link-config"), QStringLiteral("-")}, link);
  ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
  // Unlike link-info, this command prints indented JSON, so the start and end are checked as text,
  // line breaks included.
  EXPECT_TRUE(run.out.startsWith(QStringLiteral("{\n  \"log\": {\n")));
  EXPECT_TRUE(run.out.endsWith(QStringLiteral("}\n}\n")));
  EXPECT_TRUE(run.out.contains(QStringLiteral("\"password\": \"secret-password\"")));
}

struct FailureCase {
  const char* name;
  QStringList args;
  QString errorPart;  // expected in stderr
};

// GoogleTest finds this through argument-dependent lookup, so it has to stay in the namespace of
// FailureCase. Without it a failing parameter would be printed as raw bytes.
void PrintTo(const FailureCase& c, std::ostream* os) {
  *os << c.name;
}

// Deriving from Corvanectl keeps the check for the executable in front of every parameterised
// case.
class CorvanectlFailures : public Corvanectl, public ::testing::WithParamInterface<FailureCase> {};

// Bad input: exit 2, a message on stderr, nothing on stdout, and never the link's secret.
TEST_P(CorvanectlFailures, ExitTwoWithoutEchoingTheLink) {
  const ToolRun run = runCorvanectl(GetParam().args);
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_EQ(run.out, QString());
  EXPECT_TRUE(run.err.contains(GetParam().errorPart)) << run.err.toStdString();
  // The links in the table carry this marker as their secret, so a message that quotes the whole
  // link fails here.
  EXPECT_FALSE(run.err.contains(QStringLiteral("s3cr3t"))) << run.err.toStdString();
}

// The port 99999 is beyond the limit of 65535, and "%zz" is no valid percent escape. An unknown
// command is normally quoted in the message, but a link given in its place must not be, so that
// case expects only the general words. The names become part of the test names and must therefore
// be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Cases, CorvanectlFailures,
    ::testing::Values(
        FailureCase{
            "InvalidLink", {"link-config", "vless://s3cr3t@h.example:99999"}, "url is invalid"},
        FailureCase{"BadRemark", {"link-info", "trojan://s3cr3t@h.example#%zz"}, "url is invalid"},
        FailureCase{
            "UnknownScheme", {"link-info", "ss://s3cr3t@h.example:1"}, "不支持的链接格式: ss"},
        FailureCase{"NoScheme", {"link-config", "s3cr3t@h.example:443"}, "不支持的链接格式"},
        FailureCase{"MissingLink", {"link-config"}, "missing LINK"},
        FailureCase{"ExtraArgument", {"link-info", "trojan://s3cr3t@h", "x"}, "exactly one"},
        FailureCase{"UnknownCommand", {"frobnicate"}, "unknown command \"frobnicate\""},
        FailureCase{"LinkInCommandPosition", {"vless://s3cr3t@h:1"}, "unknown command"},
        FailureCase{"NoArguments", {}, "Usage: corvanectl"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Corvanectl, HelpForToolAndCommands) {
  // Help that was asked for goes to standard output with exit code 0, whereas a call without
  // arguments prints the usage on standard error and exits with 2.
  for (const QStringList& args : {QStringList{"--help"}, QStringList{"help"}}) {
    const ToolRun run = runCorvanectl(args);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_TRUE(run.out.contains(QStringLiteral("link-config LINK"))) << run.out.toStdString();
    EXPECT_TRUE(run.out.contains(QStringLiteral("link-info LINK")));
  }
  // The third form has a valid link before -h: the help still wins and the link is not evaluated.
  for (const QStringList& args :
       {QStringList{"link-info", "--help"}, QStringList{"help", "link-info"},
        QStringList{"link-info", "vless://x@h:1", "-h"}}) {
    const ToolRun run = runCorvanectl(args);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_TRUE(run.out.startsWith(QStringLiteral("Usage: corvanectl link-info LINK\n")))
        << run.out.toStdString();
  }
}

TEST_F(Corvanectl, RulesParsePrintsTheUsableRules) {
  // Eight lines give three rules. The list mixes line endings, a lower-case type and a REJECT
  // variant, which come out as a clean pattern, an upper-case type and the action "block". FINAL
  // is missing from the result, yet only two lines are reported as skipped.
  const QByteArray list =
      "[Rule]\n# comment\nDOMAIN-SUFFIX,example.com,DIRECT\r\n"
      "IP-CIDR,10.0.0.0/8,DIRECT,no-resolve\nFINAL,PROXY\ndomain-keyword,ads,REJECT-TINY\n"
      "URL-REGEX,^(?!x).*$,REJECT\nIP-CIDR,example.com,DIRECT\n";
  const ToolRun run = runCorvanectl({QStringLiteral("rules-parse"), QStringLiteral("-")}, list);
  EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
  EXPECT_TRUE(run.err.contains(QStringLiteral("skipped 2 rule line(s)"))) << run.err.toStdString();
  EXPECT_EQ(run.out,
            QStringLiteral(
                R"([{"type":"DOMAIN-SUFFIX","pattern":"example.com","action":"direct"},)"
                R"({"type":"IP-CIDR","pattern":"10.0.0.0/8","action":"direct","noResolve":true},)"
                R"({"type":"DOMAIN-KEYWORD","pattern":"ads","action":"block"}])"
                "\n"));
  const ToolRun missing =
      runCorvanectl({QStringLiteral("rules-parse"), QStringLiteral("/nonexistent/list.conf")});
  EXPECT_EQ(missing.exitCode, 2);
  EXPECT_TRUE(missing.err.contains(QStringLiteral("cannot read")));
}

TEST_F(Corvanectl, ShapeAppliesEveryOptionAndRejectsBadOnes) {
  QTemporaryDir dir;
  const QString custom = dir.filePath(QStringLiteral("custom.json"));
  const QString strategy = dir.filePath(QStringLiteral("strategy.conf"));
  QFile c(custom);
  ASSERT_TRUE(c.open(QIODevice::WriteOnly));
  c.write(R"([{"id":"1","pattern":"https://www.Example.com/x","action":"direct"}])");
  // Closing writes out QFile's buffer; the tool runs as its own process and would otherwise find
  // an empty or partial file.
  c.close();
  QFile st(strategy);
  ASSERT_TRUE(st.open(QIODevice::WriteOnly));
  st.write("GEOIP,CN,DIRECT\nFINAL,PROXY\n");
  st.close();

  const QString deep = dir.filePath(QStringLiteral("deep.json"));
  QFile d(deep);
  ASSERT_TRUE(d.open(QIODevice::WriteOnly));
  // The brackets are balanced, so depth is the only problem: 100000 levels. The tool has to answer
  // with an error message instead of exhausting its stack.
  d.write(QByteArray(100000, '[') + QByteArray(100000, ']'));
  d.close();

  const QString link = QStringLiteral("trojan://secret-password@t.example:443#T");
  const ToolRun run = runCorvanectl({"shape", link, "--proxy-mode", "global", "--dns-mode",
                                     "custom", "--custom-dns", "8.8.8.8, udp://9.9.9.9:53",
                                     "--custom-rules", custom, "--strategy-rules", strategy});
  ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
  // The ordered variant keeps keys as the tool wrote them, so dump() can be compared with an exact
  // string; the default type would sort them.
  const auto config = nlohmann::ordered_json::parse(run.out.toStdString());
  EXPECT_EQ(config["dns"].dump(),
            R"({"servers":["tcp://8.8.8.8:53","tcp://9.9.9.9:53"],"queryStrategy":"UseIPv4"})");
  EXPECT_EQ(
      config["routing"]["rules"].dump(),
      R"([{"type":"field","inboundTag":["socks-in"],"network":"udp","port":53,"outboundTag":"dns-out"},)"
      R"({"type":"field","inboundTag":["socks-in"],"network":"tcp","port":53,"outboundTag":"dns-out"},)"
      R"({"type":"field","ip":["geoip:cn"],"outboundTag":"direct"},)"
      R"({"type":"field","domain":["domain:Example.com"],"outboundTag":"direct"},)"
      R"({"type":"field","network":"tcp,udp","outboundTag":"proxy"}])");
  EXPECT_EQ(run.out.count(QLatin1Char('\n')), 1) << "one line of compact JSON";

  struct Bad {
    QStringList args;
    const char* err;
  };
  // The strategy file is no JSON and the deep file is nested too far, yet both give the same
  // message as custom rules. As strategy rules the deep file gets a message that names the limit
  // of 64.
  for (const Bad& b :
       {Bad{{"shape", link, "--proxy-mode", "bypass"}, "--proxy-mode"},
        Bad{{"shape", link, "--dns-mode"}, "needs a value"},
        Bad{{"shape", link, "--custom-rules", strategy}, "not a JSON array"},
        Bad{{"shape", link, "--custom-rules", deep}, "not a JSON array"},
        Bad{{"shape", link, "--strategy-rules", deep}, "nested at most 64"},
        Bad{{"shape", link, "--what", "x"}, "unknown option"}, Bad{{"shape"}, "missing LINK"},
        Bad{{"shape", "ss://secret@h:1"}, "不支持的链接格式"}}) {
    const ToolRun bad = runCorvanectl(b.args);
    EXPECT_EQ(bad.exitCode, 2) << b.args.join(' ').toStdString();
    // Decoded as UTF-8 because one of the expected messages is Chinese.
    EXPECT_TRUE(bad.err.contains(QString::fromUtf8(b.err))) << bad.err.toStdString();
    EXPECT_FALSE(bad.err.contains(QStringLiteral("secret"))) << bad.err.toStdString();
  }
}

// A rule file as the client stores it, given to `shape`, gives the text the client sends.
TEST_F(Corvanectl, ShapeTakesAStoredRuleFile) {
  QTemporaryDir dir;
  const QString custom = dir.filePath(QStringLiteral("custom.json"));
  QFile c(custom);
  ASSERT_TRUE(c.open(QIODevice::WriteOnly));
  // One pattern is an address range and the other a host with a port, so both kinds pass through
  // the conversion.
  c.write(R"([{"id":"1","pattern":"192.168.1.0/24","action":"direct","enabled":true},)"
          R"({"id":"2","pattern":"www.custom.example:443","action":"block","enabled":true}])");
  c.close();
  // The macro has to expand to a string literal, since it is joined with the next literal at
  // compile time.
  const QString data = QStringLiteral(CORVANE_TEST_DATA "/stored_strategy/");
  // Both modes get identical input, so the two expected files differ only by what the mode
  // changes.
  for (const char* mode : {"global", "smart"}) {
    const ToolRun run =
        runCorvanectl({"shape", "trojan://pw@t.example:443#T", "--proxy-mode", mode, "--dns-mode",
                       "custom", "--custom-dns", "8.8.8.8, udp://9.9.9.9:53", "--custom-rules",
                       custom, "--strategy-rules", data + "1767225600000.json"});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    QFile expected(data + QStringLiteral("shaped-%1.txt").arg(mode));
    ASSERT_TRUE(expected.open(QIODevice::ReadOnly));
    // The stored text has no final newline while the tool prints one, hence the added character.
    // Everything else must match exactly, key order and spacing included.
    EXPECT_EQ(run.out, QString::fromUtf8(expected.readAll()) + '\n') << mode;
  }
}

}  // namespace
}  // namespace corvane
