/*
 * Keeps one soft-block reason at a time and writes a diagnostic line when it is marked or cleared.
 * A later mark replaces the earlier reason, and marking with none is ignored, so only
 * clearSoftBlocked() ends a block. Both build their line with toString() and hand it to log().
 */
#include "core/services/auth_runtime_flags.h"

#include "core/diagnostics/app_diagnostic_log.h"

namespace corvane {

QString toString(AuthSoftBlockReason reason) {
  switch (reason) {
    case AuthSoftBlockReason::deviceUnbound:
      return QStringLiteral("deviceUnbound");
    case AuthSoftBlockReason::tokenInvalid:
      return QStringLiteral("tokenInvalid");
    case AuthSoftBlockReason::subscriptionUnknown:
      return QStringLiteral("subscriptionUnknown");
    case AuthSoftBlockReason::nodeVerifyFailed:
      return QStringLiteral("nodeVerifyFailed");
    case AuthSoftBlockReason::authUnknown:
      return QStringLiteral("authUnknown");
    case AuthSoftBlockReason::syncFailed:
      return QStringLiteral("syncFailed");
    // Leaves the switch for the shared return, which also covers a value outside the enum.
    case AuthSoftBlockReason::none:
      break;
  }
  return QStringLiteral("none");
}

void AuthRuntimeFlags::markSoftBlocked(AuthSoftBlockReason reason, const QString& source,
                                       bool vpnConnected) {
  if (reason == AuthSoftBlockReason::none) return;
  reason_ = reason;
  log(QStringLiteral("auth_soft_block_marked reason=%1 source=%2 vpnConnected=%3")
          .arg(toString(reason), source,
               vpnConnected ? QStringLiteral("true") : QStringLiteral("false")));
}

void AuthRuntimeFlags::clearSoftBlocked(const QString& source) {
  // Repeated clears write no line.
  if (reason_ == AuthSoftBlockReason::none) return;
  // Saved before the reset so the line can name the reason that ended.
  const AuthSoftBlockReason previous = reason_;
  reason_ = AuthSoftBlockReason::none;
  log(QStringLiteral("auth_soft_block_cleared previous=%1 source=%2")
          .arg(toString(previous), source));
}

void AuthRuntimeFlags::log(const QString& line) {
  if (log_) log_->record(line, QString::fromLatin1(kLogTag));
}

}  // namespace corvane
