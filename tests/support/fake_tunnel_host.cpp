/*
 * Stands in for a tunnel host in tests by logging each handled call and answering it from a
 * per-method script, while status maps are built from plain strings.
 */
#include "fake_tunnel_host.h"

namespace corvane::test {

void FakeTunnelHost::report(const QString& state, const QString& code, const QString& message) {
  QVariantMap status{{QStringLiteral("state"), state}};
  // Only a null string drops the key; an empty one is still sent.
  if (!code.isNull()) status.insert(QStringLiteral("code"), code);
  if (!message.isNull()) status.insert(QStringLiteral("message"), message);
  report(status);
}

QStringList FakeTunnelHost::methods() const {
  QStringList out;
  for (const Call& c : calls_) out << c.method;
  return out;
}

int FakeTunnelHost::count(const QString& method) const {
  return static_cast<int>(
      std::count_if(calls_.begin(), calls_.end(), [&](const Call& c) { return c.method == method; }));
}

QCoro::Task<QVariant> FakeTunnelHost::handle(QString method, QVariantMap arguments) {
  // Logged before the script runs, so calls that throw count too.
  calls_.push_back({method, arguments});
  const auto it = scripts_.find(method);
  if (it == scripts_.end()) co_return QVariant(true);
  // A copy, so the reply stays valid if the hook changes the scripts.
  const Script s = it->second;
  if (s.before) s.before(*this);
  if (s.error) throw *s.error;
  co_return s.reply;
}

}  // namespace corvane::test
