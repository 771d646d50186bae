#pragma once

#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QStringList>

#include <memory>
#include <optional>

namespace corvane {

class Clock;

inline constexpr char kSingleInstanceKey[] = "dezezidade";

// One client per user. The first process holds the key and listens on a local socket (the
// named pipe \\.\pipe\dezezidade on Windows, a user-only socket in the runtime directory on
// Linux); a later process sends its argument list there as a JSON array of strings and exits.
class SingleInstanceGuard : public QObject {
  Q_OBJECT
 public:
  // Messages longer than this are dropped unread: an argument list is a few hundred bytes.
  static constexpr qint64 kMaxMessageBytes = 64 * 1024;
  // A sender that neither finishes nor hangs up within this time is cut off.
  static constexpr qint64 kReadTimeoutMs = 5000;

  SingleInstanceGuard(Clock& clock, QString key = QString::fromLatin1(kSingleInstanceKey),
                      QObject* parent = nullptr);
  ~SingleInstanceGuard() override;

  // The platform name of the socket/pipe for `key`.
  static QString serverName(const QString& key);

  // True when this process now holds the key and listens; false when another process does.
  bool tryBecomePrimary();
  // Sends `args` to the holder; true when it was delivered.
  bool sendToPrimary(const QStringList& args, int timeoutMs = 3000);

  // Decodes one message: a JSON array of strings in UTF-8, else nothing.
  static std::optional<QStringList> decodeMessage(const QByteArray& bytes);
  static QByteArray encodeMessage(const QStringList& args);

 Q_SIGNALS:
  // The argument list of a later launch, delivered on the event loop.
  void messageReceived(const QStringList& args);

 private:
  void onNewConnection();

  Clock& clock_;
  QString key_;
  std::unique_ptr<QLockFile> lock_;
  QLocalServer server_;
};

}  // namespace corvane
