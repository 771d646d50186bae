#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

#include "core/api/client_api_models.h"
#include "core/vpn/connect_plan.h"
#include "core/vpn/real_node_resolver.h"

namespace corvane {

class Clock;

enum class SwitchJobStatus {
  idle,
  queued,
  preparingTarget,
  fetchingLatestNode,
  failed,
  rolledBack,  // only ever tested for
  cancelled,
};

QString toString(SwitchJobStatus status);

// A switch to another node while a tunnel is up, tagged with the coordinator generation it was
// made under: a newer switch, a cancellation or a reset makes it stale.
struct SwitchIntent {
  QString id;
  Node node;
  ConnectSource source = ConnectSource::serverNodeTap;
  std::optional<NodeLatencies> latencies;
  qint64 generation = 0;
};

// The status of the node switch the screens show next to the nodes. Owned by the connection
// service, which re-broadcasts its changes.
class NodeSwitchCoordinator : public QObject {
  Q_OBJECT
 public:
  using ConsoleSink = std::function<void(const QString& line)>;

  NodeSwitchCoordinator(const Clock& clock, ConsoleSink console, QObject* parent = nullptr);

  qint64 generation() const { return generation_; }
  SwitchJobStatus status() const { return status_; }
  const std::optional<QString>& message() const { return message_; }
  const std::optional<QString>& targetNodeId() const { return targetNodeId_; }
  const std::optional<QString>& queuedNodeId() const { return queuedNodeId_; }
  const std::optional<QString>& failedNodeId() const { return failedNodeId_; }
  const std::optional<SwitchIntent>& activeIntent() const { return active_; }
  const std::optional<SwitchIntent>& queuedIntent() const { return queued_; }

  SwitchIntent submitIntent(const Node& node, std::optional<NodeLatencies> latencies);
  bool isCurrent(const SwitchIntent& intent) const;
  void markPreparing(const SwitchIntent& intent);
  void markFetching(const SwitchIntent& intent);
  void markFailed(const Node& node, const QString& message);
  void queueLatestIntent(const SwitchIntent& intent);
  void clearIfConnected(const Node& node);
  void cancelPending();
  void reset();

 Q_SIGNALS:
  void changed();

 private:
  void notify() { Q_EMIT changed(); }

  const Clock& clock_;
  ConsoleSink console_;
  qint64 generation_ = 0;
  std::optional<SwitchIntent> active_;
  std::optional<SwitchIntent> queued_;
  SwitchJobStatus status_ = SwitchJobStatus::idle;
  std::optional<QString> message_;
  std::optional<QString> targetNodeId_;
  std::optional<QString> queuedNodeId_;
  std::optional<QString> failedNodeId_;
};

}  // namespace corvane
