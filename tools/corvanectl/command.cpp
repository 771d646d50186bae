#include "command.h"

#include <algorithm>

#include "link_commands.h"
#include "shape_commands.h"
#ifndef Q_OS_WIN
#include "tunnel_command.h"
#endif

namespace corvane::ctl {
namespace {

constexpr Command kCommands[] = {
    {"link-config", "LINK", "print the proxy-core client configuration built from a share link",
     "LINK is a vmess://, vless:// or trojan:// share link, or \"-\" to read it from standard\n"
     "input (keeps the link's credentials out of the process list).\n"
     "The configuration is printed as indented JSON on standard output.",
     &runLinkConfig},
    {"link-info", "LINK", "print a share link's name, server address and port",
     "LINK as for link-config. Prints one line of JSON: {\"remark\",\"address\",\"port\"}.",
     &runLinkInfo},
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
     "Prints each status report as a line of JSON. Ctrl+C or SIGTERM stops the tunnel and\n"
     "restores the proxy. Exits 1 when the tunnel cannot start or goes down by itself.",
     &runTunnel},
#endif
};

bool isHelpFlag(const QString& arg) {
  return arg == u"--help" || arg == u"-h";
}

const Command* findCommand(const QString& name) {
  const auto it = std::find_if(std::begin(kCommands), std::end(kCommands),
                               [&](const Command& c) { return name == QLatin1String(c.name); });
  return it == std::end(kCommands) ? nullptr : &*it;
}

}  // namespace

std::span<const Command> commands() {
  return kCommands;
}

void printUsage(QTextStream& stream) {
  stream << "Usage: corvanectl <command> [arguments]\n"
            "       corvanectl <command> --help\n\n"
            "Commands:\n";
  int width = 0;
  for (const Command& c : kCommands) {
    width = std::max(width, int(qstrlen(c.name) + 1 + qstrlen(c.synopsis)));
  }
  for (const Command& c : kCommands) {
    const QString head =
        QStringLiteral("%1 %2").arg(QLatin1String(c.name), QLatin1String(c.synopsis));
    stream << "  " << head.leftJustified(width + 2) << c.summary << '\n';
  }
  stream << "  " << QStringLiteral("help [COMMAND]").leftJustified(width + 2)
         << "show this text or a command's help\n"
         << "\nExit status: 0 success, 1 failure, 2 bad arguments or input.\n";
}

void printCommandHelp(const Command& command, QTextStream& stream) {
  stream << "Usage: corvanectl " << command.name << ' ' << command.synopsis << "\n\n"
         << command.summary << '\n';
  if (qstrlen(command.details) > 0) stream << '\n' << command.details << '\n';
}

int runCommandLine(const QStringList& args, CommandIo& io) {
  if (args.isEmpty()) {
    printUsage(io.err);
    return kExitUsage;
  }
  const QString& name = args.first();
  if (isHelpFlag(name) || name == u"help") {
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
  if (std::any_of(rest.begin(), rest.end(), isHelpFlag)) {
    printCommandHelp(*command, io.out);
    return kExitOk;
  }
  return command->run(rest, io);
}

}  // namespace corvane::ctl
