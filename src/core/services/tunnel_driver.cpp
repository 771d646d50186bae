#include "core/services/tunnel_driver.h"

#include <qcoro/qcorosignal.h>

#include "core/rule_strategy/rule_strategy_service.h"
#include "core/security/core_integrity.h"
#include "core/storage/app_preferences.h"
#include "core/time/clock.h"
#include "core/v2ray_url/v2ray_url.h"

namespace corvane {
namespace {

const QString kIntegrityMessage =
    QStringLiteral("xray.exe 完整性校验失败，请重新安装或从官方渠道获取");
const QString kParseMessage = QStringLiteral("节点链接格式无效，请确认 shareLink 正确");
const QString kStatusTimeoutMessage = QStringLiteral("等待 Windows 隧道就绪超时");
const QString kTunnelStatusMessage = QStringLiteral("隧道状态异常");

QVariantMap normaliseStatus(const QVariant& arguments) {
  QVariantMap status;
  if (arguments.typeId() == QMetaType::QVariantMap) {
    status = arguments.toMap();
  } else if (arguments.typeId() == QMetaType::QVariantHash) {
    const QVariantHash hash = arguments.toHash();
    for (auto it = hash.begin(); it != hash.end(); ++it) status.insert(it.key(), it.value());
  }
  return status;
}

QString textOf(const QVariantMap& map, const char* key) {
  const QVariant v = map.value(QLatin1String(key));
  return v.isValid() && !v.isNull() ? v.toString() : QString();
}

// The host's count of accepted starts, when the report carries one.
std::optional<qint64> generationOf(const QVariantMap& status) {
  const QVariant v = status.value(QStringLiteral("tunnelGeneration"));
  bool ok = false;
  const qint64 g = v.toLongLong(&ok);
  if (!v.isValid() || !ok) return std::nullopt;
  return g;
}

}  // namespace

// One connect's wait for the host's first decisive report.
class TunnelPendingStart : public QObject {
  Q_OBJECT
 public:
  // The newest tunnel generation the driver had heard of when this start was sent: reports of
  // that generation or an older one belong to an earlier start (one that timed out, say) and
  // must not decide this one.
  std::optional<qint64> earlierGeneration;
  bool resolved = false;
  QVariantMap status;
  std::optional<PlatformError> error;

  void resolve(QVariantMap s) {
    if (resolved) return;
    resolved = true;
    status = std::move(s);
    Q_EMIT wake();
  }
  void fail(PlatformError e) {
    if (resolved) return;
    resolved = true;
    error = std::move(e);
    Q_EMIT wake();
  }

