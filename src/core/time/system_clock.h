#pragma once

#include <QElapsedTimer>

#include "core/time/clock.h"

namespace corvane {

// Real time: QDateTime for wall time, QElapsedTimer for the monotonic reading, QTimer for timers.
class SystemClock final : public Clock {
 public:
  SystemClock();
  QDateTime nowUtc() const override;
  qint64 monotonicMs() const override;
  qint64 nowUsSinceEpoch() const override;
  std::unique_ptr<ClockTimer> createTimer(QObject* parent = nullptr) override;

 private:
  QElapsedTimer elapsed_;
};

}  // namespace corvane
