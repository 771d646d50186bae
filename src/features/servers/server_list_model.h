#pragma once

#include <QAbstractListModel>
#include <QHash>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

#include "core/api/client_api_models.h"

namespace corvane {

// The rows of the servers list: the visible nodes grouped by region (groups in string order,
// inside a group by latency and then by name). Latency results move one row and change one row;
// the list is rebuilt only when the set of visible nodes changes. Views recycle the delegates.
class ServerListModel : public QAbstractListModel {
  Q_OBJECT
  Q_PROPERTY(int count READ count NOTIFY countChanged)
 public:
  // Nodes with more tags than this show the rest as "+N".
  static constexpr int kMaxTagChips = 4;
  // The sort key of a node without a positive latency.
  static constexpr int kUnmeasuredSortKey = 999999;

  enum Role {
    NodeIdRole = Qt::UserRole + 1,
    NameRole,
    RegionRole,
    FlagCodeRole,
    TagsRole,
    MoreTagsRole,
    LatencyTextRole,
    StatusTextRole,
    StatusIsErrorRole,
    // "check" (connected), "progress" (any other status) or "".
    MarkRole,
    HighlightedRole,
    AccessibleNameRole,
  };

  // What a row shows beside its node; the screen computes it.
  struct RowView {
    // A positive latency, or none.
    std::optional<int> latencyMs;
    QString latencyText;
    QString statusText;
    bool statusIsError = false;
    bool highlighted = false;

    bool operator==(const RowView&) const = default;
  };
  using Presenter = std::function<RowView(const Node&)>;

  explicit ServerListModel(QObject* parent = nullptr);

  // Rebuilds the list from `visible` (a reset).
  void reset(const std::vector<Node>& visible, const Presenter& present);
  // Recomputes every row's view and signals the rows that changed; rows whose latency changed
  // move to their place inside their group.
  void refreshAll(const Presenter& present);
  // The same for one node; nothing when it is not listed.
  void refreshNode(const QString& nodeId, const Presenter& present);

  int count() const { return static_cast<int>(rows_.size()); }
  int rowOf(const QString& nodeId) const;
  const Node& nodeAt(int row) const { return rows_.at(row).node; }
  // The row's spoken name: region, name, latency and state.
  QString accessibleNameAt(int row) const;
  QVariant dataAt(int row, int role) const;

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

  // Tag chips of a node and the "+N" after them ("" when none).
  static QStringList tagChips(const Node& node);
  static QString moreTagsText(const Node& node);

 Q_SIGNALS:
  void countChanged();

 private:
  struct Row {
    Node node;
    QString flagCode;
    RowView view;
  };

  static bool before(const Row& a, const Row& b);
  // Moves the row at `row` to its sorted place; its new index.
  int reposition(int row);
  void reindex(int from, int to);

  std::vector<Row> rows_;
  QHash<QString, int> index_;
};

}  // namespace corvane
