#pragma once

#include <qcoro/qcorotask.h>

namespace corvane {

// The automatic test sign-in of development builds: this client has none, so it always
// answers false and does nothing else.
struct DebugTestAuthService {
  static QCoro::Task<bool> tryAutoLogin() { co_return false; }
};

}  // namespace corvane
