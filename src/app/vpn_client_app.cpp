/*
 * Builds the objects behind the screens, publishes them to a QML engine and starts them in stages.
 * The constructor wires router, shell, toasts and screen services together; attachTo then has to
 * run before the engine asks for the singleton, because create finds the root through an engine
 * property. start takes effect once and holds back the tray, the brand request and the router
 * until the first frame or a timeout. The events poll is a shared callback that stays empty until
 * it is set, so its callers test it first.
 */
#include "app/vpn_client_app.h"

#include <QGuiApplication>
#include <QQmlEngine>
#include <QScreen>

#include <QtQml/qqmlextensionplugin.h>
#include <qcoro/qcorosignal.h>

#include <cstdio>

#include "app/app_context.h"
#include "app/app_router.h"
#include "app/desktop_shell.h"
#include "app/error_reporting.h"
#include "app/home_services.h"
#include "app/main_shell.h"
#include "app/main_window.h"
#include "app/security_services.h"
#include "app/profile_services.h"
#include "app/purchase_services.h"
#include "app/servers_services.h"
#include "core/utils/top_notice.h"

// The feature screens the routes load by URL.
Q_IMPORT_QML_PLUGIN(Corvane_Features_AuthPlugin)

namespace corvane {

VpnClientApp::VpnClientApp(AppContext& context, DesktopShell& desktop, QObject* parent)
    : QObject(parent), context_(context), desktop_(desktop) {
  router_ = std::make_unique<AppRouter>(context.authManager(), context.launchAtStartup());
  shell_ = std::make_unique<MainShell>(*router_,
                                       context.refreshNotifiers().homeTabRefreshNotifier(), [this] {
                                         // Reads the member at call time, so a poll set after
                                         // construction is still picked up.
                                         if (eventsPoll_) eventsPoll_();
                                       });
  toasts_ = std::make_unique<TopNotices>(context.clock());
  // The factory dereferences router_ and toasts_ whenever it runs, so both are built above it. The
  // same holds for the providers below.
  homeServices_ = std::make_unique<HomeServicesProvider>(
      [this] { return homeServicesFor(context_, *router_, *toasts_); });
  securityServices_ = std::make_unique<SecurityServicesProvider>(
      [this] { return securityServicesFor(context_, *toasts_); });
  subscribeServices_ = std::make_unique<SubscribeServicesProvider>(
      [this] { return subscribeServicesFor(context_, *router_, *toasts_); });
  serversServices_ = std::make_unique<ServersServicesProvider>(
      [this] { return serversServicesFor(context_, *router_, *toasts_); });
  // Owned here and not by the factory, so every run of the factory below shares this one tester.
  lineTester_ = std::make_unique<LineQualityTestService>(context.clock());
  lineServices_ = std::make_unique<LineSelectionServicesProvider>(
      [this] { return lineSelectionServicesFor(context_, *router_, *toasts_, *lineTester_); });
  desktop_.setNavigator(router_.get());
  updateTextScale();

  AuthScreenServices auth;
  auth.clock = &context.clock();
  auth.repository = &context.authRepository();
  auth.authApi = &context.authApi();
  auth.clientApi = &context.clientApi();
  auth.secureStorage = &context.secureStorage();
  auth.refreshRuntimeConfig = [this] {
    // Base URLs given on the command line stay exactly those for the run.
    if (context_.bffPinned()) return;
    // The service goes in as a parameter, not a capture: captures live in the temporary lambda
    // object, which is gone after this statement, while parameters are kept in the coroutine frame
    // across the await.
    spawnDetached([](RuntimeBffConfigService* runtime) -> QCoro::Task<> {
      co_await runtime->refreshFromServer();
    }(&context_.runtimeBffConfig()));
  };
  auth.pollEvents = [this] {
    if (eventsPoll_) eventsPoll_();
  };
  auth.go = [this](const QString& location) { router_->goTo(location); };
  auth.push = [this](const QString& location) { router_->pushTo(location); };
  auth.toast = [this](const QString& message) { toasts_->showTopSnackBar(message); };
  authScreens_ = std::make_unique<AuthScreenContext>(std::move(auth));
  profileState_ = std::make_unique<ProfileStateHolder>();
  // Unlike the other providers, this one builds its services once, right here, and hands out
  // copies of them. It therefore needs profileState_ and the members set above to exist already.
  profileScreens_ = std::make_unique<ProfileScreenContext>(
      [services = profileServicesFor(context, *this, *profileState_)] { return services; });
}

// Defined here because unique_ptr needs the complete types that the header merely
// forward-declares.
VpnClientApp::~VpnClientApp() = default;

VpnClientApp* VpnClientApp::create(QQmlEngine* engine, QJSEngine*) {
  // Yields null for an engine that attachTo has not prepared.
  auto* app = engine->property(kEngineProperty).value<VpnClientApp*>();
  // C++ code owns the root; without this the engine would take the returned singleton as its own
  // and delete it too.
  if (app) QJSEngine::setObjectOwnership(app, QJSEngine::CppOwnership);
  return app;
}

void VpnClientApp::attachTo(QQmlEngine& engine) {
  engine.setProperty(kEngineProperty, QVariant::fromValue(this));
  authScreens_->attachTo(engine);
  homeServices_->attachTo(engine);
  securityServices_->attachTo(engine);
  profileScreens_->attachTo(engine);
  subscribeServices_->attachTo(engine);
  serversServices_->attachTo(engine);
  lineServices_->attachTo(engine);
}

void VpnClientApp::setEventsPoll(std::function<void()> poll) {
  eventsPoll_ = std::move(poll);
}

qreal VpnClientApp::clampTextScale(qreal scale) {
  return std::clamp(scale, kTextScaleMin, kTextScaleMax);
}

void VpnClientApp::updateTextScale() {
  // The desktop's text scaling shows as a logical DPI above 96.
  const QScreen* screen = QGuiApplication::primaryScreen();
  // 120 DPI gives 1.25 and is kept; 144 DPI gives 1.5 and is cut to 1.4; 72 DPI gives 0.75 and is
  // raised to 0.9. Without a screen the scale is 1.0.
  const qreal scale = clampTextScale(screen ? screen->logicalDotsPerInch() / 96.0 : 1.0);
  if (!qFuzzyCompare(scale, textScale_)) {
    textScale_ = scale;
    Q_EMIT changed();
  }
}

void VpnClientApp::start(MainWindow* window, const QString& initialLocation) {
  if (started_) return;
  started_ = true;
  if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    connect(app, &QGuiApplication::applicationStateChanged, this,
            &VpnClientApp::onApplicationStateChanged);
  }
  // The lambda keeps the last printed line, so repeated change signals for the same location and
  // screen print once.
  if (qEnvironmentVariable(kReportRoutesVar) == QLatin1String("1")) {
    connect(router_.get(), &AppRouter::changed, this, [this, last = QString()]() mutable {
      const RoutedPage* top = router_->pages()->top();
      const QString location = router_->location();
      const QString shown = top && top->route ? top->route->screen.toString() : QString();
      const QString line = location + QLatin1Char(' ') + shown;
      if (line == last) return;
      last = line;
      std::fprintf(stderr, "corvane: route %s\n", qPrintable(line));
      std::fflush(stderr);
    });
  }
  desktop_.setWindow(window);
  desktop_.scheduleWindowsLayoutFix();
  // The first frame needs none of this: the tray, the brand and the guard (which opens the
  // encrypted store) start once the splash is on screen.
  auto done = std::make_shared<bool>(false);
  // The signal connection and the timer each hold a copy of this lambda. The shared flag lets
  // whichever comes first do the work and turns the other into a no-op.
  auto rest = [this, initialLocation, done] {
    if (*done) return;
    *done = true;
    spawnDetached(desktop_.initWindowCloseToMinimize());
    spawnDetached(computeBrand());
    // Router and location are parameters, so the coroutine does not lean on the captures of the
    // outer lambda after it suspends.
    spawnDetached([](QPointer<AppRouter> router, QString initial) -> QCoro::Task<> {
      if (router) co_await router->start(std::move(initial));
    }(router_.get(), initialLocation));
  };
  // With no window, or one that has already drawn, there is no signal to wait for and the rest
  // runs at once.
  if (window && !window->isFirstFrameShown()) {
    connect(window, &MainWindow::firstFrameShown, this, rest, Qt::SingleShotConnection);
    // A window that never draws (no usable renderer) must not hold the client back.
    context_.clock().singleShot(kFirstFrameWaitMs, this, rest);
  } else {
    rest();
  }
}

