#pragma once

#include <QAbstractListModel>
#include <QString>

#include <vector>

namespace corvane {

class Clock;

// Whether an error text reads as a time-out or a network problem (any case).
bool isTimeoutOrWeakNetwork(const QString& message);

// The top toasts on screen. Each call shows its own entry for 2500 ms of the project clock;
// toasts are neither queued nor merged. The window draws the entries (and slides each in).
class TopNotices : public QAbstractListModel {
  Q_OBJECT
  Q_PROPERTY(int count READ count NOTIFY countChanged)
 public:
  static constexpr qint64 kShowMs = 2500;
  static constexpr int kSlideInMs = 250;
  static inline const QString kWeakNetworkMessage =
      QStringLiteral("网络较弱或请求超时，请检查网络后重试");
  // The weak-network toast's background (a colour as QML reads it).
  static inline const QString kWeakNetworkColor = QStringLiteral("#E67E22");

  enum Role { MessageRole = Qt::UserRole + 1, BackgroundRole, IdRole };

  explicit TopNotices(Clock& clock, QObject* parent = nullptr);

  // `backgroundColor` is a colour text ("#RRGGBB"); empty: the page background at 95 % opacity.
  Q_INVOKABLE void showTopSnackBar(const QString& message, const QString& backgroundColor = {});
  // The orange toast for slow or failed networking; an empty text gives the standard one.
  Q_INVOKABLE void showWeakNetworkSnackBar(const QString& customMessage = {});
  Q_INVOKABLE static bool isTimeoutOrWeakNetwork(const QString& message) {
    return corvane::isTimeoutOrWeakNetwork(message);
  }

  int count() const { return static_cast<int>(entries_.size()); }
  QString messageAt(int row) const { return entries_.at(row).message; }

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

 Q_SIGNALS:
  void countChanged();

 private:
  struct Entry {
    quint64 id;
    QString message;
    QString background;
  };
  void remove(quint64 id);

  Clock& clock_;
  quint64 nextId_ = 1;
  std::vector<Entry> entries_;
};

}  // namespace corvane
