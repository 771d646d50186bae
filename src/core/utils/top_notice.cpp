/*
 * Keeps the list of visible toasts as a Qt list model, newest in row 0, and sorts error texts by
 * keyword. Showing a toast inserts an entry and starts a timer on the clock that later removes
 * that same entry by its id.
 */
#include "core/utils/top_notice.h"

#include "core/time/clock.h"

namespace corvane {

bool isTimeoutOrWeakNetwork(const QString& message) {
  if (message.isEmpty()) return false;
  const QString lower = message.toLower();
  // One matching word anywhere in the text is enough. The text is lowered first, so the English
  // words here must stay in lower case.
  for (const char* word : {"超时", "timeout", "网络", "connection", "连接"}) {
    if (lower.contains(QString::fromUtf8(word))) return true;
  }
  return false;
}

TopNotices::TopNotices(Clock& clock, QObject* parent) : QAbstractListModel(parent), clock_(clock) {}

void TopNotices::showTopSnackBar(const QString& message, const QString& backgroundColor) {
  const quint64 id = nextId_++;
  // Newest on top.
  beginInsertRows({}, 0, 0);
  entries_.insert(entries_.begin(), Entry{id, message, backgroundColor});
  endInsertRows();
  Q_EMIT countChanged();
  // The timer keeps the id, not the row, because rows shift: a toast shown in row 0 sits in row 1
  // once another arrives.
  clock_.singleShot(kShowMs, this, [this, id] { remove(id); });
}

void TopNotices::showWeakNetworkSnackBar(const QString& customMessage) {
  showTopSnackBar(customMessage.isEmpty() ? kWeakNetworkMessage : customMessage,
                  kWeakNetworkColor);
}

// An id that is no longer listed changes nothing and emits no signal.
void TopNotices::remove(quint64 id) {
  for (size_t i = 0; i < entries_.size(); ++i) {
    if (entries_[i].id != id) continue;
    beginRemoveRows({}, static_cast<int>(i), static_cast<int>(i));
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(i));
    endRemoveRows();
    Q_EMIT countChanged();
    return;
  }
}

int TopNotices::rowCount(const QModelIndex& parent) const {
  // The list is flat, so a valid parent, meaning a row, has no children.
  return parent.isValid() ? 0 : count();
}

QVariant TopNotices::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= count()) return {};
  const Entry& e = entries_[static_cast<size_t>(index.row())];
  switch (role) {
    case MessageRole: return e.message;
    case BackgroundRole: return e.background;
    case IdRole: return e.id;
    default: return {};
  }
}

QHash<int, QByteArray> TopNotices::roleNames() const {
  return {{MessageRole, "message"}, {BackgroundRole, "background"}, {IdRole, "toastId"}};
}

}  // namespace corvane
