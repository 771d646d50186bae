#pragma once

#include <QString>
#include <QStringList>

#include <deque>

#include <nlohmann/json.hpp>

namespace corvane {

// The last lines the proxy core printed, cleaned for a diagnostic message. The core quotes
// parts of its configuration in its errors (an invalid user id, for one), so every credential
// the configuration holds is blanked, and so are uuids and "id"/"password" style values in
// general. The configuration text itself is never kept.
class CoreOutputTail {
 public:
  static constexpr int kMaxLines = 40;
  static constexpr int kMaxLineLength = 300;

  // Collects the credentials of `config` (user ids, passwords, keys) to blank in the output.
  void setSecretsFrom(const nlohmann::ordered_json& config);
  // Takes raw output; complete lines are cleaned and kept, a partial line waits for its end.
  void append(const QByteArray& output);
  // Ends a partial last line (when the core has exited).
  void flush();
  void clear();

  // Kept lines, oldest first, already cleaned.
  QStringList lines() const;
  // A short excerpt for a status message: the last lines that report a failure, else the last
  // lines; at most `maxLines`, joined with " | ".
  QString summary(int maxLines = 3) const;

  QString sanitize(const QString& line) const;

 private:
  void addLine(const QByteArray& raw);

  QStringList secrets_;  // longest first
  std::deque<QString> lines_;
  QByteArray partial_;
};

}  // namespace corvane