void VpnClientApp::onApplicationStateChanged(Qt::ApplicationState state) {
  if (state != Qt::ApplicationActive) return;
  // Detached, so the events poll below does not wait for the session check.
  spawnDetached([](AuthManager* auth) -> QCoro::Task<> {
    co_await auth->ensureFreshSession();
  }(&context_.authManager()));
  if (eventsPoll_) eventsPoll_();
}

QCoro::Task<> VpnClientApp::computeBrand() {
  if (brandStarted_) co_return;
  // Set before the await, so a second call during the request does not send another one.
  brandStarted_ = true;
  QPointer<VpnClientApp> self(this);
  const ApiResponse<BrandConfig> r = co_await context_.clientApi().getBrand();
  // The root may have been destroyed during the request; no member may be touched before this
  // check.
  if (!self) co_return;
  // The outer optional says that the request has ended, the inner one whether it gave a brand. A
  // failure is stored as well, so brandLoaded turns true and the request is not repeated.
  brand_ = r.success && r.data ? std::optional<BrandConfig>(*r.data) : std::nullopt;
  Q_EMIT changed();
  Q_EMIT brandResolved();
}

QCoro::Task<std::optional<BrandConfig>> VpnClientApp::brandConfig() {
  QPointer<VpnClientApp> self(this);
  if (!brandStarted_) spawnDetached(computeBrand());
  // Tested after the spawn: if the computation finished without suspending, its signal has already
  // gone by and waiting for it would not end.
  if (!brand_) co_await qCoro(this, &VpnClientApp::brandResolved);
  if (!self || !brand_) co_return std::nullopt;
  // A copy: QCoro moves from a returned lvalue, which would empty the cached brand.
  co_return std::optional<BrandConfig>(*brand_);
}

}  // namespace corvane
