/*
 * Holds the server rows in a vector, beside a hash from node id to row number that must change
 * whenever rows move. A reset copies the visible nodes, asks the presenter for each row's view,
 * sorts by region, latency key and name, and fills the hash. Later refreshes ask the presenter
 * again, compare the new view with the stored one and signal only rows that differ; a row changes
 * place only when its latency key changed. Views read the result through roles, which dataAt()
 * maps to stored fields or derives on the spot.
 */
#include "features/servers/server_list_model.h"

#include <algorithm>

#include "core/utils/region_flag.h"

namespace corvane {

namespace {

// Missing, zero and negative latencies share one key, so such rows sort behind measured ones: 80
// gives 80, 0 gives 999999.
int sortKey(const std::optional<int>& ms) {
  return ms && *ms > 0 ? *ms : ServerListModel::kUnmeasuredSortKey;
}

}  // namespace

ServerListModel::ServerListModel(QObject* parent) : QAbstractListModel(parent) {}

// Rows equal in region, key and name are not before each other, as std::stable_sort requires; they
// keep their incoming order.
bool ServerListModel::before(const Row& a, const Row& b) {
  if (a.node.region != b.node.region) return a.node.region < b.node.region;
  const int ka = sortKey(a.view.latencyMs);
  const int kb = sortKey(b.view.latencyMs);
  if (ka != kb) return ka < kb;
  return a.node.name < b.node.name;
}

// Both ends are inclusive and clamped, so the call with (0, -1) for an empty list does nothing.
void ServerListModel::reindex(int from, int to) {
  for (int i = std::max(from, 0); i <= to && i < count(); ++i) index_.insert(rows_[i].node.id, i);
}

void ServerListModel::reset(const std::vector<Node>& visible, const Presenter& present) {
  const int before = count();
  beginResetModel();
  rows_.clear();
  rows_.reserve(visible.size());
  for (const Node& node : visible) {
    Row row{node, primaryRegionCountryCode(node.region).value_or(QString()).toLower(),
            present(node)};
    rows_.push_back(std::move(row));
  }
  // The qualified name is needed because the local int hides the member function.
  std::stable_sort(rows_.begin(), rows_.end(), &ServerListModel::before);
  index_.clear();
  index_.reserve(count());
  reindex(0, count() - 1);
  endResetModel();
  if (before != count()) Q_EMIT countChanged();
}

int ServerListModel::rowOf(const QString& nodeId) const {
  return index_.value(nodeId, -1);
}

// Walks up past rows that sort after this one, and tries down only if it did not move up. With
// keys 40, 70, 50 in one region, row 2 passes 70, stops at 40 and lands at 1.
int ServerListModel::reposition(int row) {
  int target = row;
  while (target > 0 && before(rows_[row], rows_[target - 1])) --target;
  if (target == row) {
    while (target + 1 < count() && before(rows_[target + 1], rows_[row])) ++target;
  }
  if (target == row) return row;
  // Qt's move takes the destination as the index before which the row lands, in the old list.
  const int destination = target > row ? target + 1 : target;
  // Qt refuses a move onto the row itself, which the early return rules out. Moving row 0 to
  // target 2 passes destination 3.
  beginMoveRows({}, row, row, {}, destination);
  Row moved = std::move(rows_[row]);
  rows_.erase(rows_.begin() + row);
  rows_.insert(rows_.begin() + target, std::move(moved));
  endMoveRows();
  // Rows outside this span kept their numbers.
  reindex(std::min(row, target), std::max(row, target));
  return target;
}

void ServerListModel::refreshNode(const QString& nodeId, const Presenter& present) {
  int row = rowOf(nodeId);
  if (row < 0) return;
  RowView view = present(rows_[row].node);
  if (view == rows_[row].view) return;
  // Compared before the old view is replaced below.
  const bool moves = sortKey(view.latencyMs) != sortKey(rows_[row].view.latencyMs);
  rows_[row].view = std::move(view);
  if (moves) row = reposition(row);
  const QModelIndex at = index(row);
  Q_EMIT dataChanged(at, at);
}

void ServerListModel::refreshAll(const Presenter& present) {
  // Views first, then the moves of the rows whose latency changed, then one signal per run of
  // changed rows.
  std::vector<QString> changed;
  // Ids, not row numbers, because each move shifts other rows.
  std::vector<QString> moving;
  for (Row& row : rows_) {
    RowView view = present(row.node);
    if (view == row.view) continue;
    if (sortKey(view.latencyMs) != sortKey(row.view.latencyMs)) moving.push_back(row.node.id);
    row.view = std::move(view);
    changed.push_back(row.node.id);
  }
  for (const QString& id : moving) reposition(rowOf(id));
  std::vector<int> rows;
  rows.reserve(changed.size());
  for (const QString& id : changed) rows.push_back(rowOf(id));
  std::sort(rows.begin(), rows.end());
  // Rows 2, 3, 4 and 7 give two signals, 2 to 4 and 7 alone.
  for (size_t i = 0; i < rows.size();) {
    size_t j = i;
    while (j + 1 < rows.size() && rows[j + 1] == rows[j] + 1) ++j;
    Q_EMIT dataChanged(index(rows[i]), index(rows[j]));
    i = j + 1;
  }
}

QStringList ServerListModel::tagChips(const Node& node) {
  if (!node.tags) return {};
  return node.tags->mid(0, kMaxTagChips);
}

QString ServerListModel::moreTagsText(const Node& node) {
  const qsizetype n = node.tags ? node.tags->size() : 0;
  return n > kMaxTagChips ? QStringLiteral("+%1").arg(n - kMaxTagChips) : QString();
}

// at() throws on a bad row; dataAt() checks the range first.
QString ServerListModel::accessibleNameAt(int row) const {
  const Row& r = rows_.at(row);
  QStringList parts{r.node.region, r.node.name, r.view.latencyText};
  if (!r.view.statusText.isEmpty()) parts << r.view.statusText;
  return parts.join(QStringLiteral("，"));
}

int ServerListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : count();
}

