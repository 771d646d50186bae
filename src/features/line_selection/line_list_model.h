#pragma once

#include <QAbstractListModel>
#include <QHash>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

#include "core/api/client_api_models.h"
#include "core/services/line_quality_test_service.h"

namespace corvane {

// Display labels of the grades and congestion levels ("优秀", "拥挤", ...).
QString displayLabel(LineQualityGrade grade);
QString displayLabel(LineCongestionLevel level);

// The node cards of the line-selection screen, in the controller's filtered order. A result that
// lands changes its card (and moves it when the order changed); the list is rebuilt only when
// the set of cards changes (a filter, a load).
class LineListModel : public QAbstractListModel {
  Q_OBJECT
  Q_PROPERTY(int count READ count NOTIFY countChanged)
 public:
  enum Role {
    NodeIdRole = Qt::UserRole + 1,
    NameRole,
    RegionRole,
    HasResultRole,
    GradeLabelRole,
    // The enumeration value's name, for colours ("excellent", "congested", ...).
    GradeKeyRole,
    CongestionLabelRole,
    CongestionKeyRole,
    ConnectedRole,
    AvgTextRole,
    LossTextRole,
    JitterTextRole,
    SpreadTextRole,
    ExchangeTextRole,
    MinTextRole,
    MaxTextRole,
    StatusTextRole,
    StatusIsErrorRole,
    TestingRole,
    TestProgressRole,
    ErrorTextRole,
    AccessibleNameRole,
  };

  // What a card shows beside its node; the screen computes it.
  struct CardView {
    std::optional<LineQualityResult> result;
    // The connection's word on this node ("已连接", "等待切换", ...), or "".
    QString nodeStatus;
    bool connected = false;

    bool operator==(const CardView&) const = default;
  };
  using Presenter = std::function<CardView(const Node&)>;

  explicit LineListModel(QObject* parent = nullptr);

  // Makes the list `nodes` in that order: moves and changed cards when the same nodes are
  // listed, a reset otherwise.
  void sync(const std::vector<Node>& nodes, const Presenter& present);

  int count() const { return static_cast<int>(rows_.size()); }
  int rowOf(const QString& nodeId) const;
  const Node& nodeAt(int row) const { return rows_.at(row).node; }
  QVariant dataAt(int row, int role) const;

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

  // The card's status line.
  static QString statusText(const CardView& view);
  static bool statusIsError(const CardView& view);
  // Figures as shown: "123ms", "4.0%", "12.5ms", "96/100", "--".
  static QString msText(const std::optional<qint64>& ms);
  static QString jitterText(const std::optional<double>& ms);
  static QString lossText(const std::optional<LineQualityResult>& result);
  static QString exchangeText(const std::optional<LineQualityResult>& result);

 Q_SIGNALS:
  void countChanged();

 private:
  struct Row {
    Node node;
    CardView view;
  };
  QString accessibleName(const Row& row) const;

  std::vector<Row> rows_;
  QHash<QString, int> index_;
};

}  // namespace corvane
