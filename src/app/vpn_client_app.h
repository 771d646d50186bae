#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "app/app_router.h"
#include "app/desktop_shell.h"
#include "app/main_shell.h"
#include "core/api/client_api_models.h"
#include "core/utils/top_notice.h"
#include "features/auth/auth_screen_services.h"

class QQmlEngine;
class QJSEngine;

namespace corvane {

class AppContext;
class HomeViewModel;
class SecurityViewModel;
struct ProfileScreens;
class ProfileStateHolder;
struct SubscribeScreens;
class LineQualityTestService;
class LineSelectionViewModel;
class ServersViewModel;
template <typename VM>
class ScreenServicesProvider;
class MainWindow;

// The app root: the router with its guard, the five-tab shell, the top toasts, the brand
// configuration and the theme's text scale. QML reaches it as the singleton `VpnClientApp`
// of the engine that shows it.
class VpnClientApp : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON
  Q_PROPERTY(QString title READ title CONSTANT)
  Q_PROPERTY(corvane::AppRouter* router READ router CONSTANT)
  Q_PROPERTY(corvane::MainShell* shell READ shell CONSTANT)
  Q_PROPERTY(corvane::TopNotices* toasts READ toasts CONSTANT)
  Q_PROPERTY(corvane::DesktopShell* desktop READ desktop CONSTANT)
  Q_PROPERTY(qreal textScale READ textScale NOTIFY changed)
  Q_PROPERTY(bool brandLoaded READ brandLoaded NOTIFY changed)
 public:
  static constexpr char kEngineProperty[] = "corvaneAppRoot";
  static constexpr qreal kTextScaleMin = 0.9;
  static constexpr qreal kTextScaleMax = 1.4;
  // With CORVANE_REPORT_ROUTES=1 in the environment, every routed location prints
  // "corvane: route <location> <screen>" to standard error, for runs watched from outside.
  static constexpr char kReportRoutesVar[] = "CORVANE_REPORT_ROUTES";
  // How long start-up waits for the first frame before it starts the rest anyway.
  static constexpr int kFirstFrameWaitMs = 2000;

  VpnClientApp(AppContext& context, DesktopShell& desktop, QObject* parent = nullptr);
  ~VpnClientApp() override;

  // The root that `engine` shows (set before its screens load).
  static VpnClientApp* create(QQmlEngine* engine, QJSEngine*);
  void attachTo(QQmlEngine& engine);

  // Life-cycle registration, the close handling and layout fix, the brand configuration.
  // `initialLocation`: where the router starts (the bare root starts at the splash).
  void start(MainWindow* window, const QString& initialLocation = QString());

  // The events poll on user navigation and on return to the foreground; a no-op until the
  // events poller is wired.
  void setEventsPoll(std::function<void()> poll);

  static qreal clampTextScale(qreal scale);

  QString title() const { return QStringLiteral("Corvane"); }
  AppRouter* router() const { return router_.get(); }
  MainShell* shell() const { return shell_.get(); }
  TopNotices* toasts() const { return toasts_.get(); }
  DesktopShell* desktop() const { return &desktop_; }
  qreal textScale() const { return textScale_; }
  bool brandLoaded() const { return brand_.has_value(); }

  // The brand configuration: computed once (from the backend's brand answer; nothing when that
  // fails), then cached. Calls while it is being computed wait for the same answer.
  QCoro::Task<std::optional<BrandConfig>> brandConfig();

 Q_SIGNALS:
  void changed();
  void brandResolved();

 private:
  void onApplicationStateChanged(Qt::ApplicationState state);
  QCoro::Task<> computeBrand();
  void updateTextScale();

  AppContext& context_;
  DesktopShell& desktop_;
  std::unique_ptr<AppRouter> router_;
  std::unique_ptr<MainShell> shell_;
  std::unique_ptr<TopNotices> toasts_;
  // What the sign-in screens reach (attached to the engine with the root).
  std::unique_ptr<AuthScreenContext> authScreens_;
  std::unique_ptr<ScreenServicesProvider<HomeViewModel>> homeServices_;
  std::unique_ptr<ScreenServicesProvider<SecurityViewModel>> securityServices_;
  // The profile state outlives the profile tab; the context serves the profile screens.
  std::unique_ptr<ProfileStateHolder> profileState_;
  std::unique_ptr<ScreenServicesProvider<ProfileScreens>> profileScreens_;
  std::unique_ptr<ScreenServicesProvider<SubscribeScreens>> subscribeServices_;
  std::unique_ptr<ScreenServicesProvider<ServersViewModel>> serversServices_;
  std::unique_ptr<LineQualityTestService> lineTester_;
  std::unique_ptr<ScreenServicesProvider<LineSelectionViewModel>> lineServices_;
  std::function<void()> eventsPoll_;
  qreal textScale_ = 1.0;
  bool brandStarted_ = false;
  std::optional<std::optional<BrandConfig>> brand_;
  bool started_ = false;
};

}  // namespace corvane