 Q_SIGNALS:
  void wake();
};

TunnelDriver::TunnelDriver(TunnelChannel& channel, AppPreferences& preferences,
                           RuleStrategyService& strategies, Clock& clock, Options options,
                           QObject* parent)
    : QObject(parent),
      channel_(channel),
      preferences_(preferences),
      strategies_(strategies),
      clock_(clock),
      options_(std::move(options)) {}

TunnelDriver::~TunnelDriver() {
  if (handlerBound_) channel_.setIncomingHandler(nullptr);
}

PlatformError TunnelDriver::translate(const PlatformError& e) {
  const QString& code = e.code();
  const QString& message = e.message();
  auto orDefault = [&](const QString& fallback) { return message.isEmpty() ? fallback : message; };
  if (code == QLatin1String("INTEGRITY_ERROR")) return {code, kIntegrityMessage};
  if (code == QLatin1String("PARSE_ERROR")) return {code, kParseMessage};
  if (code == QLatin1String("XRAY_NOT_FOUND")) {
    return {code, QStringLiteral("xray.exe 未找到，请将 Xray 核心放置到应用同目录")};
  }
  if (code == QLatin1String("PROCESS_ERROR")) {
    return {code, QStringLiteral("无法启动 xray 进程，请检查节点链接或 xray 版本")};
  }
  if (code == QLatin1String("PROXY_ERROR")) return {code, QStringLiteral("无法设置系统代理")};
  if (code == QLatin1String("KILL_SWITCH_ERROR")) {
    return {code, orDefault(QStringLiteral("断网保护需要管理员权限"))};
  }
  if (code == QLatin1String("INVALID_ARGS") || code == QLatin1String("IO_ERROR")) {
    return {code, orDefault(QStringLiteral("配置无效"))};
  }
  if (code == QLatin1String("STATUS_TIMEOUT")) return {code, kStatusTimeoutMessage};
  if (code == QLatin1String("TUNNEL_STATUS_ERROR")) return {code, orDefault(kTunnelStatusMessage)};
  return e;
}

QVariant TunnelDriver::onIncomingCall(const QString& method, const QVariant& arguments) {
  if (method != QLatin1String("onStatusChanged")) return QVariant();
  const QVariantMap status = normaliseStatus(arguments);
  const QString state = textOf(status, "state").toLower();
  // The listener hears first, so the connection service is already up when connect returns.
  if (listener_) listener_(status);
  const std::optional<qint64> generation = generationOf(status);
  const bool fromEarlierStart = pending_ && generation && pending_->earlierGeneration &&
                                *generation <= *pending_->earlierGeneration;
  if (generation && (!lastGeneration_ || *generation > *lastGeneration_)) {
    lastGeneration_ = generation;
  }
  if (pending_ && !pending_->resolved && !fromEarlierStart) {
    if (state == QLatin1String("connected")) {
      pending_->resolve(status);
    } else if (state == QLatin1String("error") || state == QLatin1String("disconnected")) {
      // A report with a code is a host error like any other (a kill-switch report without a
      // message still gets its fixed text); only code-less reports fall back to the generic one.
      const QString code = textOf(status, "code");
      pending_->fail(PlatformError(code.isEmpty() ? QStringLiteral("TUNNEL_STATUS_ERROR") : code,
                                   textOf(status, "message")));
    }
  }
  return true;
}

QCoro::Task<> TunnelDriver::ensureInitialized() {
  if (initialized_) co_return;
  if (!handlerBound_) {
    // Installed before initialize so that reports sent while the host starts are not lost.
    channel_.setIncomingHandler([this](const QString& method, const QVariant& arguments) {
      return onIncomingCall(method, arguments);
    });
    handlerBound_ = true;
  }
  co_await channel_.initialize();
  initialized_ = true;
}

QCoro::Task<bool> TunnelDriver::verifyXrayIntegrity() {
  co_return verifyCoreIntegrity(options_.executablePath, options_.expectedCoreSha256);
}

QCoro::Task<ShapingSettings> TunnelDriver::readSettings() {
  ShapingSettings s;
  s.proxyMode = preferences_.getProxyMode();
  s.customRules = preferences_.getCustomRules();
  s.dnsMode = preferences_.getDnsMode();
  s.customDns = preferences_.getCustomDns();
  // Joined once and kept by the store, so a reconnect (recovery, fallback) copies it as text.
  s.joinedStrategy = co_await strategies_.activeStrategyRulesJoined();
  if (options_.settingsOverride) options_.settingsOverride(s);
  co_return s;
}

QCoro::Task<bool> TunnelDriver::connectV2Ray(QString link) {
  link = link.trimmed();
  if (link.isEmpty()) co_return false;

  auto pending = std::make_shared<TunnelPendingStart>();
  pending->earlierGeneration = lastGeneration_;
  std::optional<bool> result;
  std::exception_ptr failure;
  try {
    result = co_await connectSteps(std::move(link), pending);
  } catch (const PlatformError& e) {
    PlatformError translated = translate(e);
    if (translated.message().isEmpty()) translated = {translated.code(), kTunnelStatusMessage};
    failure = std::make_exception_ptr(translated);
  } catch (...) {
    failure = std::make_exception_ptr(PlatformError(QStringLiteral("PARSE_ERROR"), kParseMessage));
  }
  // Whatever happened, this start is over: free the slot, settle what nobody reported.
  if (pending_ == pending) pending_.reset();
  pending->resolve({{QStringLiteral("state"), QStringLiteral("disconnected")},
                    {QStringLiteral("code"), QStringLiteral("CONNECT_ABORTED")},
                    {QStringLiteral("message"), QString()}});
  if (failure) std::rethrow_exception(failure);
  co_return *result;
}

QCoro::Task<bool> TunnelDriver::connectSteps(QString link,
                                             std::shared_ptr<TunnelPendingStart> pending) {
  co_await ensureInitialized();
  pending_ = pending;

  const std::unique_ptr<V2RayURL> parsed = parseV2RayFromURL(link);
  if (!co_await verifyXrayIntegrity()) {
    throw PlatformError(QStringLiteral("INTEGRITY_ERROR"), kIntegrityMessage);
  }
  const QVariant permission = co_await channel_.requestPermission();
  if (!(permission.typeId() == QMetaType::Bool && permission.toBool())) co_return false;

  // The shaping steps are pure, so the settings can be read before the inbound is added.
  const ShapingSettings settings = co_await readSettings();
  const QString text = XrayConfigShaper::shapeConfiguration(*parsed, settings);
  const bool killSwitch = options_.killSwitchOverride.value_or(preferences_.getKillSwitchEnabled());

  // Whatever was heard of until now belongs to earlier starts.
  pending->earlierGeneration = lastGeneration_;
  const QVariant started = co_await channel_.startTunnel(text, parsed->remark(), killSwitch);
  if (!(started.typeId() == QMetaType::Bool && started.toBool())) co_return false;

  if (!pending->resolved) {
    bool timedOut = false;
    QPointer<ClockTimer> timer = clock_.singleShot(kStatusTimeoutMs, pending.get(), [&] {
      timedOut = true;
      Q_EMIT pending->wake();
    });
    while (!pending->resolved && !timedOut)
      co_await qCoro(pending.get(), &TunnelPendingStart::wake);
    if (timer) timer->stop();
    if (!pending->resolved) {
      throw PlatformError(QStringLiteral("STATUS_TIMEOUT"), kStatusTimeoutMessage);
    }
  }
  if (pending->error) throw *pending->error;
  co_return true;
}

QCoro::Task<> TunnelDriver::disconnectV2Ray() {
  try {
    co_await channel_.stopTunnel();
  } catch (...) {
    // Stopping is best effort: the tunnel may already be gone.
  }
}

}  // namespace corvane

#include "tunnel_driver.moc"
