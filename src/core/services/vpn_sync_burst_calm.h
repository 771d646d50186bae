#pragma once

#include <QtGlobal>

#include <optional>

namespace corvane {

class Clock;

// The quiet window after a payment-triggered resynchronisation: for 90 s the connection checks
// and latency batches hold back, so the burst of backend requests is not mistaken for a bad line.
// Measured on the monotonic clock, so a change of the system time neither stretches nor ends it.
class VpnSyncBurstCalm {
 public:
  static constexpr qint64 kWindowMs = 90'000;

  explicit VpnSyncBurstCalm(const Clock& clock);

  // Opens (or extends) the window to now + 90 s; a window that already ends later stays.
  void begin();
  // True while now is before the end of the window.
  bool isActive() const;

 private:
  const Clock& clock_;
  std::optional<qint64> endMs_;
};

}  // namespace corvane
