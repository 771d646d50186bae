/*
 * Stores the quiet window as one end time, unset until the first begin, so isActive is false
 * before that.
 */
#include "core/services/vpn_sync_burst_calm.h"

#include "core/time/clock.h"

namespace corvane {

VpnSyncBurstCalm::VpnSyncBurstCalm(const Clock& clock) : clock_(clock) {}

void VpnSyncBurstCalm::begin() {
  const qint64 end = clock_.monotonicMs() + kWindowMs;
  if (!endMs_ || *endMs_ < end) endMs_ = end;
}

bool VpnSyncBurstCalm::isActive() const {
  return endMs_ && clock_.monotonicMs() < *endMs_;
}

}  // namespace corvane
