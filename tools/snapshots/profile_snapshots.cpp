// The profile tab's states for corvane-snapshots and those of the screens it leads to: the
// refresh notices, the export message, the dialogs, the validation errors, the sent feedback,
// signed out, without a membership, loading and without a brand. The desktop's browser and save
// dialog are staged: nothing opens, the export goes to the run's own folder.
#include "profile_snapshots.h"

#include <QDateTime>
#include <QDir>
#include <QQuickItem>
#include <QQuickWindow>

#include <cstdio>

#include "app/app_router.h"
#include "app/main_window.h"
#include "app/profile_services.h"
#include "app/vpn_client_app.h"
#include "auth/auth_manager.h"
#include "core/api/client_api.h"
#include "core/storage/app_preferences.h"
#include "features/profile/change_password_view_model.h"
#include "features/profile/devices_view_model.h"
#include "features/profile/feedback_view_model.h"
#include "features/profile/profile_view_model.h"
#include "features/profile/support_view_models.h"
#include "staging.h"

namespace corvane {

using snapshots::await;
using snapshots::settle;
using snapshots::settleUntil;

namespace {

// Takes both strings by value so that the coroutine frame owns them; references could dangle if
// the caller's strings went before it finished. It returns a path in each case, never nullopt, so
// the export sees a chosen file and not a cancelled dialog.
QCoro::Task<std::optional<QString>> stagedSavePath(QString folder, QString name) {
  co_return QDir(folder).filePath(name);
}

struct Run : snapshots::StagedClient {
  // Declared before `screens`, so it is destroyed after it: the services held by the screen
  // context are built from this state.
  ProfileStateHolder state;
  std::unique_ptr<ProfileScreenContext> screens;

  bool open(const QString& bff) {
    // The first callback edits the options, the second uses `context`, `root` and `window`, so the
    // base must have filled these before it calls the second.
    return StagedClient::open(
        [&](AppContext::Options& o) {
          o.executablePath = home.filePath("bin/corvane");
          snapshots::aimAt(o, bff);
        },
        [this] {
          ProfileScreenServices s = profileServicesFor(*context, *root, state);
          // Returning true reports the link as opened, so the screens go on as if a browser had
          // come up.
          s.desktop.openUrl = [](const QUrl&) { return true; };
          s.desktop.copyText = [](const QString&) {};
          // Copied into the lambda, which therefore does not need this Run to find the folder.
          const QString folder = home.filePath("exports");
          s.desktop.chooseSavePath = [folder](QString name) {
            return stagedSavePath(folder, std::move(name));
          };
          screens = std::make_unique<ProfileScreenContext>([s] { return s; });
          screens->attachTo(*window->engine());
        });
  }

  bool show(const QString& location) { return startAt(location); }
  bool go(const QString& location) {
    // The location must match exactly. After 10 s without a match the result is false, and the
    // callers then leave out that screen's pictures.
    root->router()->pushTo(location);
    return settleUntil([&] { return root->router()->location() == location; }, 10000);
  }

  // The view model of the screen shown, once it is there (none after 10 s).
  template <class Model>
  Model* shown(const char* screen, const char* name) {
    Model* m = nullptr;
    // The lookup is repeated at each poll because the screen may not exist yet; on a timeout `m`
    // is still null, so callers have to test it.
    settleUntil([&] { return (m = model<Model>(screen, name)) != nullptr; }, 10000);
    return m;
  }

