/*
 * Turns a corvanectl argument list into one subcommand run and its exit code. A constant table
 * describes the subcommands, and name lookup, the usage listing and per-command help all work from
 * it, so a new row shows up in each of them. runCommandLine first strips the global options and
 * stores them in the CommandIo, which the chosen run function then receives together with the
 * remaining arguments. Help requests and unknown names are answered here, before a run function is
 * entered. The error-line and terminal helpers are there for the command implementations to share.
 */
#include "command.h"

#ifdef Q_OS_WIN
#include <io.h>
#else
#include <unistd.h>
#endif

#include <algorithm>

#include "account_commands.h"
#include "core/services/pinned_bff_config.h"
#include "display_nodes_command.h"
#include "line_test_commands.h"
#include "link_commands.h"
#include "node_commands.h"
#include "shape_commands.h"
#ifndef Q_OS_WIN
#include "connect_command.h"
#include "tunnel_command.h"
#endif

namespace corvane::ctl {
namespace {

// Rows are listed by printUsage in this order. Names must stay unique, because findCommand stops
// at the first match. Keep name and synopsis plain ASCII: both are decoded as Latin-1 and measured
// in bytes for the column width, so wider characters would come out garbled and misaligned.
// Details may be "", which printCommandHelp leaves out. The rows inside the #ifndef do not exist
// on Windows, where "tunnel" and "connect" are therefore unknown commands.
constexpr Command kCommands[] = {
    {"link-config", "LINK", "print the proxy-core client configuration built from a share link",
     "LINK is a vmess://, vless:// or trojan:// share link, or \"-\" to read it from standard\n"
     "input (keeps the link's credentials out of the process list).\n"
     "The configuration is printed as indented JSON on standard output.",
     &runLinkConfig},
    {"link-info", "LINK", "print a share link's name, server address and port",
     "LINK as for link-config. Prints one line of JSON: {\"remark\",\"address\",\"port\"}.",
     &runLinkInfo},
    {"region", "NAME...", "print the region label and country codes found in node names",
     "Prints one line per NAME (\"-\" reads names from standard input, one per line): the\n"
     "region label the client shows, a tab, and the country codes joined by \",\" (empty\n"
     "when the name names no country; the label is then a keyword guess or \"全球\").",
     &runRegion},
    {"endpoint", "LINK", "print the server host and port of a share link or URL",
     "LINK as for link-config (any URL with a host works too). Prints the host, a tab and\n"
     "the port. Exits 1 when the link names no host and port.",
     &runEndpoint},
    {"latency", "HOST PORT [--timeout-ms N]", "measure the TCP connect time to a server",
     "Opens a TCP connection to HOST:PORT (no proxy, nothing is sent) and closes it at once.\n"
     "Prints the connect time in whole milliseconds (0 for a very near server). Exits 1 when\n"
     "the name does not resolve, the connection fails or N ms pass first (default 5000).",
     &runLatency},
    {"display-nodes", "[SUBSCRIPTION.json NODES.json]",
     "print the display nodes built from a subscription and a node list",
     "Without files: the signed-in user's nodes as the servers screen lists them (the\n"
     "subscription and up to 200 nodes from the backend, --bff as for login).\n"
     "SUBSCRIPTION.json holds the backend's subscription answer and NODES.json its node-list\n"
     "answer, each with or without the {success,data} envelope; the node list may be\n"
     "{items,total} or a bare list. Remote feeds among the links are downloaded and expanded\n"
     "as the client does. Prints one line of JSON: [{\"id\",\"name\",\"region\",\"tags\",\n"
     "\"status\",\"shareLink\",\"pingHost\",\"pingPort\"}, ...]. The share links carry\n"
     "credentials: keep the output private.",
     &runDisplayNodes},
    {"plan", "NODE_ID", "print the connect plan the client would use for a display node",
     "Loads the display nodes as `display-nodes` does without files, then runs the connect\n"
     "gate for NODE_ID (session, membership, nodes and subscription; while the backend is\n"
     "still handing out links it waits up to 90 s). Prints one line of JSON:\n"
     "{\"nodeId\",\"nodeName\",\"region\",\"host\",\"port\"}: the node connected and the\n"
     "server of its link (the link itself holds credentials and is never printed). Progress\n"
     "goes to standard error; when the gate refuses, its message does and the exit code is 1.",
     &runPlan},
    {"line-test", "[--region R] [--grade G] [--congestion C] [--probes N]",
     "test the line quality of the signed-in user's nodes, five at a time",
     "Loads the nodes as the line-selection screen does (--bff as for login), probes each node\n"
     "N times (default 100, at most 100) with TCP connects of at most 4 s, 30 ms apart, five\n"
     "nodes at a time, and prints the results, best first, as one line of JSON: a list of\n"
     "{\"nodeId\",\"attempts\",\"successCount\",\"lostCount\",\"lossPercent\",\"avgMs\",\"minMs\",\n"
     "\"maxMs\",\"jitterMs\",\"stdDevMs\",\"spreadMs\",\"grade\",\"congestion\",\"testing\",\n"
     "\"completed\",\"error\"}. --region picks the nodes tested (\"其他\": outside 香港, 日本,\n"
     "新加坡, 美国, 韩国, 台湾); --grade (excellent|good|average|notRecommended) and\n"
     "--congestion (normal|medium|congested|notRecommended) pick the results printed.\n"
     "Progress goes to standard error: a bar on a terminal, else one line per finished node.\n"
     "Ctrl+C stops the run and still prints what was measured (unfinished: \"已停止测试\").",
     &runLineTest},
    {"line-summary", "ATTEMPTS SAMPLES [--node-id ID] [--error TEXT]",
     "grade comma-separated latency samples as the line test does",
     "SAMPLES is a comma-separated list of milliseconds (\"\" for none) from ATTEMPTS probes.\n"
     "Prints the result as one line of JSON, fields as for line-test.",
     &runLineSummary},
    {"rules-parse", "FILE|-", "parse a Shadowrocket rule list into the client's rules",
     "Reads FILE (or standard input for \"-\") and prints the usable rules as one line of\n"
     "JSON: [{\"type\",\"pattern\",\"action\"[,\"noResolve\"]}, ...]. Lines of other types,\n"
     "comments and section headers are skipped. Rule lines whose value the proxy core would\n"
     "refuse (an IP-CIDR that is no address, a URL-REGEX it cannot compile, an odd geo name)\n"
     "are skipped too; their number goes to standard error.",
     &runRulesParse},
    {"shape", "LINK [OPTIONS]", "print the configuration the tunnel host receives for a link",
     "LINK as for link-config. Prints compact JSON, exactly as handed to the tunnel host.\n"
     "Options (defaults are the client's own defaults, not the stored settings):\n"
     "  --proxy-mode global|smart   routing mode (default smart)\n"
     "  --dns-mode system|custom    DNS choice (default system)\n"
     "  --custom-dns TEXT           comma-separated DNS servers, used with --dns-mode custom\n"
     "  --custom-rules FILE         JSON array of {id,pattern,action,enabled} as stored by the\n"
     "                              client (cleaned the same way)\n"
     "  --strategy-rules FILE       a strategy's rules: a JSON array of rules or a Shadowrocket\n"
     "                              rule list",
     &runShape},
#ifndef Q_OS_WIN
    {"tunnel", "LINK [OPTIONS] [--kill-switch]",
     "run the tunnel for a link in the foreground until interrupted",
     "Shapes LINK with the client's stored settings (each option of `shape` overrides its\n"
     "setting for this run), starts the proxy core, sets the desktop proxy and, with\n"
     "--kill-switch (or the stored setting), blocks all traffic but the tunnel (needs root).\n"
     "Prints each status report as a line of JSON. Ctrl+C, SIGTERM, SIGQUIT or closing the\n"
     "terminal (SIGHUP) stops the tunnel and restores the proxy. Leftovers of a run that was\n"
     "killed are repaired first; a tunnel another client or corvanectl has up is left alone.\n"
     "Exits 1 when the tunnel cannot start or goes down by itself.",
     &runTunnel},
    {"connect", "NODE_ID [OPTIONS] [--check-host HOST[:PORT]] [--check-ca FILE]",
     "connect a display node as a tap in the client does, in the foreground",
     "The whole road of a tap on a node, on the signed-in session (--bff as for login): the\n"
     "display nodes, the connect gate and resolver, the connection service with its three\n"
     "attempts, watchdog and fallback order (the other nodes, same region first), then the\n"
     "12 s health monitor with automatic recovery and fallback. The options of `tunnel`\n"
     "override the stored settings for this run.\n"
     "Prints every change of the connection as one line of JSON\n"
     "{\"state\",\"node\",\"notice\",\"error\"} (the node's name, never its link); the\n"
     "\"[AutoRecover]\" and \"[Reconnect]\" lines go to standard error, credentials removed.\n"
     "--check-host sends every outside check (IP information, CDN trace, connectivity tests)\n"
     "to HOST[:PORT] instead, paths and schemes unchanged; --check-ca adds the PEM\n"
     "certificate(s) in FILE as trusted server certificates for those checks only.\n"
     "Ctrl+C or SIGTERM (also SIGQUIT, SIGHUP) disconnects as the user would: the tunnel\n"
     "stops and the desktop proxy is restored; the exit code is then 0. Exits 1 when the\n"
     "connect fails or the connection ends for good (recovery and fallback gave up).",
     &runConnect},
#endif
    {"login", "EMAIL [--unbind DEVICE_ID]", "sign in and keep the session as the client does",
     "The password is the first line of standard input, or is asked for without echo on a\n"
     "terminal; it is never taken from the arguments. Signs in as the client's sign-in screen\n"
     "does: the account is remembered, the node caches of the previous account are dropped and\n"
     "read again, and this device is bound. Prints one line of JSON:\n"
     "{\"email\",\"userId\",\"deviceBound\",\"accessTokenExpiresAt\",\"refreshTokenExpiresAt\"}.\n"
     "The session and the saved account go to the client's encrypted store. A refusal prints\n"
     "the backend's message on standard error and exits 1; when the account's device limit is\n"
     "reached (at sign-in, or when this device is bound afterwards, the session then being\n"
     "kept) it exits 3 and prints {\"deviceLimit\",\"deviceCount\",\"devices\":[{\"id\",\n"
     "\"deviceName\",\"deviceType\",\"lastActiveAt\"}, ...]}.\n"
     "--unbind DEVICE_ID first unbinds that device (an id from that list) with the e-mail and\n"
     "password, then signs in; a refused unbind prints its message and exits 1.",
     &runLogin},
    {"session", "", "restore the stored session as the client does at start",
     "Refreshes the session when it is due. Prints the same JSON as login and exits 0, or\n"
     "prints {\"signedIn\":false} and exits 1.",
     &runSession},
    {"logout", "", "end the stored session here and at the backend",
     "Also empties the client's caches of backend answers; the saved accounts stay.",
     &runLogout},
    {"register", "EMAIL", "create an account and sign in",
     "The password is read as for login; the account is remembered and this device bound as\n"
     "for login, and the output and exit codes are those of login.", &runRegister},
    {"reset-password", "EMAIL --send-code|--code CODE", "reset a forgotten password",
     "--send-code asks the backend to mail a verification code. --code CODE sets the new\n"
     "password, read from standard input as for login. Prints {\"message\"}.",
     &runResetPassword},
    {"accounts", "", "list the saved accounts' e-mails, most recent first",
     "Prints a JSON array of e-mail addresses; passwords are never shown.", &runAccounts},
    {"me", "[--verify]", "the signed-in account and membership",
     "Read as the client reads it (cached for 30 s, --verify asks the backend). Prints the\n"
     "record as one line of JSON; a failure prints its message and exits 1.", &runMe},
    {"nodes", "[--limit N]", "the backend's node list (N per page, default 200)", "", &runNodes},
    {"subscription", "", "the subscription links", "", &runSubscription},
    {"plans", "", "the purchasable plans", "", &runPlans},
    {"devices", "", "the devices bound to the account", "", &runDevices},
    {"bootstrap", "", "the session bootstrap (account, membership, nodes, links)", "",
     &runBootstrap},
    {"brand", "", "the brand configuration", "", &runBrand},
    {"events", "[--watch SECONDS]", "the events the backend queued for this device",
     "Fetches the events once, or with --watch polls them as the client does while a payment\n"
     "is open (every 5 s, until the first event or SECONDS pass). Prints each subscription\n"
     "success as a line of JSON {\"sessionId\",\"planName\"} and acknowledges its push id as\n"
     "the client does. Failures are silent, as in the client; exits 1 only when signed out.",
     &runEvents},
    {"order", "PLAN_ID --method METHOD [--scene purchase|renew]",
     "create a payment order and print its payment session",
     "METHOD is one of the plan's payment methods (usdt_trc20, alipay, wechat); the scene is\n"
     "purchase unless given. Prints the payment session as one line of JSON.", &runOrder},
    {"unbind-device", "DEVICE_ID", "remove a device from the signed-in account",
     "Prints {\"success\":true,\"data\":true,\"message\":null}; a refusal prints its message and\n"
     "exits 1.", &runUnbindDevice},
    {"change-password", "", "change the signed-in account's password",
     "The current and the new password are the first two lines of standard input (asked for\n"
     "without echo on a terminal); they are never taken from the arguments. Output as for\n"
     "unbind-device.", &runChangePassword},
    {"feedback", "[--email E] [--type T]", "send feedback (the text from standard input)",
     "The whole of standard input (at most 64 KiB) is the text; E is the contact e-mail.\n"
     "Output as for unbind-device.", &runFeedback},
};

// The match is exact and case-sensitive. It serves both the first argument and, through
// std::any_of, the arguments after a command name.
bool isHelpFlag(const QString& arg) {
  return arg == u"--help" || arg == u"-h";
}

// Returns nullptr when no row has exactly this name, so callers must test the result. A non-null
// pointer refers into the constant table and stays valid for the whole run.
const Command* findCommand(const QString& name) {
  const auto it = std::find_if(std::begin(kCommands), std::end(kCommands),
                               [&](const Command& c) { return name == QLatin1String(c.name); });
  // std::find_if yields an iterator; &* turns it into a plain pointer to the row, which must not
  // be done for the end position.
  return it == std::end(kCommands) ? nullptr : &*it;
}

}  // namespace

// The span is a view of the constant table, not a copy, so it costs nothing to pass on and does
// not expire.
std::span<const Command> commands() {
  return kCommands;
}

// The stream is a parameter because the same text goes to standard output when help was asked for
// and to standard error when the command is missing.
void printUsage(QTextStream& stream) {
  stream << "Usage: corvanectl <command> [arguments]\n"
            "       corvanectl <command> --help\n\n"
            "Commands:\n";
  // Two passes over the table are needed: the column width depends on the longest row, and must be
  // known before the first row is written.
  int width = 0;
  for (const Command& c : kCommands) {
    // The 1 is the space that the "%1 %2" below puts between name and synopsis. For login that is
    // 5 + 1 + 26 = 32 characters. A row with an empty synopsis still counts the space, as logout
    // does with 6 + 1 + 0 = 7, and so matches the text built for it.
    width = std::max(width, int(qstrlen(c.name) + 1 + qstrlen(c.synopsis)));
  }
  for (const Command& c : kCommands) {
    // Both values go into one arg() call, which fills the two places at once. With chained calls,
    // a percent sign and digit inside the name would be taken for another place to fill.
    const QString head =
        QStringLiteral("%1 %2").arg(QLatin1String(c.name), QLatin1String(c.synopsis));
    // The extra 2 keeps a gap between the longest row and its summary. If 32 were the greatest
    // width, each head would be padded to 34 characters and the summaries would start after 36,
    // counting the two-space indent.
    stream << "  " << head.leftJustified(width + 2) << c.summary << '\n';
  }
  // "help" has no row in the table because runCommandLine handles it itself, so its line is
  // written by hand. It takes no part in the width calculation; at 14 characters it is shorter
  // than the longest rows and lines up with them. The global options and exit codes below are also
  // plain text, to be kept in step with the parsing loop and the ExitCode enum.
  stream << "  " << QStringLiteral("help [COMMAND]").leftJustified(width + 2)
         << "show this text or a command's help\n"
         << "\nGlobal options (before the command):\n"
            "  --bff URLS   the backend base URLs for this run, comma-separated, in order\n"
            "               (http:// only for local backends); skips the runtime-configuration\n"
            "               refresh\n"
         << "\nExit status: 0 success, 1 failure (refused or unreachable), 2 bad arguments or\n"
            "input, 3 device limit reached.\n";
}

void printCommandHelp(const Command& command, QTextStream& stream) {
  stream << "Usage: corvanectl " << command.name << ' ' << command.synopsis << "\n\n"
         << command.summary << '\n';
  // Rows such as nodes and plans have empty details; without this test their help would end in two
  // stray blank lines.
  if (qstrlen(command.details) > 0) stream << '\n' << command.details << '\n';
}

// Returning the code lets a caller report and leave in one statement, as in "return fail(...)".
// The message is written exactly as given, so keeping credentials out of it is up to the caller.
// Callers that return something other than an exit code ignore the result and signal the failure
// in their own way.
int fail(CommandIo& io, const char* command, const QString& message, int code) {
  io.err << "corvanectl " << command << ": " << message << '\n';
  return code;
}

// Asks about the descriptor behind the C stream, so the answer is false once that stream is
// redirected to a file or a pipe. The platform call returns an int, and any non-zero value becomes
// true.
bool isTerminal(std::FILE* stream) {
#ifdef Q_OS_WIN
  return _isatty(_fileno(stream));
#else
  return ::isatty(fileno(stream));
#endif
}

int runCommandLine(const QStringList& allArgs, CommandIo& io) {
  // A working copy, since the loop below removes the global options from the front until the
  // command name comes first.
  QStringList args = allArgs;
  // Global options count only before the command: the loop ends at the first argument that is not
  // a --bff form, and a later --bff is handed to the command like any other argument. When the
  // option is repeated, each list must parse and the last one replaces those before it.
  while (!args.isEmpty() && (args.first() == u"--bff" || args.first().startsWith(u"--bff="))) {
    QString value;
    if (args.first() == u"--bff") {
      // The size is checked before at(1), which must not be called past the end. Whatever follows
      // a bare --bff is taken as its value, even if it looks like a command name.
      if (args.size() < 2) {
        io.err << "corvanectl: --bff needs a comma-separated list of URLs\n";
        return kExitUsage;
      }
      value = args.at(1);
      args = args.mid(2);
    } else {
      value = args.first().mid(6);
      args = args.mid(1);
    }
    QString problem;
    const std::optional<QStringList> urls = parseBffUrlList(value, &problem);
    if (!urls) {
      io.err << "corvanectl: --bff: " << problem << '\n';
      return kExitUsage;
    }
    // Stored only after the list has parsed. The command sees it through the same CommandIo;
    // without --bff the optional stays as the caller set it.
    io.global.bffUrls = urls;
  }
  // A missing command is a usage error, so the text goes to standard error with exit code 2. An
  // explicit request for help prints the same text on standard output and exits 0.
  if (args.isEmpty()) {
    printUsage(io.err);
    return kExitUsage;
  }
  // This is a reference into args, which therefore must not be modified from here on; the
  // command's own arguments are taken as a new list further down.
  const QString& name = args.first();
  if (isHelpFlag(name) || name == u"help") {
    // Only the word "help" looks at a following command name. "--help" and "-h" in first place
    // print the general usage whatever comes after them.
    if (name == u"help" && args.size() > 1) {
      if (const Command* c = findCommand(args.at(1))) {
        printCommandHelp(*c, io.out);
        return kExitOk;
      }
      io.err << "corvanectl: unknown command \"" << args.at(1) << "\"\n";
      return kExitUsage;
    }
    printUsage(io.out);
    return kExitOk;
  }
  const Command* command = findCommand(name);
  if (!command) {
    // Only echo names that look like one: a mistyped call may have put a link first.
    const bool showable = name.size() <= 32 && !name.contains(u':') && !name.contains(u'@');
    io.err << "corvanectl: unknown command";
    if (showable) io.err << " \"" << name << '"';
    io.err << " (see corvanectl --help)\n";
    return kExitUsage;
  }
  const QStringList rest = args.mid(1);
  // A help flag anywhere after the command wins, even where an option's value would stand, so
  // "login EMAIL --help" prints the help and does not start a sign-in. Run functions can rely on
  // never being given "--help" or "-h".
  if (std::any_of(rest.begin(), rest.end(), isHelpFlag)) {
    printCommandHelp(*command, io.out);
    return kExitOk;
  }
  // The run function gets the arguments without its own name, and its result is returned unchanged
  // as the exit code.
  return command->run(rest, io);
}

}  // namespace corvane::ctl
