/*
 * Runs RuntimeBffConfigService against scripted local backends and checks which base address it
 * uses, which candidates it asks and in what order, and what it leaves in the preferences. A test
 * writes the stored state first, then builds the service through the fixture, which loads that
 * state, and only then triggers an update, a refresh or a freshness check. Results are compared
 * from three sides: the service's getters, the preferences, and the request counts of the
 * backends. The tests move the clock by hand, so the 120 s hold-off and the 4 s time-out are
 * reached without real waiting.
 */
#include <QNetworkAccessManager>
#include <QSettings>

#include <gtest/gtest.h>

#include "backend_double.h"
#include "backend_fixture.h"
#include "core/services/runtime_bff_config_service.h"
#include "core/storage/app_preferences.h"
#include "manual_clock.h"
#include "temp_env.h"

using namespace corvane;
using corvane::test::BackendDouble;
using corvane::test::ScriptedReply;
using corvane::test::spinUntil;
using corvane::test::startTask;
using Json = nlohmann::ordered_json;

namespace {

const QString kConfigPath = QStringLiteral("/api/client/runtime-config");

// Wraps a configuration in the success/data form. Some tests below send the bare object instead,
// because the service has to accept both forms.
Json envelope(Json data) {
  return Json{{"success", true}, {"data", std::move(data)}};
}

class RuntimeBffConfigTest : public corvane::test::BackendFixture {
 protected:
  // Stored values have to be in the preferences before this call, since init() runs here. A second
  // call in the same test destroys the earlier service, and references returned before then
  // dangle.
  RuntimeBffConfigService& service(BffBuiltinAddresses builtins) {
    service_ = std::make_unique<RuntimeBffConfigService>(
        *prefs_, clock_, HttpClientContext{&network_, &clock_, {}}, std::move(builtins));
    service_->init();
    return *service_;
  }

  // Built-in addresses that point nowhere reachable (port 1 on loopback refuses at once).
  static BffBuiltinAddresses unreachable() {
    return {"http://127.0.0.1:1/primary",
            {"http://127.0.0.1:1/f1", "http://127.0.0.1:1/f2", "http://127.0.0.1:1/f3"},
            "http://127.0.0.1:1/last"};
  }