  template <class Model>
  Model* model(const char* screen, const char* name) {
    return screenModel<Model>(QString::fromLatin1(screen), QString::fromLatin1(name));
  }
};

bool signIn(Run& run, const QString& email, const QString& password) {
  // As this client: its own device is then the account's current one.
  const QString id = run.context->preferences().getOrCreateDeviceId();
  LoginDevicePayload device{id, QStringLiteral("我的电脑"), QStringLiteral("windows"), id};
  return await(run.context->authManager().login(email, password, device)).success;
}

}  // namespace

int shootProfileStates(const ProfileSnapshotInputs& in) {
  // One counter for all the blocks below. An early return hands back what was written so far, not
  // an error.
  snapshots::Shots shots{in.outDir, QStringLiteral("profile-")};

  if (!in.bff.isEmpty() && !in.email.isEmpty()) {
    Run run;
    // The order matters: open() creates the context that signIn() uses, and the profile is shown
    // only once there is a session. A failure here ends the whole function, so the later blocks
    // are not run either.
    if (!run.open(in.bff) || !signIn(run, in.email, in.password) ||
        !run.show(QStringLiteral("/profile"))) {
      std::fprintf(stderr, "snapshots: profile states could not start\n");
      return shots.written;
    }
    ProfileViewModel* vm = nullptr;
    settleUntil(
        [&] {
          vm = run.model<ProfileViewModel>("profileScreen", "profileViewModel");
          return vm && !vm->loading() && !vm->loadRunning();
        },
        15000);
    // Only a missing view model stops here. One that is still loading after 15 s passes, and its
    // picture shows that state.
    if (!vm) return shots.written;
    shots.grab(run, QStringLiteral("member"));

    vm->refreshVipExpiry();
    // Waits for the notice as well as the end of the refresh, since the notice is what this
    // picture is for.
    settleUntil([&] { return !vm->refreshingMembership() && !vm->notice().isEmpty(); }, 10000);
    shots.grab(run, QStringLiteral("refreshed"));
    settle(2100);
    vm->refreshVipExpiry();
    // A fixed wait, because a condition on the notice could already be met by one left from the
    // first refresh.
    settle(100);
    shots.grab(run, QStringLiteral("cooldown"));
    settle(2100);

    vm->exportDiagnostics();
    // Any bottom message ends the wait, so the picture shows whatever the export reported, success
    // or not.
    settleUntil([&] { return !vm->bottomMessage().isEmpty(); }, 10000);
    shots.grab(run, QStringLiteral("exported"));
    settle(4100);

    vm->requestLogout();
    shots.grab(run, QStringLiteral("logout-dialog"));
    // Declined, as the states below still need the session.
    vm->answerLogout(false);

    // A second device of the account, so one card offers the sign-out.
    await(run.context->clientApi().reportDevice(
        QStringLiteral("snapshot-phone"), QStringLiteral("snapshot-phone"),
        QStringLiteral("我的手机"), QStringLiteral("android")));
    if (run.go(QStringLiteral("/profile/devices"))) {
      DevicesViewModel* devices = nullptr;
      settleUntil(
          [&] {
            devices = run.model<DevicesViewModel>("devicesScreen", "devicesViewModel");
            return devices && !devices->loading();
          },
          10000);
      if (devices) {
        devices->reload();
        settleUntil([&] { return !devices->loading(); }, 10000);
        shots.grab(run, QStringLiteral("devices"));
        // Asks to unbind the first device that is not this one and leaves the loop at once. If the
        // account lists only this device, no dialog opens and its picture is skipped. The answer
        // below is false, so the device is kept.
        for (const ClientDevice& d : devices->devices()) {
          if (d.id != devices->thisDeviceId()) {
            devices->requestUnbind(d.id);
            break;
          }
        }
        if (devices->unbindDialogOpen()) shots.grab(run, QStringLiteral("devices-unbind-dialog"));
        devices->answerUnbind(false);
      }
      run.root->router()->pop();
    }

    if (run.go(QStringLiteral("/profile/change-password"))) {
      ChangePasswordViewModel* password =
          run.shown<ChangePasswordViewModel>("changePasswordScreen", "changePasswordViewModel");
      if (password) {
        // The new password and its confirmation are the same, so the error in the picture is not
        // about a mismatch.
        password->setCurrentPassword(QStringLiteral("current-pass"));
        password->setNewPassword(QStringLiteral("short"));
        password->setConfirmPassword(QStringLiteral("short"));
        password->submit();
        settle(100);
        shots.grab(run, QStringLiteral("password-error"));
        password->requestEmailReset();
        shots.grab(run, QStringLiteral("password-reset-dialog"));
        password->answerEmailReset(false);
      }
      run.root->router()->pop();
    }

    if (run.go(QStringLiteral("/feedback"))) {
      FeedbackViewModel* feedback =
          run.shown<FeedbackViewModel>("feedbackScreen", "feedbackViewModel");
      if (feedback) {
        // The form is submitted twice on one view model: first with a type but no description, for
        // the error, then with the description filled in, for the sent state.
        feedback->selectType(QStringLiteral("speed"));
        feedback->submit();
        settle(100);
        shots.grab(run, QStringLiteral("feedback-error"));
        feedback->setDescription(QStringLiteral("晚上高峰期速度较慢，希望增加东京节点。"));
        feedback->submit();
        settleUntil([&] { return feedback->submitted(); }, 10000);
        shots.grab(run, QStringLiteral("feedback-sent"));
      }
      run.root->router()->pop();
    }

    // The session ends while the tab is open (expired elsewhere): the signed-out profile.
    settleUntil([&] { return run.root->router()->location() == QLatin1String("/profile"); }, 5000);
    snapshots::signOut(run.context->authManager());
    settle(300);
    // Looked up again instead of reusing the earlier pointer, as the screen may have been rebuilt
    // during the visits above.
    vm = run.model<ProfileViewModel>("profileScreen", "profileViewModel");
    if (vm) {
      vm->reload();
      // An idle loader alone is not enough: the view model must also have noticed that nobody is
      // signed in, or the picture could show the old account.
      settleUntil([&] { return !vm->loadRunning() && !vm->signedIn(); }, 10000);
      shots.grab(run, QStringLiteral("signedout"));
    }
  }

  // Needs only the backend, so it also runs when no email is given. Each run registers another
  // account there.
  if (!in.bff.isEmpty()) {
    // A new account has no membership: the promotion card.
    Run run;
    if (run.open(in.bff) &&
        snapshots::registerNewAccount(run.context->authManager(), QStringLiteral("snapshot-p-")) &&
        run.show(QStringLiteral("/profile"))) {
      ProfileViewModel* vm = nullptr;
      settleUntil(
          [&] {
            vm = run.model<ProfileViewModel>("profileScreen", "profileViewModel");
            return vm && !vm->loading() && !vm->loadRunning();
          },
          15000);
      // Taken even if the wait ran out or found no view model, unlike the member's picture.
      shots.grab(run, QStringLiteral("nonmember"));
    }
  }

  {
    // No backend answers: the first load, then no brand on the about and contact screens.
    Run run;
    if (run.open(QStringLiteral("http://127.0.0.1:9"))) {
      // Puts a session in place without a login, which no backend here could answer.
      snapshots::storeSession(run.context->authManager());
      if (run.show(QStringLiteral("/profile"))) {
        // Nothing waits for the load to end, since the unfinished load is the state wanted.
        shots.grab(run, QStringLiteral("loading"));
        if (run.go(QStringLiteral("/about"))) {
          settle(500);
          shots.grab(run, QStringLiteral("about-nobrand"));
          run.root->router()->pop();
        }
        if (run.go(QStringLiteral("/contact"))) {
          ContactViewModel* contact =
              run.shown<ContactViewModel>("contactScreen", "contactViewModel");
          settle(500);
          // The contact picture is of the screen after a press on consult, not merely after
          // opening it.
          if (contact) contact->consult();
          settle(300);
          shots.grab(run, QStringLiteral("contact-nobrand"));
        }
      }
    }
  }
  return shots.written;
}

}  // namespace corvane
