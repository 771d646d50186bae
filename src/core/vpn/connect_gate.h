#pragma once

#include <QObject>
#include <QString>

#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

#include "core/api/client_api_models.h"
#include "core/vpn/client_vpn_connect_gate.h"
#include "core/vpn/connect_plan.h"
#include "core/vpn/real_node_resolver.h"

namespace corvane {

// What the connection service needs of the connect gate: a plan for a wanted node (or none,
// with the reason in status and message) and the status moves the service makes afterwards.
// The process-wide gate implements it; tests script one.
class ConnectGate : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
  ~ConnectGate() override = default;

  virtual ConnectStatus status() const = 0;
  // The explicit message, else the status's default.
  virtual QString message() const = 0;
  virtual std::optional<QString> nodeId() const = 0;
  // Moves on with every operation and cancellation: an operation that ended with none while
  // it moved on was superseded, which says nothing about its node.
  virtual quint64 operationCounter() const = 0;

  virtual QCoro::Task<std::optional<ConnectPlan>> prepareConnectWithCandidates(
      std::vector<Node> candidates, Node wanted, ConnectSource source, bool allowPolling = true,
      std::optional<NodeLatencies> latencies = std::nullopt) = 0;
  QCoro::Task<std::optional<ConnectPlan>> prepareConnect(Node node, ConnectSource source) {
    std::vector<Node> only{node};
    return prepareConnectWithCandidates(std::move(only), std::move(node), source, true,
                                        std::nullopt);
  }

  virtual void markConnected() = 0;
  virtual void markDisconnecting() = 0;
  virtual void markIdle() = 0;
  virtual void markFailed(const QString& message) = 0;
  virtual void markAccountSyncRequired(const QString& message) = 0;
  // Ends the running operation (it returns no plan) and goes back to idle.
  virtual void cancelActivePoll() = 0;

 Q_SIGNALS:
  void changed();
};

// The process-wide gate as the connection service sees it.
class ClientVpnConnectGateAdapter final : public ConnectGate {
 public:
  explicit ClientVpnConnectGateAdapter(ClientVpnConnectGate& gate, QObject* parent = nullptr)
      : ConnectGate(parent), gate_(gate) {
    connect(&gate, &ClientVpnConnectGate::changed, this, &ConnectGate::changed);
  }

  ConnectStatus status() const override { return gate_.status(); }
  QString message() const override { return gate_.message(); }
  std::optional<QString> nodeId() const override { return gate_.nodeId(); }
  quint64 operationCounter() const override { return gate_.operationCounter(); }
  QCoro::Task<std::optional<ConnectPlan>> prepareConnectWithCandidates(
      std::vector<Node> candidates, Node wanted, ConnectSource source, bool allowPolling,
      std::optional<NodeLatencies> latencies) override {
    return gate_.prepareConnectWithCandidates(std::move(candidates), std::move(wanted), source,
                                              allowPolling, std::move(latencies));
  }
  void markConnected() override { gate_.markConnected(); }
  void markDisconnecting() override { gate_.markDisconnecting(); }
  void markIdle() override { gate_.markIdle(); }
  void markFailed(const QString& message) override { gate_.markFailed(message); }
  void markAccountSyncRequired(const QString& message) override {
    gate_.markAccountSyncRequired(message);
  }
  void cancelActivePoll() override { gate_.cancelActivePoll(); }

 private:
  ClientVpnConnectGate& gate_;
};

}  // namespace corvane
