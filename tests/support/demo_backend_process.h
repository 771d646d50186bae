#pragma once

// The demo backend program, started for one test with its own state directory.

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <optional>

#include <nlohmann/json.hpp>

#include "core/api/bounded_json.h"
#include "process_lines.h"
#include "temp_env.h"

namespace corvane::test {

class DemoBackendProcess {
 public:
  static QString programPath() { return QStringLiteral(CORVANE_BIN_DIR "/corvane-demo-backend"); }

  explicit DemoBackendProcess(QString stateDir) : stateDir_(std::move(stateDir)) {}
  ~DemoBackendProcess() { stop(); }

  // Starts the program and waits for its ready line; false when it ends or stays silent.
  bool start(const QStringList& extra = {}, int timeoutMs = 30000) {
    process_.start(programPath(), QStringList{QStringLiteral("--state-dir"), stateDir_} + extra);
    if (!process_.waitForStarted(10000)) return false;
    const QByteArray line = nextLine(process_, timeoutMs);
    const std::optional<nlohmann::ordered_json> ready = parseBoundedJson(line.trimmed());
    if (!ready || !ready->is_object()) return false;
    url_ = QString::fromStdString(ready->value("url", std::string()));
    email_ = QString::fromStdString(ready->value("email", std::string()));
    const auto password = ready->find("password");
    if (password != ready->end() && password->is_string()) {
      password_ = QString::fromStdString(password->get<std::string>());
    }
    return !url_.isEmpty();
  }

  // SIGTERM, then the exit code (-1 when it crashed or did not end within 15 s).
  int stop() {
    if (process_.state() == QProcess::NotRunning) return exitCode_;
    process_.terminate();
    if (!process_.waitForFinished(15000)) {
      process_.kill();
      process_.waitForFinished(5000);
      exitCode_ = -1;
    } else {
      exitCode_ = process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
    }
    return exitCode_;
  }

  // What it wrote to stderr so far.
  QString log() {
    log_ += QString::fromUtf8(process_.readAllStandardError());
    return log_;
  }
  bool waitForLog(const QString& needle, int timeoutMs = 20000) {
    return spinUntil([&] { return log().contains(needle); }, timeoutMs);
  }

  QString url() const { return url_; }
  QString email() const { return email_; }
  std::optional<QString> password() const { return password_; }
  QString stateDir() const { return stateDir_; }

 private:
  QString stateDir_;
  QProcess process_;
  QString url_;
  QString email_;
  std::optional<QString> password_;
  QString log_;
  int exitCode_ = -1;
};

}  // namespace corvane::test
