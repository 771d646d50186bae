/*
 * Connects the profile screens to the rest of the client by filling one struct of services. The
 * services of `context` and the profile state go in as plain pointers, so both must outlive the
 * struct and its copies. Navigation, toasts and the brand lookup reach the app root through a
 * guarded pointer instead, so a late call after the root is destroyed does nothing or yields no
 * brand. The save dialog answers through a coroutine and leaves the event loop running.
 */
#include "app/profile_services.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QGuiApplication>
#include <QPointer>
#include <QStandardPaths>

#include <QtQml/qqmlextensionplugin.h>
#include <qcoro/qcorosignal.h>

#include "app/app_context.h"
#include "app/app_router.h"
#include "app/vpn_client_app.h"
#include "core/utils/top_notice.h"

// The profile screens' QML module is linked statically: every program with the app root imports
// it through this file.
Q_IMPORT_QML_PLUGIN(Corvane_Features_ProfilePlugin)

namespace corvane {

namespace {

QCoro::Task<std::optional<QString>> askSavePath(QString suggestedName) {
  const QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  QPointer<QFileDialog> dialog =
      new QFileDialog(nullptr, QStringLiteral("导出最近日志"), QDir(folder).filePath(suggestedName),
                      QStringLiteral("文本文件 (*.txt)"));
  dialog->setAcceptMode(QFileDialog::AcceptSave);
  dialog->setFileMode(QFileDialog::AnyFile);
  dialog->setWindowModality(Qt::ApplicationModal);
  // The dialog has to survive its own closing, because the chosen path is read from it after
  // `finished`. It has no parent, so the deleteLater below is what frees it.
  dialog->setAttribute(Qt::WA_DeleteOnClose, false);
  dialog->open();
  const int result = co_await qCoro(dialog.data(), &QFileDialog::finished);
  // The dialog may have been destroyed during the wait; the guarded pointer is then null, and the
  // caller gets the same answer as for a cancelled dialog.
  if (!dialog) co_return std::nullopt;
  const QStringList chosen = dialog->selectedFiles();
  dialog->deleteLater();
  if (result != QDialog::Accepted || chosen.isEmpty()) co_return std::nullopt;
  co_return chosen.first();
}

// A coroutine of its own: the caller's callable may be gone before the answer comes.
QCoro::Task<std::optional<BrandConfig>> brandOf(QPointer<VpnClientApp> root) {
  if (!root) co_return std::nullopt;
  co_return co_await root->brandConfig();
}

}  // namespace

DesktopActions systemDesktopActions() {
  DesktopActions d;
  d.openUrl = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
  d.copyText = [](const QString& text) {
    if (QClipboard* clipboard = QGuiApplication::clipboard()) clipboard->setText(text);
  };
  d.chooseSavePath = [](QString suggestedName) { return askSavePath(std::move(suggestedName)); };
  return d;
}

ProfileScreenServices profileServicesFor(AppContext& context, VpnClientApp& app,
                                         ProfileStateHolder& profileState) {
  // The callables below that need the app root each copy this guard and test it when called; a
  // captured reference would dangle once the root is gone.
  QPointer<VpnClientApp> root(&app);
  ProfileScreenServices s;
  s.clock = &context.clock();
  s.auth = &context.authManager();
  s.repository = &context.authRepository();
  s.api = &context.clientApi();
  s.preferences = &context.preferences();
  s.launch = &context.launchAtStartup();
  s.log = &context.diagnosticLog();
  s.vpn = &context.vpnConnection();
  s.notifiers = &context.refreshNotifiers();
  s.profileState = &profileState;
  s.desktop = systemDesktopActions();
  s.brand = [root] { return brandOf(root); };
  s.go = [root](const QString& location) {
    if (root) root->router()->goTo(location);
  };
  s.push = [root](const QString& location) {
    if (root) root->router()->pushTo(location);
  };
  s.pop = [root] {
    if (root) root->router()->pop();
  };
  s.toast = [root](const QString& message) {
    if (root) root->toasts()->showTopSnackBar(message);
  };
  return s;
}

}  // namespace corvane