QVariant ServerListModel::dataAt(int row, int role) const {
  if (row < 0 || row >= count()) return {};
  const Row& r = rows_[row];
  switch (role) {
    case NodeIdRole:
      return r.node.id;
    case NameRole:
      return r.node.name;
    case RegionRole:
      return r.node.region;
    case FlagCodeRole:
      return r.flagCode;
    case TagsRole:
      return tagChips(r.node);
    case MoreTagsRole:
      return moreTagsText(r.node);
    case LatencyTextRole:
      return r.view.latencyText;
    case StatusTextRole:
      return r.view.statusText;
    case StatusIsErrorRole:
      return r.view.statusIsError;
    case MarkRole:
      if (r.view.statusText.isEmpty()) return QString();
      // The text must match kConnected in servers_view_model.cpp, or a connected row shows the
      // progress mark.
      return r.view.statusText == QStringLiteral("已连接") ? QStringLiteral("check")
                                                           : QStringLiteral("progress");
    case HighlightedRole:
      return r.view.highlighted;
    case AccessibleNameRole:
      return accessibleNameAt(row);
    default:
      return {};
  }
}

QVariant ServerListModel::data(const QModelIndex& index, int role) const {
  return index.isValid() ? dataAt(index.row(), role) : QVariant();
}

QHash<int, QByteArray> ServerListModel::roleNames() const {
  return {{NodeIdRole, "nodeId"},
          {NameRole, "name"},
          {RegionRole, "region"},
          {FlagCodeRole, "flagCode"},
          {TagsRole, "tags"},
          {MoreTagsRole, "moreTags"},
          {LatencyTextRole, "latencyText"},
          {StatusTextRole, "statusText"},
          {StatusIsErrorRole, "statusIsError"},
          {MarkRole, "mark"},
          {HighlightedRole, "highlighted"},
          {AccessibleNameRole, "accessibleName"}};
}

}  // namespace corvane
