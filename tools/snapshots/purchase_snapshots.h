#pragma once

#include <QString>

namespace corvane {

// Renders build/snapshots/purchase-<state>-{520,420}.png: the subscribe screen for a member, a
// non-member and a signed-out user, the pay screen of each payment method (and USDT without an
// address), and the membership success card, drawn against a scripted local backend. Returns
// the number of files written.
int shootPurchaseStates(const QString& outDir);

}  // namespace corvane
