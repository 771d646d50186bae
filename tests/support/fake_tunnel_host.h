#pragma once

#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "core/services/tunnel_host.h"

namespace corvane::test {

// A tunnel host whose answers and reports the test scripts: any reply or PlatformError per
// method, and status reports at any moment (also from inside a call).
class FakeTunnelHost : public TunnelHost {
  Q_OBJECT
 public:
  struct Call {
    QString method;
    QVariantMap arguments;
  };
  // What one call does: runs `before` (e.g. to report), then answers `reply` or raises `error`.
  struct Script {
    QVariant reply = true;
    std::optional<PlatformError> error;
    std::function<void(FakeTunnelHost&)> before;
  };

  using TunnelHost::TunnelHost;

  // Every call of `method` behaves like this until changed (default: answers true).
  void script(const QString& method, Script s) { scripts_[method] = std::move(s); }
  void fail(const QString& method, const QString& code, const QString& message = QString()) {
    script(method, Script{QVariant(), PlatformError(code, message), nullptr});
  }
  void answer(const QString& method, const QVariant& reply) {
    script(method, Script{reply, std::nullopt, nullptr});
  }

  void report(const QVariantMap& status) { Q_EMIT statusReport(status); }
  void report(const QString& state, const QString& code = QString(),
              const QString& message = QString());

  const std::vector<Call>& calls() const { return calls_; }
  // Forgets the calls so far (a long run keeps only what it counts).
  void clearCalls() { calls_.clear(); }
  QStringList methods() const;
  int count(const QString& method) const;

  QCoro::Task<QVariant> handle(QString method, QVariantMap arguments) override;

 private:
  std::map<QString, Script> scripts_;
  std::vector<Call> calls_;
};

}  // namespace corvane::test
