/*
 * Keeps a flat list of node cards for a Qt view and turns each card's node and test result into
 * display text. `sync` is the one place here that changes the rows: it takes the wanted nodes in
 * order and asks the presenter for each card's view, then resets, moves or updates rows as needed.
 * `index_` maps a node id to its row and has to change together with `rows_`, since both `rowOf`
 * and the moves in `sync` rely on it. Reads go from `data` through `dataAt` to the small text
 * helpers, which show "--" for a missing value.
 */
#include "features/line_selection/line_list_model.h"

#include <algorithm>

namespace corvane {

// `notRecommended` leaves the switch and shares the final return, so a value outside the enum also
// gets a label. Without a `default`, compilers can warn when a new grade is not handled.
QString displayLabel(LineQualityGrade grade) {
  switch (grade) {
    case LineQualityGrade::excellent:
      return QStringLiteral("优秀");
    case LineQualityGrade::good:
      return QStringLiteral("良好");
    case LineQualityGrade::average:
      return QStringLiteral("一般");
    case LineQualityGrade::notRecommended:
      break;
  }
  return QStringLiteral("不推荐");
}

QString displayLabel(LineCongestionLevel level) {
  switch (level) {
    case LineCongestionLevel::normal:
      return QStringLiteral("正常");
    case LineCongestionLevel::medium:
      return QStringLiteral("一般");
    case LineCongestionLevel::congested:
      return QStringLiteral("拥挤");
    case LineCongestionLevel::notRecommended:
      break;
  }
  return QStringLiteral("不推荐");
}

LineListModel::LineListModel(QObject* parent) : QAbstractListModel(parent) {}

// Gives -1 for an unknown id; `dataAt` answers that row with an empty value.
int LineListModel::rowOf(const QString& nodeId) const {
  return index_.value(nodeId, -1);
}

// Node ids must be unique within `nodes`. Only then do equal sizes plus every new id being known
// prove that both lists hold the same cards.
void LineListModel::sync(const std::vector<Node>& nodes, const Presenter& present) {
  bool sameSet = nodes.size() == rows_.size();
  for (size_t i = 0; sameSet && i < nodes.size(); ++i) {
    sameSet = index_.contains(nodes[i].id);
  }
  if (!sameSet) {
    const int before = count();
    beginResetModel();
    rows_.clear();
    rows_.reserve(nodes.size());
    index_.clear();
    for (const Node& node : nodes) {
      index_.insert(node.id, static_cast<int>(rows_.size()));
      rows_.push_back(Row{node, present(node)});
    }
    endResetModel();
    // A full replacement by equally many cards resets the model but leaves the count signal
    // silent.
    if (before != count()) Q_EMIT countChanged();
    return;
  }
  // Same cards: move each into place (a card that finished its test jumps up), then signal the
  // cards whose content changed.
  for (int i = 0; i < count(); ++i) {
    if (rows_[i].node.id == nodes[i].id) continue;
    // Rows before `i` already match `nodes`, so the wanted card sits further down and `from` is
    // greater than `i`. Being an upward move, it can pass `i` unchanged as Qt's destination row.
    // With rows A, B, C and wanted C, A, B, the first pass moves row 2 to 0 and the other two
    // passes find nothing to do.
    const int from = rowOf(nodes[i].id);
    beginMoveRows({}, from, from, {}, i);
    Row moved = std::move(rows_[from]);
    rows_.erase(rows_.begin() + from);
    rows_.insert(rows_.begin() + i, std::move(moved));
    endMoveRows();
    // Only rows `i` to `from` shifted. Their index entries must be right before the next pass
    // calls `rowOf`.
    for (int k = i; k <= from; ++k) index_.insert(rows_[k].node.id, k);
  }
  int runStart = -1;
  // Neighbouring changed rows are joined into one signal. The extra pass at `count()` counts as
  // unchanged and closes a run that reaches the last row: if rows 2 to 4 of 5 changed, pass 5
  // signals 2 to 4.
  for (int i = 0; i <= count(); ++i) {
    bool changed = false;
    if (i < count()) {
      CardView view = present(nodes[i]);
      changed = !(view == rows_[i].view) || !(nodes[i] == rows_[i].node);
      if (changed) rows_[i] = Row{nodes[i], std::move(view)};
    }
    if (changed && runStart < 0) runStart = i;
    if (!changed && runStart >= 0) {
      Q_EMIT dataChanged(index(runStart), index(i - 1));
      runStart = -1;
    }
  }
}

QString LineListModel::msText(const std::optional<qint64>& ms) {
  return ms ? QString::number(*ms) + QStringLiteral("ms") : QStringLiteral("--");
}

QString LineListModel::jitterText(const std::optional<double>& ms) {
  return ms ? QString::number(*ms, 'f', 1) + QStringLiteral("ms") : QStringLiteral("--");
}

QString LineListModel::lossText(const std::optional<LineQualityResult>& result) {
  return result ? QString::number(result->lossPercent, 'f', 1) + QStringLiteral("%")
                : QStringLiteral("--");
}

QString LineListModel::exchangeText(const std::optional<LineQualityResult>& result) {
  return result ? QStringLiteral("%1/%2").arg(result->successCount).arg(result->attempts)
                : QStringLiteral("--");
}

QString LineListModel::statusText(const CardView& view) {
  // A node status outranks any test state, and a running test outranks an earlier error or
  // completion.
  if (!view.nodeStatus.isEmpty()) return view.nodeStatus;
  const std::optional<LineQualityResult>& r = view.result;
  if (r && r->testing) return QStringLiteral("测试中");
  if (!r || !r->completed) {
    return r && r->error ? QStringLiteral("测试失败") : QStringLiteral("未测试");
  }
  return QStringLiteral("已完成");
}

bool LineListModel::statusIsError(const CardView& view) {
  // Matches the exact status text, so rewording it where it is set means changing it here too.
  return view.nodeStatus == QStringLiteral("切换失败") || (view.result && view.result->error);
}

QString LineListModel::accessibleName(const Row& row) const {
  const std::optional<LineQualityResult>& r = row.view.result;
  QStringList parts{row.node.region, row.node.name};
  // Grade, congestion and loss are added only once the test is completed, so unfinished figures
  // are not read out. The prefixes matter because "一般" is a label of both scales.
  parts << (r && r->avgMs ? msText(r->avgMs) : QStringLiteral("--ms"));
  if (r && r->completed) {
    parts << QStringLiteral("质量") + displayLabel(r->grade)
          << QStringLiteral("拥挤") + displayLabel(r->congestion)
          << QStringLiteral("丢包") + lossText(r);
  }
  parts << statusText(row.view);
  return parts.join(QStringLiteral("，"));
}

int LineListModel::rowCount(const QModelIndex& parent) const {
  // A flat list has no children, so Qt expects 0 for any valid parent.
  return parent.isValid() ? 0 : count();
}

QVariant LineListModel::dataAt(int row, int role) const {
  if (row < 0 || row >= count()) return {};
  const Row& card = rows_[row];
  const std::optional<LineQualityResult>& r = card.view.result;
  switch (role) {
    case NodeIdRole:
      return card.node.id;
    case NameRole:
      return card.node.name;
    case RegionRole:
      return card.node.region;
    case HasResultRole:
      return r.has_value();
    case GradeLabelRole:
      return r ? displayLabel(r->grade) : QString();
    case GradeKeyRole:
      return r ? label(r->grade) : QString();
    case CongestionLabelRole:
      return r ? displayLabel(r->congestion) : QString();
    case CongestionKeyRole:
      return r ? label(r->congestion) : QString();
    case ConnectedRole:
      return card.view.connected;
    case AvgTextRole:
      return msText(r ? r->avgMs : std::nullopt);
    case LossTextRole:
      return lossText(r);
    case JitterTextRole:
      return jitterText(r ? r->jitterMs : std::nullopt);
    case SpreadTextRole:
      return msText(r ? r->spreadMs : std::nullopt);
    case ExchangeTextRole:
      return exchangeText(r);
    case MinTextRole:
      return msText(r ? r->minMs : std::nullopt);
    case MaxTextRole:
      return msText(r ? r->maxMs : std::nullopt);
    case StatusTextRole:
      return statusText(card.view);
    case StatusIsErrorRole:
      return statusIsError(card.view);
    case TestingRole:
      return r && r->testing;
    case TestProgressRole:
      // Progress treats 100 attempts as the full test: 25 gives 0.25, and 150 is held at 1.0. The
      // floating-point divisor avoids integer division.
      return r ? std::clamp(r->attempts / 100.0, 0.0, 1.0) : 0.0;
    case ErrorTextRole:
      return r && r->error ? *r->error : QString();
    case AccessibleNameRole:
      return accessibleName(card);
    default:
      return {};
  }
}

QVariant LineListModel::data(const QModelIndex& index, int role) const {
  return index.isValid() ? dataAt(index.row(), role) : QVariant();
}

QHash<int, QByteArray> LineListModel::roleNames() const {
  // QML delegates bind to these names, so a renamed entry breaks its bindings, and a new role
  // needs an entry here as well as a case in `dataAt`.
  return {{NodeIdRole, "nodeId"},
          {NameRole, "name"},
          {RegionRole, "region"},
          {HasResultRole, "hasResult"},
          {GradeLabelRole, "gradeLabel"},
          {GradeKeyRole, "gradeKey"},
          {CongestionLabelRole, "congestionLabel"},
          {CongestionKeyRole, "congestionKey"},
          {ConnectedRole, "connected"},
          {AvgTextRole, "avgText"},
          {LossTextRole, "lossText"},
          {JitterTextRole, "jitterText"},
          {SpreadTextRole, "spreadText"},
          {ExchangeTextRole, "exchangeText"},
          {MinTextRole, "minText"},
          {MaxTextRole, "maxText"},
          {StatusTextRole, "statusText"},
          {StatusIsErrorRole, "statusIsError"},
          {TestingRole, "testing"},
          {TestProgressRole, "testProgress"},
          {ErrorTextRole, "errorText"},
          {AccessibleNameRole, "accessibleName"}};
}

}  // namespace corvane
