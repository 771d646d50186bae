/*
 * Tracks one active node switch and at most one queued behind it, and emits changed() when the
 * state shown for them moves. submitIntent hands out an intent stamped with the current
 * generation, and the caller passes it back to markPreparing and markFetching, which ignore it
 * once it is stale. A connected node, a cancellation or a reset then clears the state.
 */
#include "core/vpn/node_switch_coordinator.h"

#include "core/time/clock.h"

namespace corvane {
namespace {
const QString kPreparing = QStringLiteral("正在准备...");
const QString kWaiting = QStringLiteral("等待切换");
}  // namespace

QString toString(SwitchJobStatus status) {
  switch (status) {
    case SwitchJobStatus::idle: return QStringLiteral("idle");
    case SwitchJobStatus::queued: return QStringLiteral("queued");
    case SwitchJobStatus::preparingTarget: return QStringLiteral("preparingTarget");
    case SwitchJobStatus::fetchingLatestNode: return QStringLiteral("fetchingLatestNode");
    case SwitchJobStatus::failed: return QStringLiteral("failed");
    case SwitchJobStatus::rolledBack: return QStringLiteral("rolledBack");
    case SwitchJobStatus::cancelled: return QStringLiteral("cancelled");
  }
  return QStringLiteral("idle");
}

NodeSwitchCoordinator::NodeSwitchCoordinator(const Clock& clock, ConsoleSink console,
                                             QObject* parent)
    : QObject(parent), clock_(clock), console_(std::move(console)) {}

SwitchIntent NodeSwitchCoordinator::submitIntent(const Node& node,
                                                 std::optional<NodeLatencies> latencies) {
  // Raised before the intent is built, so the intent carries the new number: from 4 the new intent
  // gets 5, and one still tagged 4 fails isCurrent.
  ++generation_;
  SwitchIntent intent{QStringLiteral("intent-") + QString::number(clock_.nowUsSinceEpoch()), node,
                      ConnectSource::serverNodeTap, std::move(latencies), generation_};
  active_ = intent;
  queued_.reset();
  queuedNodeId_.reset();
  targetNodeId_ = node.id;
  status_ = SwitchJobStatus::preparingTarget;
  message_ = kPreparing;
  notify();
  return intent;
}

// The active intent must still be there as well: clearIfConnected empties it without raising the
// generation, and that alone makes the intent stale.
bool NodeSwitchCoordinator::isCurrent(const SwitchIntent& intent) const {
  return active_ && active_->id == intent.id && intent.generation == generation_;
}

void NodeSwitchCoordinator::markPreparing(const SwitchIntent& intent) {
  if (!isCurrent(intent)) return;
  status_ = SwitchJobStatus::preparingTarget;
  targetNodeId_ = intent.node.id;
  message_ = kPreparing;
  notify();
}

void NodeSwitchCoordinator::markFetching(const SwitchIntent& intent) {
  if (!isCurrent(intent)) return;
  status_ = SwitchJobStatus::fetchingLatestNode;
  targetNodeId_ = intent.node.id;
  message_ = QStringLiteral("正在拉取最新节点...");
  notify();
}

// Takes a node rather than an intent, so no staleness check applies. The active intent stays in
// place and remains current.
void NodeSwitchCoordinator::markFailed(const Node& node, const QString& message) {
  status_ = SwitchJobStatus::failed;
  message_ = message;
  failedNodeId_ = node.id;
  targetNodeId_.reset();
  notify();
}

// A later call replaces the queued intent, so the latest wins. The active intent and its target
// are left alone.
void NodeSwitchCoordinator::queueLatestIntent(const SwitchIntent& intent) {
  queued_ = intent;
  queuedNodeId_ = intent.node.id;
  status_ = SwitchJobStatus::queued;
  message_ = kWaiting;
  if (console_) {
    console_(QStringLiteral("[switchNode] pending_intent_replaced reason=recovery_or_cold_restart nodeId=") +
             intent.node.id);
  }
  notify();
}

void NodeSwitchCoordinator::clearIfConnected(const Node& node) {
  const bool ours = (targetNodeId_ && *targetNodeId_ == node.id) ||
                    (active_ && active_->node.id == node.id);
  if (ours) {
    active_.reset();
    targetNodeId_.reset();
    failedNodeId_.reset();
    // A queued switch outlives the connection of the active one, so the status falls back to
    // waiting for it instead of idle.
    if (!queued_) {
      status_ = SwitchJobStatus::idle;
      message_.reset();
      queuedNodeId_.reset();
    } else {
      status_ = SwitchJobStatus::queued;
      message_ = kWaiting;
      queuedNodeId_ = queued_->node.id;
    }
  }
  notify();
}

// Raising the generation makes intents already handed out stale. failedNodeId_ survives here,
// whereas reset() clears it too.
void NodeSwitchCoordinator::cancelPending() {
  ++generation_;
  active_.reset();
  queued_.reset();
  targetNodeId_.reset();
  queuedNodeId_.reset();
  status_ = SwitchJobStatus::cancelled;
  message_.reset();
  notify();
}

void NodeSwitchCoordinator::reset() {
  ++generation_;
  active_.reset();
  queued_.reset();
  message_.reset();
  targetNodeId_.reset();
  queuedNodeId_.reset();
  failedNodeId_.reset();
  status_ = SwitchJobStatus::idle;
  notify();
}

}  // namespace corvane
