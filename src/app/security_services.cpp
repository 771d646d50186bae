/*
 * Gives the security screen its services and two asynchronous actions: picking a rule file and
 * reconnecting the tunnel. Both actions are coroutines, so the screen awaits a result while the
 * event loop keeps running. The reconnect works on `context` across its waits, and the stored
 * callable keeps only its address, so `context` must outlive both.
 */
#include "app/security_services.h"

#include <QtQml/qqmlextensionplugin.h>
#include <QFileDialog>
#include <QPointer>
#include <QStandardPaths>

#include <qcoro/qcorosignal.h>

#include "app/app_context.h"
#include "core/services/vpn_connection_service.h"
#include "core/vpn/client_vpn_connect_gate.h"

// The security screen's QML module is linked statically: every program with the app root imports
// it through this file.
Q_IMPORT_QML_PLUGIN(Corvane_Features_SecurityPlugin)

namespace corvane {

namespace {

// The desktop's own file dialog, shown without blocking the loop.
QCoro::Task<QString> pickRuleFile() {
  QPointer<QFileDialog> dialog =
      new QFileDialog(nullptr, QStringLiteral("选择规则文件"),
                      QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation),
                      QStringLiteral("规则文件 (*.conf *.list *.txt)"));
  dialog->setFileMode(QFileDialog::ExistingFile);
  dialog->setAcceptMode(QFileDialog::AcceptOpen);
  dialog->open();
  const int result = co_await qCoro(dialog.data(), &QDialog::finished);
  // The guarded pointer is null if the dialog was destroyed during the wait. That case, a
  // cancelled dialog and an empty selection all return an empty string.
  if (!dialog) co_return QString();
  const QStringList files = dialog->selectedFiles();
  dialog->deleteLater();
  if (result != QDialog::Accepted || files.isEmpty()) co_return QString();
  co_return files.first();
}

}  // namespace

QCoro::Task<bool> reconnectCurrentTunnel(AppContext& context) {
  VpnConnectionService& vpn = context.vpnConnection();
  // The node is held as a local copy, so it stays usable while the gate prepares the plan,
  // whatever happens to the service's current node.
  const std::optional<Node> node = vpn.currentNode();
  if (!node || !vpn.isConnected()) co_return false;
  std::optional<ConnectPlan> plan =
      co_await context.connectGate().prepareConnect(*node, ConnectSource::homeButton);
  // Without a plan the function stops before it asks the service to reconnect, so it has not
  // touched the running tunnel.
  if (!plan) co_return false;
  co_return co_await vpn.connectResolved(std::move(*plan), true);
}

SecurityViewModel::Services securityServicesFor(AppContext& context, TopNotices& toasts) {
  AppContext* ctx = &context;
  return SecurityViewModel::Services{context.preferences(),
                                     context.ruleStrategies(),
                                     context.vpnConnection(),
                                     toasts,
                                     context.clock(),
                                     &context.diagnosticLog(),
                                     [] { return pickRuleFile(); },
                                     [ctx] { return reconnectCurrentTunnel(*ctx); }};
}

}  // namespace corvane
