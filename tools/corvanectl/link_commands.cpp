/*
 * Reads one share link from the arguments or standard input, parses it and prints either its full
 * configuration or a short JSON description. Both commands go through withParsedLink, which turns
 * a missing link into kExitUsage and a parser error into a message. That message passes through
 * describeLinkError first, so pasted text that is no link is not echoed back.
 */
#include "link_commands.h"

#include <QRegularExpression>

#include <memory>
#include <optional>

#include "core/v2ray_url/v2ray_url.h"

namespace corvane::ctl {

// The single LINK argument, read from standard input for "-".
std::optional<QString> readLinkArgument(const QStringList& args, const char* command,
                                        CommandIo& io) {
  if (args.isEmpty()) {
    fail(io, command,
         QStringLiteral("missing LINK argument (see corvanectl %1 --help)")
             .arg(QLatin1String(command)));
    return std::nullopt;
  }
  if (args.size() > 1) {
    fail(io, command, QStringLiteral("expected exactly one LINK argument"));
    return std::nullopt;
  }
  // Standard input is read to its end; the trim then drops the newline that a pipe usually adds.
  QString link = args.first() == u"-" ? io.in.readAll() : args.first();
  link = link.trimmed();
  if (link.isEmpty()) {
    fail(io, command, QStringLiteral("the link is empty"));
    return std::nullopt;
  }
  return link;
}

// The parser's message names the scheme of an unsupported link; a text without "://" counts
// as all scheme, so anything that does not look like a scheme name is left out.
QString describeLinkError(const ArgumentError& error, const QString& link) {
  static const QString kUnsupported = QStringLiteral("不支持的链接格式: ");
  static const QRegularExpression kSchemeName(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]{0,15}$"));
  const QString message = error.message();
  const qsizetype sep = link.indexOf(QStringLiteral("://"));
  const bool schemeShowable = sep >= 0 && kSchemeName.match(link.left(sep)).hasMatch();
  if (message.startsWith(kUnsupported) && !schemeShowable) {
    return QStringLiteral("不支持的链接格式 (not a vmess://, vless:// or trojan:// link)");
  }
  return message;
}

namespace {

// print runs inside the try block, so an ArgumentError thrown by a getter is reported just like
// one from the parser.
template <typename Print>
int withParsedLink(const QStringList& args, const char* command, CommandIo& io, Print print) {
  const auto link = readLinkArgument(args, command, io);
  if (!link) return kExitUsage;
  try {
    const std::unique_ptr<V2RayURL> parsed = parseV2RayFromURL(*link);
    print(*parsed);
    return kExitOk;
  } catch (const ArgumentError& e) {
    return fail(io, command, describeLinkError(e, *link));
  }
}

}  // namespace

int runLinkConfig(const QStringList& args, CommandIo& io) {
  return withParsedLink(args, "link-config", io, [&io](const V2RayURL& url) {
    io.out << url.getFullConfiguration() << '\n';
  });
}

int runLinkInfo(const QStringList& args, CommandIo& io) {
  return withParsedLink(args, "link-info", io, [&io](const V2RayURL& url) {
    // The object is completed before anything is written, so a getter that throws leaves no
    // partial output.
    nlohmann::ordered_json info = nlohmann::ordered_json::object();
    info["remark"] = url.remark().toStdString();  // may throw for a badly encoded name
    info["address"] = url.address().toStdString();
    info["port"] = url.port();
    io.out << QString::fromStdString(
                  info.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace))
           << '\n';
  });
}

}  // namespace corvane::ctl
