// The profile tab and the screens it leads to, over the client's real services (session,
// ClientApi, connection service, tunnel driver, diagnostic log, auto-start) against a backend
// double and a scripted tunnel host, in virtual time. The desktop's browser, clipboard and save
// dialog are recorded.
#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

#include "../../app/app_root_fixture.h"
#include "auth/auth_manager.h"
#include "core/api/api_endpoints.h"
#include "core/api/client_api.h"
#include "core/diagnostics/app_diagnostic_log.h"
#include "core/services/refresh_notifiers.h"
#include "core/services/vpn_connection_service.h"
#include "core/storage/app_preferences.h"
#include "core/utils/top_notice.h"
#include "features/profile/change_password_view_model.h"
#include "features/profile/devices_view_model.h"
#include "features/profile/feedback_view_model.h"
#include "features/profile/profile_view_model.h"
#include "features/profile/support_view_models.h"
#include "screen_fixture.h"
#include "task_wait.h"

namespace corvane::test {
namespace {

using Json = nlohmann::ordered_json;

// Wraps a payload in the backend's success envelope. ok(nullptr) gives "data": null, for calls
// whose answer carries nothing.
Json ok(Json data) {
  return Json{{"success", true}, {"data", std::move(data)}};
}

// One entry of the device list as the backend sends it. The last activity is a fixed time, so
// results do not depend on the day the tests run.
Json device(const QString& id, const QString& name, const QString& type = "windows",
            const QString& lastActive = "2026-12-18T08:00:00Z") {
  return Json{{"id", id.toStdString()},
              {"deviceName", name.toStdString()},
              {"deviceType", type.toStdString()},
              {"lastActiveAt", lastActive.toStdString()}};
}

// Fixture for the profile screens. Tests set the backend's replies, open one or more view models
// over the same services, and then check the routes, links, toasts and requests recorded here.
class ProfileScreensTest : public ScreenFixture {
 protected:
  void SetUp() override {
    ScreenFixture::SetUp();
    // A failed ASSERT in the base SetUp only leaves that function, so this check keeps the code
    // from going on with a half-built fixture.
    if (HasFatalFailure()) return;
    // Several tests end the session, and the sign-out request then needs an answer.
    backend_.on("POST", ApiEndpoints::authLogout, ScriptedReply::json(ok(nullptr)));
  }

  // The view models are destroyed while the services they point to still exist; remaining requests
  // are drained after that.
  void TearDown() override {
    models_.clear();
    drainRequests(100);
  }

  // The account, its brand and its devices as the backend tells them.
  void serveAccount(bool member, int deviceLimit = 3, std::optional<QString> expires = {}) {
    Json user{{"email", "user@example.com"},
              {"hasActiveSubscription", member},
              {"deviceLimit", deviceLimit}};
    // Without an expiry the key is left out altogether instead of being sent as null.
    if (expires) user["subscriptionExpiresAt"] = expires->toStdString();
    // A later call replaces the reply, which is how a test changes the account while a screen is
    // open.
    backend_.on("GET", ApiEndpoints::authMe, ScriptedReply::json(ok(user)));
    backend_.on("GET", ApiEndpoints::brand, ScriptedReply::json(ok(Json::object())));
  }
  // The total is derived from the items, so the two cannot disagree.
  void serveDevices(const Json& items) {
    backend_.on("GET", ApiEndpoints::clientDevices,
                ScriptedReply::json(ok({{"items", items}, {"total", items.size()}})));
  }

  // An empty device list, then, once this device reported itself, just this one ("PC").
  QString serveNoDeviceUntilThisOneReports() {
    // Reading the id first also creates it, so the device in the second reply is the same one the
    // client reports about itself.
    const QString id = context_->preferences().getOrCreateDeviceId();
    // The first GET finds nothing and the second finds this device, which matches a client that
    // lists, reports itself and lists again.
    backend_.onSequence(
        "GET", ApiEndpoints::clientDevices,
        {ScriptedReply::json(ok({{"items", Json::array()}, {"total", 0}})),
         ScriptedReply::json(ok({{"items", Json::array({device(id, "PC")})}, {"total", 1}}))});
    backend_.on("POST", ApiEndpoints::clientDevices,
                ScriptedReply::json(ok({{"deviceId", id.toStdString()}})));
    return id;
  }

  // Hands the real services to a view model, with the desktop, navigation and brand replaced by
  // recorders. The callbacks use this fixture's fields at the time of the call, so most of them
  // can be changed after opening.
  ProfileScreenServices services() {
    AppContext& c = *context_;
    ProfileScreenServices s;
    s.clock = clock_;
    s.auth = &c.authManager();
    s.repository = &c.authRepository();
    s.api = &c.clientApi();
    s.preferences = &c.preferences();
    s.launch = &c.launchAtStartup();
    s.log = &c.diagnosticLog();
    s.vpn = &c.vpnConnection();
    s.notifiers = &c.refreshNotifiers();
    s.profileState = &profileState_;
    s.desktop.openUrl = [this](const QUrl& url) {
      opened_ << url.toString();
      // The return value tells the view model whether the browser took the link; false leads to
      // the clipboard fallback.
      return browserWorks_;
    };
    s.desktop.copyText = [this](const QString& text) { clipboard_ = text; };
    // Decided when the services are built: with saveDialog_ false the callback stays unset, which
    // stands for a desktop without a save dialog. It must therefore be set before open().
    if (saveDialog_) {
      s.desktop.chooseSavePath = [this](QString name) -> QCoro::Task<std::optional<QString>> {
        suggestedNames_ << name;
        // An empty savePath_ means the user cancelled the dialog.
        co_return std::optional<QString>(savePath_);
      };
    }
    s.brand = [this]() -> QCoro::Task<std::optional<BrandConfig>> {
      co_return std::optional<BrandConfig>(brand_);
    };
    s.go = [this](const QString& to) { went_ << to; };
    s.push = [this](const QString& to) { pushed_ << to; };
    s.pop = [this] { ++pops_; };
    s.toast = [this](const QString& text) { toasts_->showTopSnackBar(text); };
    return s;
  }

