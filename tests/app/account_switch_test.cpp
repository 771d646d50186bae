// The composition root hands a sign-in to the connection service: the previous account's
// runtime node state and a sign-in refusal of the connect gate go.
#include <gtest/gtest.h>

#include "app_root_fixture.h"

using namespace corvane;
using namespace corvane::test;

namespace {

class AccountSwitchTest : public AppRootFixture {};

TEST_F(AccountSwitchTest, SignInClearsTheConnectionsNodeStateAndTheGatesRefusal) {
  AccountsDouble accounts(backend_);
  accounts.addAccount("a@example.com", "pw-a", "A");
  accounts.addAccount("b@example.com", "pw-b", "B");
  VpnConnectionService& vpn = context_->vpnConnection();

  // Signed out, a tap on a node ends at the gate.
  Node tokyo;
  tokyo.id = "n1";
  tokyo.name = "東京";
  tokyo.region = "JP";
  EXPECT_FALSE(wait(vpn.submitUserConnectIntent(tokyo, {tokyo})));
  ASSERT_EQ(vpn.connectGateStatus(), ConnectStatus::accountSyncRequired);
  ASSERT_TRUE(vpn.lastError().has_value() || vpn.statusNotice().has_value());

  const AuthResult result = wait(context_->authRepository().login("a@example.com", "pw-a"));
  ASSERT_TRUE(result.success);
  EXPECT_EQ(vpn.connectGateStatus(), ConnectStatus::idle);
  EXPECT_FALSE(vpn.lastError().has_value());
  EXPECT_FALSE(vpn.statusNotice().has_value());
  EXPECT_TRUE(spinUntil([&] { return context_->authRepository().refillsInFlight() == 0; }));

  // Signed in as A (no membership), a tap is refused for A's account; signing in as B
  // forgets that.
  EXPECT_FALSE(wait(vpn.submitUserConnectIntent(tokyo, {tokyo})));
  ASSERT_TRUE(vpn.lastError().has_value());
  ASSERT_TRUE(wait(context_->authRepository().login("b@example.com", "pw-b")).success);
  EXPECT_FALSE(vpn.lastError().has_value());
  EXPECT_TRUE(spinUntil([&] { return context_->authRepository().refillsInFlight() == 0; }));
}

}  // namespace
