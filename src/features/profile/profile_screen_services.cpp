/*
 * Keeps the set of services a profile-type screen works with and guards each use of it. A model
 * receives the set through attach, called directly or from componentComplete with what the QML
 * engine provides, and opened then runs once. Navigation, toast and log helpers do nothing while
 * the set or the callback they need is absent. The link helpers at the end turn configured text
 * into web addresses.
 */
#include "features/profile/profile_screen_services.h"

#include <QtQml/qqml.h>
#include <QQmlEngine>

#include "core/diagnostics/app_diagnostic_log.h"
#include "core/diagnostics/exception_text.h"
#include "core/diagnostics/logged_task.h"

namespace corvane {

void ProfileStateHolder::set(State state) {
  if (state == state_) return;
  state_ = state;
  Q_EMIT changed();
}

ProfileScreenModel::~ProfileScreenModel() = default;

void ProfileScreenModel::attach(ProfileScreenServices services) {
  // opened_ stays true after detach, so a model that has lost its services cannot be attached a
  // second time.
  if (s_ || opened_) return;
  s_.emplace(std::move(services));
  opened_ = true;
  opened();
}

void ProfileScreenModel::detach() {
  if (!s_) return;
  // Runs while s_ is still filled, because overrides reach the services through s() to disconnect
  // from them.
  closing();
  s_.reset();
  notify();
}

void ProfileScreenModel::componentComplete() {
  if (s_ || opened_) return;
  std::optional<ProfileScreenServices> services;
  ProfileScreenContext::adoptFromEngine(this, services);
  if (services) attach(std::move(*services));
}

void ProfileScreenModel::back() {
  if (s_ && s_->pop) s_->pop();
}

void ProfileScreenModel::go(const QString& location) const {
  if (s_ && s_->go) s_->go(location);
}

void ProfileScreenModel::push(const QString& location) const {
  if (s_ && s_->push) s_->push(location);
}

void ProfileScreenModel::toast(const QString& message) const {
  if (s_ && s_->toast) s_->toast(message);
}

void ProfileScreenModel::record(const QString& message, const QString& source,
                                const QString& error) const {
  if (s_ && s_->log) s_->log->record(message, source, error);
}

void ProfileScreenModel::spawn(QCoro::Task<> task, QString source) {
  spawnLogged(std::move(task), s_ ? s_->log : nullptr, source, source);
}

QString ProfileScreenModel::describe(std::exception_ptr error) {
  return exceptionText(std::move(error));
}

namespace support_links {

std::optional<QUrl> webUrl(const QString& text) {
  const QString trimmed = text.trimmed();
  if (trimmed.isEmpty()) return std::nullopt;
  const QString full =
      trimmed.startsWith(QLatin1String("http")) ? trimmed : QStringLiteral("https://") + trimmed;
  const QUrl url(full, QUrl::StrictMode);
  if (!url.isValid() || url.host().isEmpty()) return std::nullopt;
  const QString scheme = url.scheme().toLower();
  // Checked on the parsed scheme, since a text may begin with "http" and still name another
  // scheme.
  if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) return std::nullopt;
  return url;
}

QString chatLink(const QString& value) {
  const QString v = value.trimmed();
  if (v.startsWith(QLatin1String("http"))) return v;
  if (v.startsWith(kChatHost)) return QStringLiteral("https://") + v;
  QString handle = v;
  // "@help" and "help" therefore give the same link.
  if (handle.startsWith(QLatin1Char('@'))) handle.remove(0, 1);
  return QStringLiteral("https://") + kChatHost + QLatin1Char('/') + handle;
}

}  // namespace support_links

}  // namespace corvane