  // Creates a view model, attaches it to fresh services and keeps it until TearDown. Several can
  // be open together, and they share profileState_ and the recorders.
  template <class Model>
  Model& open() {
    auto model = std::make_unique<Model>();
    // The reference is taken before the pointer moves into models_, because model is null after
    // that.
    Model& m = *model;
    m.attach(services());
    models_.push_back(std::move(model));
    return m;
  }
  void close(QObject& model) {
    std::erase_if(models_, [&](const std::unique_ptr<QObject>& m) { return m.get() == &model; });
  }

  // The screens here wait at most 30 s for what they expect.
  bool drive(const std::function<bool()>& done, qint64 limitMs = 30'000) {
    return ScreenFixture::drive(done, limitMs);
  }
  // Matches the path alone, so GET and POST requests to the same address come back together, in
  // the order they were recorded.
  std::vector<RecordedRequest> requestsTo(const QString& path) const {
    std::vector<RecordedRequest> out;
    for (const RecordedRequest& r : backend_.requests()) {
      if (r.path == path) out.push_back(r);
    }
    return out;
  }

  // Declared before models_, so it outlives the view models that were given its address.
  ProfileStateHolder profileState_;
  // Held as QObject so that models of different types fit in one list; its virtual destructor
  // deletes them correctly.
  std::vector<std::unique_ptr<QObject>> models_;
  QStringList opened_, suggestedNames_;
  int pops_ = 0;
  QString clipboard_;
  bool browserWorks_ = true;
  bool saveDialog_ = true;
  std::optional<QString> savePath_;
  std::optional<BrandConfig> brand_;
};

// --- profile -------------------------------------------------------------------------------

TEST_F(ProfileScreensTest, MemberSeesExpiryAndDevicesOfTheLimit) {
  signIn();
  serveAccount(true, 3, QStringLiteral("2027-03-01T00:00:00Z"));
  serveDevices(Json::array({device("d1", "A"), device("d2", "B")}));
  ProfileViewModel& vm = open<ProfileViewModel>();
  // Holds right after opening, before the event loop has brought in any answer.
  EXPECT_TRUE(vm.spinnerOnly());
  // The condition names both the finished load and the expected device count, so the checks below
  // do not run on a half-filled page.
  ASSERT_TRUE(drive([&] { return !vm.loadRunning() && vm.deviceCount() == 2; }));
  EXPECT_FALSE(vm.loading());
  EXPECT_EQ(vm.section(), "loggedInWithVip");
  EXPECT_EQ(vm.emailText(), "user@example.com");
  EXPECT_EQ(vm.vipLine(), "VIP 会员 - 2027-03-01 到期");
  // Two listed devices against the account's limit of 3.
  EXPECT_EQ(vm.deviceNote(), "2/3 已连接");
  // Listing and registering share this path, so a single request means the list was read and no
  // device was reported.
  EXPECT_EQ(requestsTo(ApiEndpoints::clientDevices).size(), 1u) << "no registration";

  vm.openEntry("renew");
  vm.openEntry("devices");
  vm.openEntry("password");
  vm.openEntry("contact");
  EXPECT_EQ(pushed_, QStringList({"/subscribe?scene=renew", "/profile/devices",
                                  "/profile/change-password", "/contact"}));

  // The session ends elsewhere (the tray's sign-out): the page shows the signed-out section.
  wait(context_->authManager().logout());
  ASSERT_TRUE(drive([&] { return vm.section() == "loggedOut"; }));
}

TEST_F(ProfileScreensTest, NonMemberSeesActiveDevicesAndThePromotion) {
  signIn();
  serveAccount(false, 1);
  serveDevices(Json::array({device("d1", "A")}));
  ProfileViewModel& vm = open<ProfileViewModel>();
  ASSERT_TRUE(drive([&] { return !vm.loadRunning() && vm.deviceCount() == 1; }));
  EXPECT_EQ(vm.section(), "loggedInNoVip");
  // A non-member sees a plain count; the limit of 1 served above does not appear.
  EXPECT_EQ(vm.deviceNote(), "1 台活跃");
  vm.openEntry("renew");
  vm.openEntry("subscribe");
  // Two entries were pressed but only one route was pushed, so "renew" did nothing.
  EXPECT_EQ(pushed_, QStringList({"/subscribe"})) << "renewal is for members only";
}

TEST_F(ProfileScreensTest, SignedOutRowsAreDimmedAndDoNothing) {
  ProfileViewModel& vm = open<ProfileViewModel>();
  ASSERT_TRUE(drive([&] { return !vm.loading(); }));
  EXPECT_EQ(vm.section(), "loggedOut");
  EXPECT_FALSE(vm.signedIn());
  EXPECT_EQ(vm.deviceNote(), "");
  for (const char* entry : {"password", "devices", "renew", "contact"}) vm.openEntry(entry);
  EXPECT_TRUE(pushed_.isEmpty()) << pushed_.join(',').toStdString();
  // Without a session there is nothing to sign out of, so the dialog does not open.
  vm.requestLogout();
  EXPECT_FALSE(vm.logoutDialogOpen());
  vm.openEntry("about");
  vm.openEntry("login");
  // About is pushed on top of the page, while login goes through the other navigation callback.
  EXPECT_EQ(pushed_, QStringList({"/about"}));
  EXPECT_EQ(went_, QStringList({"/login"}));
  EXPECT_TRUE(backend_.requests().empty() || requestsTo(ApiEndpoints::authMe).empty());
}

TEST_F(ProfileScreensTest, EmptyDeviceListRegistersThisDevice) {
  signIn();
  serveAccount(true, 3);
  const QString id = serveNoDeviceUntilThisOneReports();
  ProfileViewModel& vm = open<ProfileViewModel>();
  ASSERT_TRUE(drive([&] { return !vm.loadRunning() && vm.deviceCount() == 1; }));
  EXPECT_EQ(vm.deviceNote(), "1/3 已连接");
  // Reading the list and reporting the device use the same path, so the reports are picked out by
  // method.
  const std::vector<RecordedRequest> reports = [&] {
    std::vector<RecordedRequest> out;
    for (const RecordedRequest& r : requestsTo(ApiEndpoints::clientDevices)) {
      if (r.method == "POST") out.push_back(r);
    }
    return out;
  }();
  // Has to be an ASSERT: front() below must not be called on an empty vector.
  ASSERT_EQ(reports.size(), 1u);
  const Json body = reports.front().json();
  EXPECT_EQ(body.value("deviceId", ""), id.toStdString());
  // The device id doubles as the fingerprint, so both keys carry the same value.
  EXPECT_EQ(body.value("deviceFingerprint", ""), id.toStdString());
  EXPECT_EQ(body.value("deviceType", ""), "windows");
}

TEST_F(ProfileScreensTest, ManualRefreshCoolsDownFor30SecondsAndIgnoresItsOwnSignal) {
  signIn();
  serveAccount(true, 3, QStringLiteral("2027-03-01T00:00:00Z"));
  serveDevices(Json::array({device("d1", "A")}));
  ProfileViewModel& vm = open<ProfileViewModel>();
  ASSERT_TRUE(drive([&] { return !vm.loadRunning() && vm.deviceCount() == 1; }));
  RefreshNotifier& signal = context_->refreshNotifiers().subscriptionStatusRefreshNotifier();
  // Both counters are read before the refresh, to tell its one signal from the reload that signal
  // must not cause on this screen.
  const int signalBefore = signal.value();
  const int loadsBefore = vm.loadsStarted();

  // The backend now has a later expiry and a higher limit, so an answer taken from the cache would
  // show up as the old date.
  serveAccount(true, 5, QStringLiteral("2027-06-01T00:00:00Z"));
  vm.refreshVipExpiry();
  // Set as soon as the refresh is accepted, so the page can show it before any reply.
  EXPECT_TRUE(vm.refreshingMembership());
  ASSERT_TRUE(drive([&] { return !vm.refreshingMembership(); }));
  EXPECT_EQ(vm.notice(), "会员到期时间已更新");
  EXPECT_EQ(vm.vipLine(), "VIP 会员 - 2027-06-01 到期");
  EXPECT_EQ(signal.value(), signalBefore + 1) << "the other screens are told once";
  // Gives a wrongly triggered reload time to start before the counter is compared.
  advance(1000);
  EXPECT_EQ(vm.loadsStarted(), loadsBefore) << "no reload for its own signal";

  advance(1000);
  EXPECT_EQ(vm.notice(), "") << "the notice goes after 2 s";

  // 10.5 s after the accepted refresh, then 29.5 s after it.
  advance(8500);
  const int meBefore = static_cast<int>(requestsTo(ApiEndpoints::authMe).size());
  vm.refreshVipExpiry();
  // Lets queued work run so that the notice is in place; the condition is never true.
  spinUntil([] { return false; }, 20);
  // 30 s minus 10.5 s leaves 19.5 s, and the text rounds down to 19.
  EXPECT_EQ(vm.notice(), "请 19 秒后再刷新会员时间");
  advance(19000);
  vm.refreshVipExpiry();
  spinUntil([] { return false; }, 20);
  // Only 0.5 s is left, which would round down to 0, so the text is held at 1.
  EXPECT_EQ(vm.notice(), "请 1 秒后再刷新会员时间") << "never 0";
  // The two refused refreshes sent no account request.
  EXPECT_EQ(static_cast<int>(requestsTo(ApiEndpoints::authMe).size()), meBefore);

  // Past the cool-down a refresh goes through again.
  advance(600);
  vm.refreshVipExpiry();
  ASSERT_TRUE(drive([&] { return !vm.refreshingMembership(); }));
  EXPECT_EQ(vm.notice(), "会员到期时间已更新");

  // Someone else's signal reloads the screen.
  const int loadsNow = vm.loadsStarted();
  signal.raise();
  ASSERT_TRUE(drive([&] { return vm.loadsStarted() > loadsNow && !vm.loadRunning(); }));
  EXPECT_EQ(vm.deviceLimit(), 5);
}

TEST_F(ProfileScreensTest, FailedManualRefreshShowsTheMessage) {
  signIn();
  serveAccount(true);
  serveDevices(Json::array({device("d1", "A")}));
  ProfileViewModel& vm = open<ProfileViewModel>();
  ASSERT_TRUE(drive([&] { return !vm.loadRunning() && vm.deviceCount() == 1; }));
  // The manual refresh has to reach the backend to meet this 500; the account answer cached by the
  // first load would hide it.
  backend_.on("GET", ApiEndpoints::authMe, ScriptedReply::json(500, Json{{"x", 1}}));
  const int signalBefore = context_->refreshNotifiers().subscriptionStatusRefreshNotifier().value();
  vm.refreshVipExpiry();
  ASSERT_TRUE(drive([&] { return !vm.refreshingMembership(); }));
  EXPECT_FALSE(vm.notice().isEmpty());
  EXPECT_NE(vm.notice(), "会员到期时间已更新");
  // Nothing changed, so the other screens are not told to reload.
  EXPECT_EQ(context_->refreshNotifiers().subscriptionStatusRefreshNotifier().value(), signalBefore);
}

// Connects a scripted tunnel, cancels one sign-out and confirms a second. The order is proved from
// inside the tunnel's stop, by counting the sign-out requests sent up to that moment.
TEST_F(ProfileScreensTest, SignOutTakesTheTunnelDownBeforeTheSession) {
  signIn();
  serveAccount(true);
  serveDevices(Json::array({device("d1", "A")}));
  host_->script("startTunnel", FakeTunnelHost::Script{true, std::nullopt, [](FakeTunnelHost& h) {
                                                        h.report("connected");
                                                      }});
  // Empty until the tunnel is stopped, so "never stopped" can be told apart from "stopped with 0
  // requests sent".
  std::optional<int> logoutsAtStop;
  host_->script("stopTunnel",
                FakeTunnelHost::Script{true, std::nullopt, [&](FakeTunnelHost& h) {
                                         logoutsAtStop = static_cast<int>(
                                             requestsTo(ApiEndpoints::authLogout).size());
                                         h.report("disconnected");
                                       }});
  Node node;
  node.id = "n1";
  node.name = "东京 01";
  VpnConnectionService& vpn = context_->vpnConnection();
  // The test waits for the connection state below instead of this task's result.
  const QCoro::Task<bool> connecting =
      vpn.connectResolved(ConnectPlan{node, "trojan://pw@n1.test:443?security=tls#n1"});
  ASSERT_TRUE(drive([&] { return vpn.state() == VpnConnectionState::connected; }));

  ProfileViewModel& vm = open<ProfileViewModel>();
  ASSERT_TRUE(drive([&] { return !vm.loadRunning() && vm.deviceCount() == 1; }));
  vm.requestLogout();
  ASSERT_TRUE(vm.logoutDialogOpen());
  vm.answerLogout(false);
  EXPECT_FALSE(vm.logoutDialogOpen());
  EXPECT_EQ(vpn.state(), VpnConnectionState::connected) << "cancelled: nothing happens";

  vm.requestLogout();
  vm.answerLogout(true);
  // The move to /login is taken as the end of the sign-out; the checks after it expect tunnel,
  // session and page to be finished.
  ASSERT_TRUE(drive([&] { return went_.contains("/login"); }));
  ASSERT_TRUE(logoutsAtStop.has_value()) << "the tunnel was stopped";
  EXPECT_EQ(*logoutsAtStop, 0) << "the tunnel went down before the session";
  EXPECT_EQ(requestsTo(ApiEndpoints::authLogout).size(), 1u);
  EXPECT_EQ(vpn.state(), VpnConnectionState::disconnected);
  EXPECT_FALSE(wait(context_->authManager().loadSession()).has_value());
  // This holder is shared by the profile screens, so the sign-out has to show there and not just
  // in this view model.
  EXPECT_EQ(profileState_.state(), ProfileStateHolder::State::loggedOut);
  EXPECT_EQ(vm.section(), "loggedOut");
  EXPECT_EQ(vm.deviceCount(), 0);
}

// Runs signed out: the start-up setting belongs to the device and needs no account. The switch is
// checked against both the stored preference and the autostart folder.
TEST_F(ProfileScreensTest, LaunchAtStartupSwitchWritesTheEntryAndThePreference) {
  ProfileViewModel& vm = open<ProfileViewModel>();
  EXPECT_FALSE(vm.launchAtStartup());
  const QString entry = env_.path("autostart");
  vm.setLaunchAtStartup(true);
  EXPECT_TRUE(vm.launchAtStartup());
  EXPECT_TRUE(context_->preferences().getLaunchAtStartup());
  // On a Linux desktop an autostart entry is a .desktop file in this folder, so its presence shows
  // the registration really happened.
  EXPECT_FALSE(QDir(entry).entryList({"*.desktop"}, QDir::Files).isEmpty());
  vm.setLaunchAtStartup(false);
  EXPECT_FALSE(vm.launchAtStartup());
  EXPECT_FALSE(context_->preferences().getLaunchAtStartup());
  EXPECT_TRUE(QDir(entry).entryList({"*.desktop"}, QDir::Files).isEmpty());
}

TEST_F(ProfileScreensTest, LaunchAtStartupPreferenceIsKeptWhenTheRegistrationFails) {
  // The autostart folder cannot be made: a file stands in its way.
  QFile blocker(env_.path("autostart"));
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  ProfileViewModel& vm = open<ProfileViewModel>();
  vm.setLaunchAtStartup(true);
  // The preference keeps what the user asked for, even though the registration below did not
  // succeed.
  EXPECT_TRUE(context_->preferences().getLaunchAtStartup());
  EXPECT_FALSE(vm.launchAtStartup()) << "shows the registration as it is";
}

TEST_F(ProfileScreensTest, DiagnosticsExportSavesTheSanitisedLogWhereTheUserSays) {
  AppDiagnosticLog& log = context_->diagnosticLog();
  // These two records carry the values the export has to remove: a bearer token and the user id
  // inside a node link.
  log.record("request Authorization: Bearer secret-token-123", "http");
  log.record("link vless://0b9e5c3c-aaaa-bbbb-cccc-123456789abc@n1.test:443#x", "link");
  ProfileViewModel& vm = open<ProfileViewModel>();
  vm.setDiagnosticFileLog(true);
  EXPECT_TRUE(vm.diagnosticFileLog());
  EXPECT_TRUE(context_->preferences().getDiagnosticFileLogEnabled());

  savePath_ = env_.path("chosen/diag.txt");
  vm.exportDiagnostics();
  // Waits for the message as well, since exporting() alone could still be false from before the
  // export began.
  ASSERT_TRUE(drive([&] { return !vm.exporting() && !vm.bottomMessage().isEmpty(); }));
  EXPECT_EQ(vm.bottomMessage(), "已生成：" + *savePath_);
  // ASSERT, because first() on an empty list is not allowed.
  ASSERT_EQ(suggestedNames_.size(), 1);
  EXPECT_TRUE(suggestedNames_.first().startsWith("dezezidade_diag_export_"));
  QFile saved(*savePath_);
  ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
  const QString text = QString::fromUtf8(saved.readAll());
  EXPECT_TRUE(text.startsWith("Dezezidade diagnostic export (sanitized)"));
  EXPECT_FALSE(text.contains("secret-token-123"));
  EXPECT_FALSE(text.contains("0b9e5c3c-aaaa"));
  // The message clears itself after exactly this time on the virtual clock.
  advance(ProfileViewModel::kBottomMessageMs);
  EXPECT_EQ(vm.bottomMessage(), "");

  // Cancelled: nothing written, nothing said.
  savePath_.reset();
  vm.exportDiagnostics();
  // The second suggested name shows that the dialog was asked again; without it the wait could end
  // before the export started.
  ASSERT_TRUE(drive([&] { return suggestedNames_.size() == 2 && !vm.exporting(); }));
  EXPECT_EQ(vm.bottomMessage(), "");
}

TEST_F(ProfileScreensTest, DiagnosticsExportWithoutASaveDialogSaysSo) {
  // Has to come before open(), because services() decides then whether there is a dialog at all.
  saveDialog_ = false;
  ProfileViewModel& vm = open<ProfileViewModel>();
  vm.exportDiagnostics();
  ASSERT_TRUE(drive([&] { return !vm.bottomMessage().isEmpty(); }));
  EXPECT_EQ(vm.bottomMessage(), "当前平台不支持导出文件");
  advance(ProfileViewModel::kBottomMessageMs);
  EXPECT_EQ(vm.bottomMessage(), "");
}

TEST_F(ProfileScreensTest, DiagnosticsExportToAnUnwritablePlaceReportsTheFailure) {
  QFile blocker(env_.path("blocked"));
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  // The chosen path runs through "blocked", which is a file and not a folder, so nothing can be
  // written there.
  savePath_ = env_.path("blocked/diag.txt");
  ProfileViewModel& vm = open<ProfileViewModel>();
  vm.exportDiagnostics();
  ASSERT_TRUE(drive([&] { return !vm.exporting() && !vm.bottomMessage().isEmpty(); }));
  // Compares the start only, since the rest of the message describes the particular error.
  EXPECT_TRUE(vm.bottomMessage().startsWith("导出失败：")) << vm.bottomMessage().toStdString();
}

TEST_F(ProfileScreensTest, AnAnswerReadAgainFromMemoryKeepsItsData) {
  // The profile reads the account and the devices again within seconds of the home tab.
  signIn();
  serveAccount(true, 3);
  serveDevices(Json::array({device("d1", "A"), device("d2", "B")}));
  ClientApi& api = context_->clientApi();
  // The first round fills the cache and the next two read from it. Checking the fields each time
  // catches a cached answer whose data was handed over to its first reader.
  for (int i = 0; i < 3; ++i) {
    const ApiResponse<UserMe> me = wait(api.getMe());
    ASSERT_TRUE(me.success && me.data);
    EXPECT_EQ(me.data->email, "user@example.com") << "read " << i;
    const ApiResponse<ClientDeviceList> devices = wait(api.getMyDevices());
    ASSERT_TRUE(devices.success && devices.data);
    EXPECT_EQ(devices.data->items.size(), 2u) << "read " << i;
  }
  // Three account reads caused one request, so rounds two and three really tested the cached copy.
  EXPECT_EQ(backend_.requestCount(ApiEndpoints::authMe), 1) << "the later reads were cached";
}

// The brand the about and contact screens read, from the app root, each time a screen opens.
class BrandReadTwiceTest : public AppRootFixture {};

TEST_F(BrandReadTwiceTest, TheSecondScreenGetsTheSameBrand) {
  backend_.on(
      "GET", ApiEndpoints::brand,
      ScriptedReply::json(ok({{"contactTg", "@help"}, {"officialWebsiteUrl", "x.example"}})));
  // Both fields are checked on both reads, so an answer emptied by its first reader would fail on
  // read 1.
  for (int i = 0; i < 2; ++i) {
    const std::optional<BrandConfig> brand = wait(app_->brandConfig());
    ASSERT_TRUE(brand.has_value()) << "read " << i;
    EXPECT_EQ(brand->contactTg.value_or(QString()), "@help") << "read " << i;
    EXPECT_EQ(brand->officialWebsiteUrl.value_or(QString()), "x.example") << "read " << i;
  }
}

// --- devices -------------------------------------------------------------------------------

TEST(DevicesFormatTime, ReadsHowLongAgo) {
  // The current time is passed in and fixed, so the ages in the table are exact.
  const QDateTime now = QDateTime::fromString("2026-12-18T12:00:00Z", Qt::ISODate);
  // Ages round down to whole units: 90 minutes is 1 hour, and 2026-12-16T11:00 is 49 hours back,
  // so 2 days. Older times turn into month/day, an empty text into a dash, and text that is no
  // time is shown unchanged.
  const struct {
    QString text;
    QString shown;
  } cases[] = {
      {"", "—"},
      {"not a time", "not a time"},
      {"2026-12-18T11:59:30Z", "刚刚"},
      {"2026-12-18T12:05:00Z", "刚刚"},  // in the future
      {"2026-12-18T11:55:00Z", "5 分钟前"},
      {"2026-12-18T10:30:00Z", "1 小时前"},  // 90 minutes
      {"2026-12-16T11:00:00Z", "2 天前"},
      {"2026-11-03T12:00:00Z", "11/3"},  // 45 days
      {"2026-01-05T08:00:00.250Z", "1/5"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DevicesViewModel::_formatTime(c.text, now), c.shown) << c.text.toStdString();
  }
}

// Case is ignored but the whole word has to match: "iosx" is not taken for "ios". Anything
// unknown, including an empty type, gets the generic icon.
TEST(DevicesIconForType, MatchesTheWholeTypeInAnyCase) {
  EXPECT_EQ(DevicesViewModel::_iconForType("Windows"), "desktop");
  EXPECT_EQ(DevicesViewModel::_iconForType("macos"), "laptop");
  EXPECT_EQ(DevicesViewModel::_iconForType("ANDROID"), "phone");
  EXPECT_EQ(DevicesViewModel::_iconForType("ios"), "iphone");
  EXPECT_EQ(DevicesViewModel::_iconForType("iosx"), "device");
  EXPECT_EQ(DevicesViewModel::_iconForType(""), "device");
}

TEST_F(ProfileScreensTest, DevicesEmptyListRegistersThisDeviceAndListsItAsCurrent) {
  signIn();
  const QString id = serveNoDeviceUntilThisOneReports();
  DevicesViewModel& vm = open<DevicesViewModel>();
  ASSERT_TRUE(drive([&] { return !vm.loading() && !vm.devices().empty(); }));
  // value(0) gives an empty entry when there is no row, so the checks below fail instead of
  // reading past the end.
  const QVariantMap row = vm.deviceRows().value(0).toMap();
  EXPECT_EQ(row.value("name").toString(), "PC");
  EXPECT_TRUE(row.value("current").toBool());
  EXPECT_EQ(vm.errorText(), "");
  // The request is refused at the dialog, so the current device cannot unbind itself from here.
  vm.requestUnbind(id);
  EXPECT_FALSE(vm.unbindDialogOpen()) << "this device has no sign-out";
}

TEST_F(ProfileScreensTest, DevicesUnbindAnotherDeviceAfterConfirming) {
  signIn();
  const QString id = context_->preferences().getOrCreateDeviceId();
  // The first reply is what the screen opens with; the second is for the reload after the unbind,
  // where the other device is gone.
  backend_.onSequence(
      "GET", ApiEndpoints::clientDevices,
      {ScriptedReply::json(
           ok({{"items", Json::array({device(id, "PC"), device("other", "手机", "android")})},
               {"total", 2}})),
       ScriptedReply::json(ok({{"items", Json::array({device(id, "PC")})}, {"total", 1}}))});
  // The path contains the id of the device to remove, so a request for a different device would
  // not be counted here.
  const QString unbindPath = QStringLiteral("/api/client/devices/other/unbind");
  backend_.on("POST", unbindPath, ScriptedReply::json(ok(nullptr)));
  DevicesViewModel& vm = open<DevicesViewModel>();
  ASSERT_TRUE(drive([&] { return !vm.loading() && vm.devices().size() == 2; }));
  // The served type "android" maps to the phone icon.
  EXPECT_EQ(vm.deviceRows().value(1).toMap().value("icon").toString(), "phone");
  EXPECT_FALSE(vm.deviceRows().value(1).toMap().value("current").toBool());

  vm.requestUnbind("other");
  ASSERT_TRUE(vm.unbindDialogOpen());
  EXPECT_EQ(vm.unbindDialogDevice(), "手机");
  vm.answerUnbind(false);
  EXPECT_FALSE(vm.unbindDialogOpen());
  // Cancelling closes the dialog without sending anything.
  EXPECT_EQ(backend_.requestCount(unbindPath), 0);

  vm.requestUnbind("other");
  vm.answerUnbind(true);
  // The row disappears once the list has been read again, so this waits for the new size and for
  // the unbinding flag to clear.
  ASSERT_TRUE(drive([&] { return vm.devices().size() == 1 && !vm.unbinding(); }));
  EXPECT_EQ(backend_.requestCount(unbindPath), 1);
  EXPECT_TRUE(toastsOnScreen().contains("已解除绑定"));
}

TEST_F(ProfileScreensTest, DevicesFailuresShowTheBackendsWords) {
  signIn();
  backend_.on("GET", ApiEndpoints::clientDevices, ScriptedReply::json(500, Json{{"x", 1}}));
  DevicesViewModel& vm = open<DevicesViewModel>();
  ASSERT_TRUE(drive([&] { return !vm.loading() && !vm.errorText().isEmpty(); }));
  EXPECT_TRUE(vm.devices().empty());
  // A failed read must not be taken for an empty list, because an empty list is what makes the
  // client register itself.
  EXPECT_EQ(backend_.requestCount(ApiEndpoints::clientDevices), 1) << "no registration on failure";

  backend_.on(
      "GET", ApiEndpoints::clientDevices,
      ScriptedReply::json(ok({{"items", Json::array({device("other", "B")})}, {"total", 1}})));
  backend_.on("POST", QStringLiteral("/api/client/devices/other/unbind"),
              ScriptedReply::json(400, Json{{"success", false}, {"message", "设备不存在"}}));
  vm.reload();
  ASSERT_TRUE(drive([&] { return !vm.loading() && vm.devices().size() == 1; }));
  EXPECT_EQ(vm.errorText(), "");
  // Allowed because the one listed device, "other", is not this one.
  vm.requestUnbind("other");
  vm.answerUnbind(true);
  ASSERT_TRUE(drive([&] { return !toastsOnScreen().isEmpty() && !vm.unbinding(); }));
  // The toast repeats the message from the 400 reply.
  EXPECT_EQ(toastsOnScreen().first(), "设备不存在");
  // A refused unbind leaves the device in the list.
  EXPECT_EQ(vm.devices().size(), 1u);
}

// --- feedback ------------------------------------------------------------------------------

TEST_F(ProfileScreensTest, FeedbackIsCheckedThenSentWithWhatWasChosen) {
  signIn();
  backend_.on("POST", ApiEndpoints::clientFeedback, ScriptedReply::json(ok(nullptr)));
  FeedbackViewModel& vm = open<FeedbackViewModel>();
  // Gives the session check time to finish; the condition is never true.
  spinUntil([] { return false; }, 20);
  EXPECT_FALSE(vm.signedOut());

  // Text made of blanks and line breaks counts as empty.
  vm.setDescription("   \n ");
  vm.submit();
  spinUntil([] { return false; }, 20);
  EXPECT_EQ(vm.errorText(), "请填写反馈内容");
  EXPECT_EQ(backend_.requestCount(ApiEndpoints::clientFeedback), 0);

  // Each "x" is one byte, so this text is exactly one byte over the limit.
  vm.setDescription(QString(FeedbackViewModel::kMaxBytes + 1, QLatin1Char('x')));
  vm.submit();
  spinUntil([] { return false; }, 20);
  EXPECT_EQ(vm.errorText(), FeedbackViewModel::kTooLong);
  EXPECT_EQ(backend_.requestCount(ApiEndpoints::clientFeedback), 0);

  // No chip chosen and no e-mail: neither key is sent.
  vm.setDescription("  连不上  ");
  vm.submit();
  ASSERT_TRUE(drive([&] { return vm.submitted(); }));
  EXPECT_EQ(vm.errorText(), "");
  Json body = requestsTo(ApiEndpoints::clientFeedback).back().json();
  // Compares the whole body, so an empty "type" or "contactEmail" key would fail the test. The
  // blanks around the text are gone as well.
  EXPECT_EQ(body, (Json{{"content", "连不上"}}));

  // The first form is already submitted, so a second model is opened to send the optional fields.
  FeedbackViewModel& again = open<FeedbackViewModel>();
  again.setDescription("慢");
  again.setContactEmail(" me@example.com ");
  again.selectType("speed");
  EXPECT_EQ(again.selectedType(), "speed");
  // An unknown type is ignored and the earlier choice stays selected.
  again.selectType("bogus");
  EXPECT_EQ(again.selectedType(), "speed");
  again.submit();
  ASSERT_TRUE(drive([&] { return again.submitted(); }));
  body = requestsTo(ApiEndpoints::clientFeedback).back().json();
  EXPECT_EQ(body, (Json{{"content", "慢"}, {"type", "speed"}, {"contactEmail", "me@example.com"}}));
}

TEST_F(ProfileScreensTest, FeedbackFailureKeepsTheFormAndSignedOutAsksToSignIn) {
  signIn();
  backend_.on("POST", ApiEndpoints::clientFeedback,
              ScriptedReply::json(400, Json{{"success", false}, {"message", "内容不合规"}}));
  FeedbackViewModel& vm = open<FeedbackViewModel>();
  vm.setDescription("x");
  vm.submit();
  ASSERT_TRUE(drive([&] { return !vm.submitting() && !vm.errorText().isEmpty(); }));
  EXPECT_EQ(vm.errorText(), "内容不合规");
  EXPECT_FALSE(vm.submitted());
  // The text survives the refusal, so the user can correct it and send it again.
  EXPECT_EQ(vm.description(), "x");

  wait(context_->authManager().logout());
  // Opened after the sign-out, so it finds no session and offers the sign-in instead of the form.
  FeedbackViewModel& out = open<FeedbackViewModel>();
  ASSERT_TRUE(drive([&] { return out.signedOut(); }));
  out.login();
  // Login is pushed here, so the feedback screen stays underneath to return to.
  EXPECT_EQ(pushed_, QStringList({"/login"}));
  EXPECT_EQ(FeedbackViewModel::types().size(), 5);
  EXPECT_EQ(FeedbackViewModel::types().first().toMap().value("label").toString(), "连接故障");
}

// --- change password -----------------------------------------------------------------------

TEST_F(ProfileScreensTest, ChangePasswordChecksInOrderBeforeAsking) {
  signIn();
  // The reply would be a success, so a check that let bad input through would show in the request
  // count below.
  backend_.on("POST", ApiEndpoints::clientChangePassword, ScriptedReply::json(ok(nullptr)));
  // Each row passes the checks before its own and fails at the next one: current password missing,
  // then 7 and 21 characters against the limits of 8 and 20, then a confirmation that differs.
  const struct {
    QString current, fresh, confirm, error;
  } cases[] = {
      {"", "abcdefgh", "abcdefgh", "请输入当前密码"},
      {"old", "abcdefg", "abcdefg", "新密码长度需在 8-20 位之间"},
      {"old", QString(21, 'a'), QString(21, 'a'), "新密码长度需在 8-20 位之间"},
      {"old", "abcdefgh", "abcdefgX", "两次新密码不一致"},
  };
  ChangePasswordViewModel& vm = open<ChangePasswordViewModel>();
  for (const auto& c : cases) {
    vm.setCurrentPassword(c.current);
    vm.setNewPassword(c.fresh);
    vm.setConfirmPassword(c.confirm);
    vm.submit();
    spinUntil([] { return false; }, 10);
    EXPECT_EQ(vm.errorText(), c.error) << c.fresh.toStdString();
  }
  EXPECT_EQ(backend_.requestCount(ApiEndpoints::clientChangePassword), 0);

  // The same value for the current and the new password is the backend's to judge.
  vm.setCurrentPassword("abcdefgh");
  vm.setNewPassword("abcdefgh");
  vm.setConfirmPassword("abcdefgh");
  vm.submit();
  // The new password ends the session, so a success leads to the sign-in page.
  ASSERT_TRUE(drive([&] { return went_.contains("/login"); }));
  EXPECT_EQ(pops_, 1) << "the screen closes";
  EXPECT_EQ(vm.errorText(), "");
  EXPECT_TRUE(toastsOnScreen().contains("密码已修改，请重新登录"));
  const Json body = requestsTo(ApiEndpoints::clientChangePassword).back().json();
  // The confirmation is compared on the client and not sent.
  EXPECT_EQ(body, (Json{{"currentPassword", "abcdefgh"}, {"newPassword", "abcdefgh"}}));
}

TEST_F(ProfileScreensTest, ChangePasswordFiltersInputAndShowsTheBackendsMessage) {
  signIn();
  backend_.on("POST", ApiEndpoints::clientChangePassword,
              ScriptedReply::json(400, Json{{"success", false}, {"message", "当前密码错误"}}));
  ChangePasswordViewModel& vm = open<ChangePasswordViewModel>();
  vm.setCurrentPassword(QStringLiteral("旧pass，"));
  // The filter drops the Chinese character and turns the full-width comma into a plain one.
  EXPECT_EQ(vm.currentPassword(), "pass,") << "the sign-in screens' filter";
  vm.setNewPassword(QStringLiteral("新abcd１２３４"));
  // The full-width digits １２３４ become 1234, so the value matches the confirmation set below and
  // reaches the backend.
  EXPECT_EQ(vm.newPassword(), "abcd1234");
  vm.setConfirmPassword("abcd1234");
  vm.submit();
  ASSERT_TRUE(drive([&] { return !vm.submitting() && !vm.errorText().isEmpty(); }));
  EXPECT_EQ(vm.errorText(), "当前密码错误");
  // A refused change keeps the user on this screen.
  EXPECT_TRUE(went_.isEmpty());
}

TEST_F(ProfileScreensTest, ChangePasswordEmailResetSignsOutFirst) {
  signIn();
  ChangePasswordViewModel& vm = open<ChangePasswordViewModel>();
  vm.requestEmailReset();
  ASSERT_TRUE(vm.resetDialogOpen());
  vm.answerEmailReset(false);
  // A cancelled reset neither signs out nor navigates.
  EXPECT_TRUE(went_.isEmpty());
  vm.requestEmailReset();
  vm.answerEmailReset(true);
  ASSERT_TRUE(drive([&] { return went_.contains("/forgot-password"); }));
  // By the time the reset page is asked for, the stored session is already gone.
  EXPECT_FALSE(wait(context_->authManager().loadSession()).has_value());
}

// --- about and contact ---------------------------------------------------------------------

TEST_F(ProfileScreensTest, WithoutBrandTheAboutAndContactScreensSayWhatIsMissing) {
  // brand_ is empty and nobody is signed in, so both screens have to manage with their built-in
  // texts.
  AboutViewModel& about = open<AboutViewModel>();
  ContactViewModel& contact = open<ContactViewModel>();
  spinUntil([] { return false; }, 20);
  EXPECT_EQ(about.websiteText(), "未配置");
  EXPECT_FALSE(about.websiteEnabled());
  EXPECT_FALSE(about.supportLinkVisible());
  EXPECT_FALSE(about.telegramVisible());
  // With no website set the entry is disabled, and opening it does nothing.
  about.openWebsite();
  EXPECT_TRUE(opened_.isEmpty());
  about.openFeedback();
  EXPECT_EQ(pushed_, QStringList({"/feedback"}));

  contact.consult();
  EXPECT_EQ(toastsOnScreen(), QStringList({"暂无客服链接"}));
  contact.copyMailbox();
  // The mailbox is a constant of the client and can be copied without a brand.
  EXPECT_EQ(clipboard_, support_links::kSupportMailbox);
  EXPECT_TRUE(toastsOnScreen().contains("邮箱已复制"));
  // Counts requests to any path. The brand comes from the fixture's callback, so opening both
  // screens should send none.
  EXPECT_EQ(backend_.requestCount(), 0) << "no network needed";
}

TEST_F(ProfileScreensTest, BrandLinksOpenInTheBrowser) {
  BrandConfig brand;
  brand.officialWebsiteUrl = "corvane.example";
  brand.contactTg = "corvane_help";
  // Set before the screens open, because they ask for the brand when they are attached.
  brand_ = brand;
  AboutViewModel& about = open<AboutViewModel>();
  ContactViewModel& contact = open<ContactViewModel>();
  spinUntil([] { return false; }, 20);
  EXPECT_EQ(about.websiteText(), "corvane.example");
  EXPECT_TRUE(about.telegramVisible());
  EXPECT_FALSE(about.supportLinkVisible());
  about.openWebsite();
  about.openTelegram();
  contact.consult();
  // Links in the order pressed: website, Telegram from the about screen, then support from the
  // contact screen. The bare name corvane_help became a full t.me link.
  EXPECT_EQ(opened_, QStringList({"https://corvane.example", "https://t.me/corvane_help",
                                  "https://t.me/corvane_help"}));

  // The browser cannot open it: the link goes to the clipboard.
  browserWorks_ = false;
  contact.consult();
  EXPECT_EQ(clipboard_, "https://t.me/corvane_help");
  EXPECT_TRUE(toastsOnScreen().contains("客服链接已复制到剪贴板"));
}

// Checks how configured texts become links. Chat links accept a full address, a bare t.me address
// or an @name, and all three give the same result.
TEST(SupportLinks, OnlyWebLinksReachTheSystemHandler) {
  EXPECT_EQ(support_links::chatLink("https://t.me/x"), "https://t.me/x");
  EXPECT_EQ(support_links::chatLink("t.me/x"), "https://t.me/x");
  EXPECT_EQ(support_links::chatLink("@x"), "https://t.me/x");
  // A missing scheme is filled in with https, while an explicit http is left as it is.
  EXPECT_EQ(support_links::webUrl("example.com/a")->toString(), "https://example.com/a");
  EXPECT_EQ(support_links::webUrl("http://example.com")->toString(), "http://example.com");
  EXPECT_FALSE(support_links::webUrl(""));
  EXPECT_FALSE(support_links::webUrl("   "));
  // Starting with "http" is not enough: the scheme has to be exactly http or https, so this and
  // "httpx" give no link at all.
  EXPECT_FALSE(support_links::webUrl("http-evil:run"));
  EXPECT_FALSE(support_links::webUrl("httpx://example.com"));
}

}  // namespace
}  // namespace corvane::test
