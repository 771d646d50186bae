#pragma once

#include <QStringList>

#include <functional>
#include <memory>

#include "../../app/app_root_fixture.h"
#include "auth/auth_repository.h"
#include "features/auth/auth_screen_services.h"

namespace corvane::test {

// The client's services as the app root fixture builds them (manual clock, in-memory encrypted
// store, backend double), with accounts at the backend; the screens' navigation, toasts,
// events polls and runtime refreshes are recorded.
class AuthScreensFixture : public AppRootFixture {
 protected:
  void TearDown() override {
    // The reads a sign-in starts without waiting end before the services go.
    spinUntil([&] { return context_->authRepository().refillsInFlight() == 0; });
    AppRootFixture::TearDown();
  }

  AuthScreenServices services() {
    AuthScreenServices s;
    s.clock = clock_;
    s.repository = &context_->authRepository();
    s.authApi = &context_->authApi();
    s.clientApi = &context_->clientApi();
    s.secureStorage = &context_->secureStorage();
    s.refreshRuntimeConfig = [this] { ++runtimeRefreshes_; };
    s.pollEvents = [this] { ++eventPolls_; };
    s.go = [this](const QString& l) { navigations_ << QStringLiteral("go ") + l; };
    s.push = [this](const QString& l) { navigations_ << QStringLiteral("push ") + l; };
    s.toast = [this](const QString& m) { toasts_ << m; };
    return s;
  }

  template <typename Model>
  std::unique_ptr<Model> open() {
    auto model = std::make_unique<Model>();
    model->attach(services());
    return model;
  }

  // Runs the event loop until `done` holds. With `timeOuts` the clock also moves to each
  // timer in turn (per-attempt time-outs, retry waits): only for backends that never answer,
  // since moving the clock past a reply still on its way would time it out.
  bool finish(const std::function<bool()>& done, bool timeOuts = false) {
    if (!timeOuts) return spinUntil(done);
    for (int i = 0; i < 200 && !done(); ++i) {
      if (spinUntil(done, 20)) break;
      const qint64 next = clock_->msUntilNextTimer();
      if (next >= 0) clock_->advance(next);
    }
    return done();
  }

  void saveAccounts(const std::vector<SavedAccount>& newestFirst) {
    for (auto it = newestFirst.rbegin(); it != newestFirst.rend(); ++it) {
      wait(context_->secureStorage().addOrUpdateSavedAccount(it->email, it->password));
    }
  }

  AccountsDouble accounts_{backend_};
  QStringList navigations_;
  QStringList toasts_;
  int runtimeRefreshes_ = 0;
  int eventPolls_ = 0;
};

}  // namespace corvane::test
