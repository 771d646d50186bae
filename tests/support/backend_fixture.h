#pragma once

#include <QNetworkAccessManager>
#include <QSettings>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "backend_double.h"
#include "core/storage/app_preferences.h"
#include "manual_clock.h"
#include "temp_env.h"

namespace corvane::test {

// What backend tests share: a private environment and preference file, a manual clock, one
// network manager, and any number of backend doubles on 127.0.0.1 that live as long as the test.
class BackendFixture : public ::testing::Test {
 protected:
  BackendFixture()
      : prefs_(std::make_unique<AppPreferences>(
            std::make_unique<QSettings>(env_.path("prefs.ini"), QSettings::IniFormat), clock_)) {}

  BackendDouble& server() { return started(false); }
  BackendDouble& tlsServer() { return started(true); }

  TempEnv env_;
  ManualClock clock_;
  QNetworkAccessManager network_;
  std::unique_ptr<AppPreferences> prefs_;
  std::vector<std::unique_ptr<BackendDouble>> servers_;

 private:
  BackendDouble& started(bool tls) {
    servers_.push_back(std::make_unique<BackendDouble>(&clock_));
    EXPECT_TRUE(tls ? servers_.back()->startTls() : servers_.back()->start());
    return *servers_.back();
  }
};

}  // namespace corvane::test
