#pragma once

#include <cstdio>

#include <QString>
#include <QStringList>
#include <QTextStream>

#include <optional>
#include <span>

namespace corvane::ctl {

enum ExitCode : int {
  kExitOk = 0,
  kExitFailure = 1,      // the operation ran and failed: refused by the backend, unreachable
  kExitUsage = 2,        // bad arguments or unusable input
  kExitDeviceLimit = 3,  // sign-in refused: the account's device limit is reached
};

// Options given before the command, for every command that talks to the backend.
struct GlobalOptions {
  // --bff URLS: the backend base URLs for this run, in order (none: the configured ones).
  std::optional<QStringList> bffUrls;
};

struct CommandIo {
  QTextStream& out;
  QTextStream& err;
  QTextStream& in;
  GlobalOptions global = {};
};

// One subcommand. To add one, write its run function and add a row to the table in command.cpp.
struct Command {
  const char* name;      // "link-config"
  const char* synopsis;  // arguments after the name: "LINK"
  const char* summary;   // one line for the overview
  const char* details;   // further paragraphs for "<name> --help", may be empty
  // `args` holds the arguments after the subcommand name; "--help" never reaches it.
  int (*run)(const QStringList& args, CommandIo& io);
};

std::span<const Command> commands();

// Full usage of the tool / of one command.
void printUsage(QTextStream& stream);
void printCommandHelp(const Command& command, QTextStream& stream);

// Prints "corvanectl COMMAND: MESSAGE" on standard error and returns `code`. Messages never
// repeat a share link: it carries the node's user id or password.
int fail(CommandIo& io, const char* command, const QString& message, int code = kExitUsage);
// Whether `stream` is a terminal (prompts without echo, progress bars).
bool isTerminal(std::FILE* stream);

// Dispatches `args` (without the program name). Returns the process exit code.
int runCommandLine(const QStringList& args, CommandIo& io);

}  // namespace corvane::ctl
