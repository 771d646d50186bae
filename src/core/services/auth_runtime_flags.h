#pragma once

#include <QString>

namespace corvane {

class AppDiagnosticLog;

// Why authorisation is currently degraded, in this order.
enum class AuthSoftBlockReason {
  none,
  deviceUnbound,
  tokenInvalid,
  subscriptionUnknown,
  nodeVerifyFailed,
  authUnknown,
  syncFailed,
};

QString toString(AuthSoftBlockReason reason);

// Records, for the diagnostic log, why authorisation is degraded. Nothing reads the reason
// but its log lines. The process-wide instance is the composition root's.
class AuthRuntimeFlags {
 public:
  static constexpr const char* kLogTag = "AuthRuntimeFlags";

  // `log` may be null (the lines then go nowhere).
  explicit AuthRuntimeFlags(AppDiagnosticLog* log = nullptr) : log_(log) {}

  AuthSoftBlockReason reason() const { return reason_; }

  void markSoftBlocked(AuthSoftBlockReason reason, const QString& source,
                       bool vpnConnected = false);
  void clearSoftBlocked(const QString& source);

 private:
  void log(const QString& line);

  AppDiagnosticLog* log_;
  AuthSoftBlockReason reason_ = AuthSoftBlockReason::none;
};

}  // namespace corvane