  // A member of the derived fixture, so it is destroyed before the members of the base fixture.
  std::unique_ptr<RuntimeBffConfigService> service_;
};

TEST_F(RuntimeBffConfigTest, OrdersOfCandidatesAndNodeBases) {
  prefs_->setRuntimeBffConfig("v1", {" https://stored-f/ ", "", "https://b.example/f1/"},
                              " https://nodes.example// ", "  https://stored-p.example/  ", "");
  // The built-in primary appears in none of the lists below, because a stored primary takes its
  // place. The built-in fallbacks overlap the stored values on purpose, to show that duplicates
  // are found after trimming.
  RuntimeBffConfigService& s = service({"https://b.example/primary",
                                        {"https://b.example/f1", "", "https://stored-p.example"},
                                        "https://last.example/"});

  EXPECT_EQ(s.currentBaseUrl(), "https://stored-p.example");
  EXPECT_EQ(s.currentFallbackUrls(), (QStringList{"https://stored-f", "https://b.example/f1"}));
  // The order is current base, fallbacks, last-resort address.
  EXPECT_EQ(s.orderedConnectionCandidates(),
            (QStringList{"https://stored-p.example", "https://stored-f", "https://b.example/f1",
                         "https://last.example"}));
  // The distribution address takes second place, right after the current base and ahead of the
  // fallbacks.
  EXPECT_EQ(s.orderedNodesFetchBasesForNodes(),
            (QStringList{"https://stored-p.example", "https://nodes.example", "https://stored-f",
                         "https://b.example/f1"}))
      << "the node list never goes to the last-resort address";

  prefs_->store().clear();
  // This replaces the service behind s, so only fresh may be used from here on.
  RuntimeBffConfigService& fresh = service(unreachable());
  EXPECT_EQ(fresh.currentBaseUrl(), "http://127.0.0.1:1/primary")
      << "nothing stored: the default primary";
}

TEST_F(RuntimeBffConfigTest, UpdateKeepsPrimaryOutOfFallbacksAndDistribution) {
  RuntimeBffConfigService& s = service(unreachable());
  // After trimming, the first fallback and the distribution address both equal the primary, and
  // the two f.example entries are the same URL. One fallback and no distribution address remain.
  s.update("v7", {"https://p.example/", "https://f.example", "https://f.example/", ""},
           "https://p.example///", " https://p.example ", "2026-01-01T00:00:00Z");

  EXPECT_EQ(s.currentBaseUrl(), "https://p.example");
  EXPECT_EQ(s.configuredFallbacks(), QStringList{"https://f.example"});
  EXPECT_FALSE(s.nodesDistributionUrl());
  EXPECT_EQ(prefs_->getRuntimeBffPrimary(), "https://p.example");
  EXPECT_EQ(prefs_->getRuntimeBffFallbacks(), QStringList{"https://f.example"});
  EXPECT_FALSE(prefs_->getRuntimeBffNodesDistribution());
  EXPECT_EQ(prefs_->getRuntimeBffConfigVersion(), "v7");
  EXPECT_EQ(prefs_->getRuntimeBffUpdatedAt(), "2026-01-01T00:00:00Z");

  // A later configuration without version keeps the version in memory and on disk.
  s.update(std::nullopt, {}, std::nullopt, "https://q.example", std::nullopt);
  EXPECT_EQ(s.configVersion(), "v7");
  EXPECT_EQ(prefs_->getRuntimeBffConfigVersion(), "v7");
}

TEST_F(RuntimeBffConfigTest, RefreshSkipsBlankPrimaryAndAppliesTheNextCandidate) {
  BackendDouble& a = server();
  BackendDouble& b = server();
  // "  / " is empty once blanks and slashes are trimmed, so this well-formed answer counts as no
  // configuration and the refresh goes on to b.
  a.on("GET", kConfigPath, ScriptedReply::json(envelope({{"primaryUrl", "  / "}})));
  // The fallback list mixes types: null and the blank string are dropped, while the number 42 is
  // kept as the text "42".
  b.on("GET", kConfigPath,
       ScriptedReply::json(
           envelope({{"version", "v2"},
                     {"primaryUrl", " https://new-primary.example/ "},
                     {"fallbackUrls", Json::array({"https://nf1.example/", nullptr, 42, " "})},
                     {"nodesDistributionUrl", "https://nodes.example"},
                     {"updatedAt", "2026-02-03T04:05:06Z"}})));
  RuntimeBffConfigService& s = service({a.baseUrl(), {b.baseUrl()}, QString()});

  EXPECT_TRUE(corvane::test::waitFor(s.refreshFromServer()));
  EXPECT_EQ(a.requestCount(), 1);
  EXPECT_EQ(b.requestCount(), 1);
  EXPECT_EQ(s.currentBaseUrl(), "https://new-primary.example");
  EXPECT_EQ(s.configuredFallbacks(), (QStringList{"https://nf1.example", "42"}));
  EXPECT_EQ(s.nodesDistributionUrl(), "https://nodes.example");
  EXPECT_EQ(prefs_->getRuntimeBffPrimary(), "https://new-primary.example");
  EXPECT_EQ(prefs_->getRuntimeBffConfigVersion(), "v2");
  EXPECT_FALSE(s.isFresh()) << "a refresh does not mark the configuration fresh";
}

TEST_F(RuntimeBffConfigTest, RefreshReportsFalseWhenNoCandidateGivesAConfiguration) {
  BackendDouble& a = server();
  // Status 200 alone is not enough: a body that is not a configuration makes the candidate fail,
  // and the refused last-resort address then ends the list.
  a.on("GET", kConfigPath, ScriptedReply::text(200, "<html>captive portal</html>", "text/html"));
  RuntimeBffConfigService& s = service({a.baseUrl(), {}, "http://127.0.0.1:1"});
  EXPECT_FALSE(corvane::test::waitFor(s.refreshFromServer()));
  EXPECT_FALSE(prefs_->getRuntimeBffPrimary());
}

// Answers nested far deeper than any configuration are refused by the bounded parse: a clean
// failure of that candidate, never a crash, and the next candidate is asked.
TEST_F(RuntimeBffConfigTest, DeeplyNestedAnswersAreRefusedCleanly) {
  BackendDouble& a = server();
  BackendDouble& b = server();
  const QByteArray deepLists = QByteArray(100000, '[') + QByteArray(100000, ']');
  QByteArray deepMaps = R"({"success":true,"data":{"primaryUrl":"https://deep.example","x":)";
  for (int i = 0; i < 100000; ++i) deepMaps += R"({"a":)";
  // The braces balance: two from the opening text plus 100000 from the loop need 100002 closing
  // ones, and the innermost "{}" closes itself. The text is valid JSON with a usable primary, so
  // depth is the only ground for refusing it.
  deepMaps += "{}" + QByteArray(100002, '}');
  a.on("GET", kConfigPath, ScriptedReply::text(200, deepLists, "application/json"));
  b.on("GET", kConfigPath, ScriptedReply::text(200, deepMaps, "application/json"));
  RuntimeBffConfigService& s = service({a.baseUrl(), {b.baseUrl()}, QString()});

  EXPECT_FALSE(corvane::test::waitFor(s.refreshFromServer()));
  EXPECT_EQ(a.requestCount(), 1);
  EXPECT_EQ(b.requestCount(), 1);
  EXPECT_EQ(s.currentBaseUrl(), a.baseUrl());
  EXPECT_FALSE(prefs_->getRuntimeBffPrimary());

  // Only b gets a new answer. The second refresh meets the deep lists of a once more and still has
  // to reach b.
  b.on("GET", kConfigPath, ScriptedReply::json(envelope({{"primaryUrl", "https://p.example"}})));
  EXPECT_TRUE(corvane::test::waitFor(s.refreshFromServer()));
  EXPECT_EQ(s.currentBaseUrl(), "https://p.example");
}

TEST_F(RuntimeBffConfigTest, SameVersionMarksFreshUnlessForced) {
  BackendDouble& a = server();
  a.on("GET", kConfigPath,
       ScriptedReply::json(envelope({{"version", "v1"},
                                     {"primaryUrl", a.baseUrl().toStdString()},
                                     {"fallbackUrls", Json::array({"https://f.example"})}})));
  // The stored version equals the one the backend sends, but the stored fallbacks are empty.
  // Whether the answer was applied therefore shows in the fallbacks. The primary is a itself, so a
  // stays the first candidate even after the answer is applied.
  prefs_->setRuntimeBffConfig("v1", {}, "", a.baseUrl(), "");
  RuntimeBffConfigService& s = service(unreachable());

  corvane::test::waitFor(s.ensureRuntimeConfigFreshBeforeNodesFetch(false));
  EXPECT_TRUE(s.isFresh());
  EXPECT_TRUE(s.configuredFallbacks().isEmpty()) << "same version: nothing applied";
  EXPECT_TRUE(prefs_->getRuntimeBffFallbacks().isEmpty());

  corvane::test::waitFor(s.ensureRuntimeConfigFreshBeforeNodesFetch(false));
  EXPECT_EQ(a.requestCount(), 1) << "fresh: a non-forced check asks nobody";

  // Forcing overrides two shortcuts at once: the fresh mark, which would skip the request, and the
  // equal version, which would skip applying the answer.
  corvane::test::waitFor(s.ensureRuntimeConfigFreshBeforeNodesFetch(true));
  EXPECT_EQ(a.requestCount(), 2);
  EXPECT_EQ(s.configuredFallbacks(), QStringList{"https://f.example"}) << "forced: applied";
  EXPECT_EQ(prefs_->getRuntimeBffFallbacks(), QStringList{"https://f.example"});
  EXPECT_TRUE(s.isFresh());
}

TEST_F(RuntimeBffConfigTest, UnreachableCandidatesHoldOffNonForcedChecksFor120Seconds) {
  BackendDouble& a = server();
  BackendDouble& b = server();
  // Both failures are complete HTTP answers with an error status, one of them with a JSON body.
  // They start the hold-off although the servers could be reached.
  a.on("GET", kConfigPath, ScriptedReply::text(502, "bad gateway"));
  b.on("GET", kConfigPath, ScriptedReply::json(503, {{"message", "维护"}}));
  RuntimeBffConfigService& s = service({a.baseUrl(), {b.baseUrl()}, QString()});

  corvane::test::waitFor(s.ensureRuntimeConfigFreshBeforeNodesFetch(false));
  EXPECT_EQ(a.requestCount() + b.requestCount(), 2);
  EXPECT_FALSE(s.isFresh());

  clock_.advance(119000);
  corvane::test::waitFor(s.ensureRuntimeConfigFreshBeforeNodesFetch(false));
  EXPECT_EQ(a.requestCount() + b.requestCount(), 2) << "within 120 s nobody is asked";

  corvane::test::waitFor(s.ensureRuntimeConfigFreshBeforeNodesFetch(true));
  EXPECT_EQ(a.requestCount() + b.requestCount(), 4) << "a forced check still asks";

  // This is 120 s after the first failure but only 1 s after the failed forced check. The next
  // check has to go through, so a forced failure must not prolong the hold-off; otherwise it would
  // last until 239 s.
  clock_.advance(1000);
  // The answer comes without the envelope. Its primary is b, so the current base moves there
  // although a gave the answer.
  a.on("GET", kConfigPath,
       ScriptedReply::json({{"version", "v3"}, {"primaryUrl", b.baseUrl().toStdString()}}));
  corvane::test::waitFor(s.ensureRuntimeConfigFreshBeforeNodesFetch(false));
  EXPECT_EQ(a.requestCount(), 3) << "after 120 s the candidates are asked again";
  EXPECT_TRUE(s.isFresh());
  EXPECT_FALSE(s.retryNotBefore());
  EXPECT_EQ(s.currentBaseUrl(), b.baseUrl());
}

// Fetching the configuration uses the per-attempt time-out: 4 s for the first candidate.
TEST_F(RuntimeBffConfigTest, SilentFirstCandidateIsLeftAfterFourSeconds) {
  BackendDouble& a = server();
  BackendDouble& b = server();
  a.on("GET", kConfigPath, ScriptedReply::silence());
  b.on("GET", kConfigPath, ScriptedReply::json({{"primaryUrl", "https://p.example"}}));
  RuntimeBffConfigService& s = service({a.baseUrl(), {b.baseUrl()}, QString()});

  // Started without blocking, because the test has to move the clock while the request is pending.
  auto running = startTask(s.refreshFromServer());
  // The request has to be at a before the clock moves; otherwise the 3999 ms would not count
  // against its time-out.
  ASSERT_TRUE(spinUntil([&] { return a.requestCount() == 1; }));
  clock_.advance(3999);
  // The result is ignored on purpose: the bounded spin gives a premature switch to b time to show,
  // and the next line checks that none came.
  spinUntil([&] { return b.requestCount() > 0; }, 200);
  EXPECT_EQ(b.requestCount(), 0);
  clock_.advance(1);
  ASSERT_TRUE(spinUntil([&] { return running->done; }));
  ASSERT_TRUE(running->value);
  EXPECT_TRUE(*running->value);
  // b is asked at the very millisecond the time-out of a ends, so there is no pause and no second
  // try at a in between.
  EXPECT_EQ(b.requests().at(0).atMs, 4000) << "a bare client: no transport retry";
  EXPECT_EQ(a.requestCount(), 1);
}

TEST_F(RuntimeBffConfigTest, PersistingTheActiveBaseRewritesStoredFallbacksOnly) {
  prefs_->setRuntimeBffConfig("v5",
                              {"https://f1.example/", "https://f2.example", "https://f1.example"},
                              "https://nodes.example", "https://p.example", "2026-01-01");
  RuntimeBffConfigService& s = service(unreachable());
  // The URL is trimmed before it is compared, so both spellings of f1 leave the stored fallbacks
  // and only f2 remains. Version and distribution address have to survive the rewrite.
  s.setActiveBaseUrlAndPersist(" https://f1.example/ ");

  EXPECT_EQ(s.currentBaseUrl(), "https://f1.example");
  EXPECT_EQ(s.configuredFallbacks(),
            (QStringList{"https://f1.example", "https://f2.example", "https://f1.example"}))
      << "the in-memory fallbacks are not changed";
  // The in-memory list still holds f1 twice; it is this getter that filters out the current base.
  EXPECT_FALSE(s.currentFallbackUrls().contains("https://f1.example"));
  EXPECT_EQ(prefs_->getRuntimeBffPrimary(), "https://f1.example");
  EXPECT_EQ(prefs_->getRuntimeBffFallbacks(), QStringList{"https://f2.example"});
  EXPECT_EQ(prefs_->getRuntimeBffNodesDistribution(), "https://nodes.example");
  EXPECT_EQ(prefs_->getRuntimeBffConfigVersion(), "v5");

  s.setActiveBaseUrlAndPersist("  //");
  EXPECT_EQ(s.currentBaseUrl(), "https://f1.example") << "an empty URL changes nothing";
}

}  // namespace
