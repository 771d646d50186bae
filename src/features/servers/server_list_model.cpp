#include "features/servers/server_list_model.h"

#include <algorithm>

#include "core/utils/region_flag.h"

namespace corvane {

namespace {

int sortKey(const std::optional<int>& ms) {
  return ms && *ms > 0 ? *ms : ServerListModel::kUnmeasuredSortKey;
}

}  // namespace

ServerListModel::ServerListModel(QObject* parent) : QAbstractListModel(parent) {}

bool ServerListModel::before(const Row& a, const Row& b) {
  if (a.node.region != b.node.region) return a.node.region < b.node.region;
  const int ka = sortKey(a.view.latencyMs);
  const int kb = sortKey(b.view.latencyMs);
  if (ka != kb) return ka < kb;
  return a.node.name < b.node.name;
}

void ServerListModel::reset(const std::vector<Node>& visible, const Presenter& present) {
  const int before = count();
  beginResetModel();
  store_.clear();
  store_.reserve(visible.size());
  slotOf_.clear();
  slotOf_.reserve(static_cast<qsizetype>(visible.size()));
  // A handful of regions among many nodes: each region's flag is looked up once.
  QHash<QString, QString> flags;
  for (const Node& node : visible) {
    auto flag = flags.constFind(node.region);
    if (flag == flags.constEnd()) {
      flag = flags.insert(node.region,
                          primaryRegionCountryCode(node.region).value_or(QString()).toLower());
    }
    slotOf_.insert(node.id, static_cast<int>(store_.size()));
    store_.push_back(Row{node, *flag, present(node)});
  }
  order_.resize(store_.size());
  for (size_t i = 0; i < order_.size(); ++i) order_[i] = static_cast<int>(i);
  std::stable_sort(order_.begin(), order_.end(),
                   [this](int a, int b) { return ServerListModel::before(store_[a], store_[b]); });
  position_.resize(order_.size());
  for (size_t row = 0; row < order_.size(); ++row) position_[order_[row]] = static_cast<int>(row);
  endResetModel();
  if (before != count()) Q_EMIT countChanged();
}

int ServerListModel::rowOf(const QString& nodeId) const {
  const auto it = slotOf_.constFind(nodeId);
  return it == slotOf_.constEnd() ? -1 : position_[*it];
}

int ServerListModel::reposition(int row) {
  const int slot = order_[row];
  const auto less = [this](int a, int b) { return ServerListModel::before(store_[a], store_[b]); };
  // The others are in order: the first one the row goes before, above it, or the last one that
  // goes before it, below it.
  int target = static_cast<int>(std::upper_bound(order_.begin(), order_.begin() + row, slot, less) -
                                order_.begin());
  if (target == row) {
    target = static_cast<int>(std::lower_bound(order_.begin() + row + 1, order_.end(), slot, less) -
                              order_.begin()) -
             1;
  }
  if (target == row) return row;
  // Qt's move takes the destination as the index before which the row lands, in the old list.
  const int destination = target > row ? target + 1 : target;
  beginMoveRows({}, row, row, {}, destination);
  if (target < row) {
    std::rotate(order_.begin() + target, order_.begin() + row, order_.begin() + row + 1);
  } else {
    std::rotate(order_.begin() + row, order_.begin() + row + 1, order_.begin() + target + 1);
  }
  for (int r = std::min(row, target); r <= std::max(row, target); ++r) position_[order_[r]] = r;
  endMoveRows();
  return target;
}

void ServerListModel::refreshNode(const QString& nodeId, const Presenter& present) {
  const auto it = slotOf_.constFind(nodeId);
  if (it == slotOf_.constEnd()) return;
  Row& r = store_[*it];
  RowView view = present(r.node);
  if (view == r.view) return;
  const bool moves = sortKey(view.latencyMs) != sortKey(r.view.latencyMs);
  r.view = std::move(view);
  int row = position_[*it];
  if (moves) row = reposition(row);
  const QModelIndex at = index(row);
  Q_EMIT dataChanged(at, at);
}

void ServerListModel::refreshAll(const Presenter& present) {
  // Views first, then the moves of the rows whose latency changed, then one signal per run of
  // changed rows.
  std::vector<int> changed;
  std::vector<int> moving;
  for (size_t slot = 0; slot < store_.size(); ++slot) {
    Row& r = store_[slot];
    RowView view = present(r.node);
    if (view == r.view) continue;
    if (sortKey(view.latencyMs) != sortKey(r.view.latencyMs)) moving.push_back(int(slot));
    r.view = std::move(view);
    changed.push_back(int(slot));
  }
  for (int slot : moving) reposition(position_[slot]);
  std::vector<int> rows;
  rows.reserve(changed.size());
  for (int slot : changed) rows.push_back(position_[slot]);
  std::sort(rows.begin(), rows.end());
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

QString ServerListModel::accessibleNameAt(int row) const {
  const Row& r = rowAt(row);
  QStringList parts{r.node.region, r.node.name, r.view.latencyText};
  if (!r.view.statusText.isEmpty()) parts << r.view.statusText;
  return parts.join(QStringLiteral("，"));
}

int ServerListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : count();
}

QVariant ServerListModel::dataAt(int row, int role) const {
  if (row < 0 || row >= count()) return {};
  const Row& r = rowAt(row);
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
