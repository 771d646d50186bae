/*
 * Turns a snapshot of the connection and the sign-in state into the texts of the tray menu.
 * Neither function keeps anything between calls, so a change shows once the menu is built again.
 */
#include "app/tray_menu.h"

namespace corvane {

// Up wins over connecting, and the last error is read when neither holds. Texts are trimmed first,
// so a blank name or error leaves no dangling separator.
QString _trayStatusLabel(const TrayConnectionView& view) {
  if (view.countsAsUp) {
    const QString name = view.currentNodeName.trimmed();
    return name.isEmpty() ? QStringLiteral("已连接") : QStringLiteral("已连接 · ") + name;
  }
  if (view.connecting) {
    const QString notice = view.statusNotice.trimmed();
    return notice.isEmpty() ? QStringLiteral("连接中...") : notice;
  }
  const QString error = view.lastConnectError.trimmed();
  return error.isEmpty() ? QStringLiteral("未连接") : QStringLiteral("未连接 · ") + error;
}

std::vector<TrayMenuItem> buildTrayMenu(const TrayConnectionView& view, bool signedIn) {
  // An attempt still in progress already gets the disconnect label.
  const bool active = view.countsAsUp || view.connecting;
  return {
      {QStringLiteral("status"), _trayStatusLabel(view)},
      {},
      {QStringLiteral("member_center"),
       signedIn ? QStringLiteral("开通/续费会员") : QStringLiteral("登录后开通会员")},
      {QStringLiteral("change_password"), QStringLiteral("修改密码")},
      {},
      {QStringLiteral("vpn_toggle"), active ? QStringLiteral("断开 VPN") : QStringLiteral("连接 VPN")},
      {},
      {QStringLiteral("show_window"), QStringLiteral("打开窗口")},
      {QStringLiteral("hide_window"), QStringLiteral("最小化窗口")},
      {},
      {QStringLiteral("exit_app"), QStringLiteral("退出Corvane")},
  };
}

}  // namespace corvane
