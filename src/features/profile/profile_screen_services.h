#pragma once

#include <QtQml/qqmlparserstatus.h>
#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <exception>
#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

#include "core/api/client_api_models.h"
#include "features/common/screen_services_provider.h"

class QQmlEngine;

namespace corvane {

class AppDiagnosticLog;
class AppPreferences;
class AuthManager;
class AuthRepository;
class ClientApi;
class Clock;
class LaunchAtStartupService;
class RefreshNotifiers;
class VpnConnectionService;

// What the signed-in user's account looks like to the profile: kept for the whole process (the
// profile tab is rebuilt, this is not).
class ProfileStateHolder : public QObject {
  Q_OBJECT
 public:
  enum class State { loggedOut, loggedInWithVip, loggedInNoVip };
  using QObject::QObject;

  State state() const { return state_; }
  void set(State state);

 Q_SIGNALS:
  void changed();

 private:
  State state_ = State::loggedInNoVip;
};

// The desktop's hands: the default browser, the clipboard and the save dialog. Tests put their
// own in; production uses QDesktopServices, the system clipboard and a file dialog.
struct DesktopActions {
  // Opens a URL with the system's default handler; false when the system cannot.
  std::function<bool(const QUrl&)> openUrl;
  std::function<void(const QString&)> copyText;
  // Asks where to save a file named `suggestedName`: the chosen path, none when cancelled.
  // Empty: this platform cannot save files.
  std::function<QCoro::Task<std::optional<QString>>(QString suggestedName)> chooseSavePath;
};

// What the profile, devices, feedback, password and information screens reach beyond themselves.
// The app root provides one set per window; tests build their own.
struct ProfileScreenServices {
  Clock* clock = nullptr;
  AuthManager* auth = nullptr;
  AuthRepository* repository = nullptr;
  ClientApi* api = nullptr;
  AppPreferences* preferences = nullptr;
  LaunchAtStartupService* launch = nullptr;
  AppDiagnosticLog* log = nullptr;
  VpnConnectionService* vpn = nullptr;
  RefreshNotifiers* notifiers = nullptr;
  ProfileStateHolder* profileState = nullptr;
  DesktopActions desktop;
  // The brand configuration (none while it failed); waits while it is still being read.
  std::function<QCoro::Task<std::optional<BrandConfig>>()> brand;
  // Replaces the stacks with the location ("/login").
  std::function<void(const QString&)> go;
  // Opens the location above the current screen ("/subscribe").
  std::function<void(const QString&)> push;
  // Closes the current screen.
  std::function<void()> pop;
  // The top toast.
  std::function<void(const QString&)> toast;

  bool complete() const {
    return clock && auth && repository && api && preferences && launch && log && vpn && notifiers &&
           profileState;
  }
};

// The version the about and profile screens name (the product's, not the build's).
inline constexpr char kShownVersion[] = "1.0.1";

// The profile, devices, feedback, change-password and support screens share one set of services:
// the app attaches one provider for all of them to its engine.
struct ProfileScreens {
  using Services = ProfileScreenServices;
  static constexpr char kServicesProperty[] = "corvaneProfileScreens";
};
using ProfileScreenContext = ScreenServicesProvider<ProfileScreens>;

// The common part of these screens' view models: the services, found through the QML engine
// once the screen is built or handed in by a test; `opened()` runs once they are there.
class ProfileScreenModel : public QObject, public QQmlParserStatus {
  Q_OBJECT
  Q_INTERFACES(QQmlParserStatus)
 public:
  using QObject::QObject;
  ~ProfileScreenModel() override;

  // Hands in the services and opens the screen; later calls do nothing.
  void attach(ProfileScreenServices services);
  // The services are going away before the screen.
  void detach();
  bool attached() const { return s_.has_value(); }

  void classBegin() override {}
  void componentComplete() override;

  // The back arrow.
  Q_INVOKABLE void back();

 Q_SIGNALS:
  void changed();

 protected:
  // Checked after every wait: the screen is still there and still has its services.
  class Alive {
   public:
    explicit Alive(ProfileScreenModel* m) : m_(m) {}
    explicit operator bool() const { return m_ && m_->s_.has_value(); }

   private:
    QPointer<ProfileScreenModel> m_;
  };

  virtual void opened() {}
  virtual void closing() {}
  const ProfileScreenServices& s() const { return *s_; }
  void notify() { Q_EMIT changed(); }
  void go(const QString& location) const;
  void push(const QString& location) const;
  void toast(const QString& message) const;
  void record(const QString& message, const QString& source, const QString& error) const;
  // Runs `task` without waiting; what escapes it is recorded under `source`.
  void spawn(QCoro::Task<> task, QString source);
  static QString describe(std::exception_ptr error);

 private:
  std::optional<ProfileScreenServices> s_;
  bool opened_ = false;
};

// Link handling shared by the information screens.
namespace support_links {

// The public link of the messaging service for a handle ("https://t.me/<handle>").
inline const QString kChatHost = QStringLiteral("t.me");
// Where users write to (the mail panel of the contact screen).
inline const QString kSupportMailbox = QStringLiteral("support@corvane.app");

// An empty text gives none; a text not beginning with "http" gets "https://" in front; only
// well-formed http and https links with a host come back (anything else could start another
// program through the system's handler).
std::optional<QUrl> webUrl(const QString& text);
// A chat value as configured: a link beginning with "http" as is, the service's short host
// with "https://" in front, anything else a handle on the service's public link.
QString chatLink(const QString& value);

}  // namespace support_links

}  // namespace corvane
