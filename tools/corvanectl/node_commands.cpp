/*
 * Answers three questions about a node without a signed-in session: which region its name
 * suggests, which host and port its link names, and how long a TCP connection to it takes. Results
 * go to io.out, with tabs between the fields of a row, and errors go through fail.
 */
#include "node_commands.h"

#include <qcoro/qcorotask.h>

#include "core/time/system_clock.h"
#include "core/utils/node_display_region.h"
#include "core/utils/node_latency_io.h"
#include "core/utils/region_flag.h"
#include "link_commands.h"

namespace corvane::ctl {
namespace {

// A whole decimal number in [min, max], or none.
std::optional<int> parseNumber(const QString& text, int min, int max) {
  bool ok = false;
  // Parsed in 64 bits and compared before the cast, so a number too large for int is refused, not
  // cut down.
  const qlonglong value = text.toLongLong(&ok);
  if (!ok || value < min || value > max) return std::nullopt;
  return int(value);
}

}  // namespace

int runRegion(const QStringList& args, CommandIo& io) {
  if (args.isEmpty()) {
    return fail(io, "region", QStringLiteral("missing NAME (see corvanectl region --help)"));
  }
  QStringList names;
  for (const QString& arg : args) {
    if (arg == u"-") {
      names += io.in.readAll().split(u'\n');
      // Input "A\nB\n" splits into "A", "B" and an empty text after the last newline; only that
      // one is dropped. Blank lines in between stay and get a row each, so rows keep matching
      // input lines.
      if (!names.isEmpty() && names.last().isEmpty()) names.removeLast();
    } else {
      names.append(arg);
    }
  }
  for (const QString& name : names) {
    io.out << guessNodeDisplayRegion(name) << '\t' << resolveRegionCountryCodes(name).join(u',')
           << '\n';
  }
  return kExitOk;
}

int runEndpoint(const QStringList& args, CommandIo& io) {
  const auto link = readLinkArgument(args, "endpoint", io);
  if (!link) return kExitUsage;
  const auto endpoint = parseHostPortFromShareLink(*link);
  if (!endpoint) {
    // Unlike a missing link, which gives kExitUsage, a link that was read but has no endpoint
    // gives kExitFailure.
    return fail(io, "endpoint", QStringLiteral("the link names no server host and port"),
                kExitFailure);
  }
  io.out << endpoint->first << '\t' << endpoint->second << '\n';
  return kExitOk;
}

int runLatency(const QStringList& args, CommandIo& io) {
  constexpr const char* kCmd = "latency";
  QStringList positional;
  int timeoutMs = 5000;
  for (qsizetype i = 0; i < args.size(); ++i) {
    if (args[i] == u"--timeout-ms") {
      // A missing value and one out of range both end up as none and share one message.
      const auto value = i + 1 < args.size() ? parseNumber(args[i + 1], 1, 600000) : std::nullopt;
      if (!value) {
        return fail(io, kCmd, QStringLiteral("--timeout-ms needs a number from 1 to 600000"));
      }
      timeoutMs = *value;
      ++i;
    } else {
      positional.append(args[i]);
    }
  }
  if (positional.size() != 2) {
    return fail(io, kCmd, QStringLiteral("expected HOST PORT (see corvanectl latency --help)"));
  }
  const QString host = positional[0].trimmed();
  const auto port = parseNumber(positional[1], 1, 65535);
  if (host.isEmpty()) return fail(io, kCmd, QStringLiteral("HOST is empty"));
  if (!port) return fail(io, kCmd, QStringLiteral("PORT must be a number from 1 to 65535"));

  SystemClock clock;
  // waitFor spins an event loop until the measurement ends, so the QCoreApplication made in main
  // must exist; clock stays alive for the whole wait.
  const std::optional<int> ms =
      QCoro::waitFor(measureTcpLatencyMs(host, *port, std::chrono::milliseconds(timeoutMs), clock));
  if (!ms) {
    return fail(io, kCmd,
                QStringLiteral("no TCP connection to %1 port %2 within %3 ms")
                    .arg(host)
                    .arg(*port)
                    .arg(timeoutMs),
                kExitFailure);
  }
  io.out << *ms << '\n';
  return kExitOk;
}

}  // namespace corvane::ctl
