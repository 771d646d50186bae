#pragma once

#include <QString>

#include <vector>

#include "app/tray_connection.h"

namespace corvane {

// One entry of the tray menu: a separator has an empty key.
struct TrayMenuItem {
  QString key;
  QString label;
  bool isSeparator() const { return key.isEmpty(); }
  bool operator==(const TrayMenuItem&) const = default;
};

// The status line at the top of the tray menu.
QString _trayStatusLabel(const TrayConnectionView& view);
// The eleven entries of the menu, in order.
std::vector<TrayMenuItem> buildTrayMenu(const TrayConnectionView& view, bool signedIn);

}  // namespace corvane
