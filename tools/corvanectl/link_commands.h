#pragma once

#include <optional>

#include "command.h"
#include "core/v2ray_url/v2ray_url.h"

namespace corvane::ctl {

int runLinkConfig(const QStringList& args, CommandIo& io);
int runLinkInfo(const QStringList& args, CommandIo& io);

// The single LINK argument (standard input for "-"), trimmed; none after printing the reason.
std::optional<QString> readLinkArgument(const QStringList& args, const char* command,
                                        CommandIo& io);
// The parser's message, without anything of the link that could be a credential.
QString describeLinkError(const ArgumentError& error, const QString& link);

}  // namespace corvane::ctl
