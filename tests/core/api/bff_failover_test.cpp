/*
 * Sends requests through HttpClientFactory and BffFailover to servers on loopback and checks which
 * outcomes stay with the first base and which move on to the next. Each test scripts its servers
 * first, then calls useAddresses, which builds the runtime configuration and the factory from
 * their addresses, and only then sends. Time-outs and retry pauses run on a manual clock, so timed
 * tests start the request as a task, wait in real time for it to arrive and then move the clock.
 * The results are read from the servers' request counts, the HttpFailure and the configuration's
 * active base.
 */
#include <QNetworkAccessManager>
#include <QSettings>

#include <gtest/gtest.h>

#include "backend_double.h"
#include "backend_fixture.h"
#include "core/api/bff_failover.h"
#include "core/api/http_client_factory.h"
#include "core/api/http_error_message.h"
#include "core/services/runtime_bff_config_service.h"
#include "core/storage/app_preferences.h"
#include "manual_clock.h"
#include "slow_server.h"
#include "temp_env.h"

using namespace corvane;
using corvane::test::BackendDouble;
using corvane::test::ScriptedReply;
using corvane::test::SlowServer;
using corvane::test::spinUntil;
using corvane::test::startTask;
using Json = nlohmann::ordered_json;

namespace {

const QString kPath = QStringLiteral("/api/client/auth/me");

// Backend doubles on 127.0.0.1 behind a runtime configuration whose built-in addresses point
// at them; requests go through the client factory and BffFailover as the resource calls do.
class FailoverTest : public corvane::test::BackendFixture {
 protected:
  void useAddresses(const QString& primary, const QStringList& fallbacks,
                    const QString& lastResort = QString()) {
    // The configuration and the factory share this context, so their clients use the fixture's
    // network and the manual clock. Calling useAddresses again replaces both objects, which drops
    // an interceptor set on the earlier factory.
    HttpClientContext http{&network_, &clock_, {}};
    runtime_ = std::make_unique<RuntimeBffConfigService>(
        *prefs_, clock_, http, BffBuiltinAddresses{primary, fallbacks, lastResort});
    runtime_->init();
    factory_ = std::make_unique<HttpClientFactory>(http, *runtime_);
  }

  QCoro::Task<BffFailoverResult> failoverGet(
      HttpClientKind kind = HttpClientKind::PublicCandidate) {
    BffFailover failover(*runtime_);
    // The first callback makes a client for the candidate being tried, with the index choosing its
    // time-outs; the second sends the GET on that client.
    return failover.request([this, kind](const QString& base,
                                         int index) { return factory_->create(kind, base, index); },
                            [](HttpClient& client, QString, int) { return client.get(kPath); });
  }

  // Fresh doubles for one case of a table: the first base answers `reply`, the fallback a small
  // user record.
  std::pair<BackendDouble*, BackendDouble*> firstAnswersFallbackServes(const ScriptedReply& reply) {
    // Preferences are cleared along with the servers because a fallback that serves is persisted
    // as the active base; left in place, it would make the next case start from an old address.
    // The returned pointers refer to doubles of this round, so they must not be used after the
    // next call.
    servers_.clear();
    prefs_->store().clear();
    BackendDouble& a = server();
    BackendDouble& b = server();
    a.on("GET", kPath, reply);
    b.on("GET", kPath, ScriptedReply::json({{"id", "u1"}}));
    useAddresses(a.baseUrl(), {b.baseUrl()});
    return {&a, &b};
  }

  // Runs a failover request that needs no clock movement to finish.
  std::optional<HttpFailure> failoverGetFailure() {
    // No value means the request succeeded. Only HttpFailure is turned into a result; any other
    // exception passes through and fails the test. Nothing here moves the clock, so a silent
    // server, whose time-outs need it, must be tested with startTask instead.
    try {
      corvane::test::waitFor(failoverGet());
    } catch (const HttpFailure& f) {
      return f;
    }
    return std::nullopt;
  }

  // Waits in real time until `s` has received `n` requests, then moves the clock by `ms`.
  void arriveThenAdvance(BackendDouble& s, int n, qint64 ms) {
    // The arrival has to come first: moving the clock earlier would shift the arrival times the
    // tests compare. A failed ASSERT leaves only this helper, without moving the clock, and the
    // calling test carries on.
    ASSERT_TRUE(spinUntil([&] { return s.requestCount() >= n; }))
        << "request " << n << " never reached " << s.baseUrl().toStdString();
    clock_.advance(ms);
  }

  // The factory is built from the configuration and declared after it, so it is destroyed first.
  std::unique_ptr<RuntimeBffConfigService> runtime_;
  std::unique_ptr<HttpClientFactory> factory_;
};

TEST_F(FailoverTest, CandidatesAreNormalisedAndDeduplicatedBeforeAnyAttempt) {
  BackendDouble& a = server();
  a.on("GET", kPath, ScriptedReply::text(503, "down"));
  // All five spellings come down to one address or to nothing: trailing slashes are dropped and
  // blank entries removed. The plain-text 503 is an answer that fails over, so a duplicate left in
  // the list would show as a second request.
  useAddresses(a.baseUrl() + "/", {a.baseUrl(), "", "   ", a.baseUrl() + "//"});

  const std::optional<HttpFailure> failure = failoverGetFailure();
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->kind(), HttpFailureKind::ErrorStatus);
  EXPECT_EQ(failure->status(), 503);
  EXPECT_EQ(a.requestCount(), 1) << "one base, however it is written, is asked once";

  // " / " is also reduced to nothing, which leaves no candidate at all. The caller still gets an
  // HttpFailure, of the connection kind, and not an empty result.
  useAddresses("", {"", " / "}, "");
  const std::optional<HttpFailure> none = failoverGetFailure();
  ASSERT_TRUE(none);
  EXPECT_EQ(none->kind(), HttpFailureKind::ConnectionError);
  EXPECT_EQ(none->detail(), "No BFF candidates");
}

// One row of the table below. failsOver picks which half of the checks runs, and shownMessage is
// read only in the half for rows that stay, so the others may leave it null.
struct FailoverCase {
  const char* name;
  int status;
  Json body;  // sent as JSON unless it is a string, which goes out as plain text
  bool failsOver;
  const char* shownMessage;  // when it does not fail over
};

// A business message beside 100,000 nested maps: valid JSON, but far deeper than the bounded
// parse takes, so it counts as no message at all.
std::string deepMessageBody() {
  // The text opens one outer map and 100,000 nested ones around an innermost "{}", so 100,001
  // closing braces are needed to keep it valid JSON.
  std::string text = R"({"message":"维护","x":)";
  for (int i = 0; i < 100000; ++i) text += R"({"a":)";
  text += "{}" + std::string(100001, '}');
  return text;
}

// For the 5xx rows the body decides: a text message or a text code marks an answer from the
// service itself, which stays, while a numeric code, an empty object, plain text or an over-deep
// body moves on. The 404 page moves on too, but the 400, 401 and 429 rows stay, even those without
// a message.
TEST_F(FailoverTest, WhichAnswersMoveOnToTheNextBase) {
  // Expected texts show how the message is chosen: a message is used trimmed, whether its key is
  // "message" or "msg". Without one the 500 row gets the server-unavailable text, and the 401 and
  // 429 rows get a text naming their status.
  const FailoverCase cases[] = {
      {"503 with a business message",
       503,
       {{"message", "  服务维护中，请稍后  "}},
       false,
       "服务维护中，请稍后"},
      {"503 with only a numeric code", 503, {{"code", 50301}}, true, nullptr},
      {"500 with a text code",
       500,
       {{"code", "MAINTENANCE"}},
       false,
       "服务端暂时不可用，请稍后重试"},
      {"401 without a body", 401, Json::object(), false, "请求失败（HTTP 401），请稍后重试"},
      {"403 device limit",
       403,
       {{"code", "DEVICE_LIMIT_EXCEEDED"}, {"message", "设备数已满"}},
       false,
       "设备数已满"},
      {"404 from a proxy", 404, "<html>not found</html>", true, nullptr},
      {"522 from the CDN", 522, "origin timed out", true, nullptr},
      {"502 with an empty JSON object", 502, Json::object(), true, nullptr},
      {"400 with a message", 400, {{"msg", "参数错误"}}, false, "参数错误"},
      {"429 without a message", 429, "slow down", false, "请求失败（HTTP 429），请稍后重试"},
      {"503 with a message nested too deep", 503, deepMessageBody(), true, nullptr},
  };
  for (const FailoverCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row gets new servers, so the request counts below start at zero and belong to this row
    // alone.
    const auto [first, fallback] = firstAnswersFallbackServes(
        c.body.is_string() ? ScriptedReply::text(c.status, QByteArray::fromStdString(c.body))
                           : ScriptedReply::json(c.status, c.body));
    BackendDouble& a = *first;
    BackendDouble& b = *fallback;

    // Exactly one of these is expected to be filled, and the branches below assert which, so a row
    // that ends the wrong way fails there before an empty optional is read.
    std::optional<BffFailoverResult> result;
    std::optional<HttpFailure> failure;
    try {
      result = corvane::test::waitFor(failoverGet());
    } catch (const HttpFailure& f) {
      failure = f;
    }
    EXPECT_EQ(a.requestCount(), 1) << "error statuses are not retried on the same base";
    if (c.failsOver) {
      ASSERT_TRUE(result);
      EXPECT_EQ(result->value.body, (Json{{"id", "u1"}}));
      EXPECT_EQ(b.requestCount(), 1);
    } else {
      ASSERT_TRUE(failure);
      EXPECT_EQ(b.requestCount(), 0);
      EXPECT_EQ(parseHttpErrorMessage(&*failure), QString::fromUtf8(c.shownMessage));
      // An answer that stays with its base also leaves the active base where it was, even though
      // it is an error.
      EXPECT_EQ(runtime_->currentBaseUrl(), a.baseUrl());
    }
  }
}

// Both servers would answer 200, so only the certificate can stop the request. The TLS handshake
// fails before any HTTP request is sent, which is why the first server counts none, and the second
// must not be asked in its place.
TEST_F(FailoverTest, RejectedCertificateNeverFailsOver) {
  BackendDouble& a = tlsServer();
  BackendDouble& b = server();
  a.on("GET", kPath, ScriptedReply::json({{"id", "u1"}}));
  b.on("GET", kPath, ScriptedReply::json({{"id", "u1"}}));
  useAddresses(a.baseUrl(), {b.baseUrl()});

  const std::optional<HttpFailure> failure = failoverGetFailure();
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->kind(), HttpFailureKind::CertificateRejected);
  EXPECT_EQ(parseHttpErrorMessage(&*failure), "安全连接验证失败，请检查系统时间、网络或联系客服");
  EXPECT_EQ(a.requestCount(), 0);
  EXPECT_EQ(b.requestCount(), 0);
}

// Every candidate keeps silent: three attempts each with per-attempt time-outs of 4 s (first
// candidate) and 8 s (later ones), pauses of 500 ms and 1000 ms, and the first failure of the
// last candidate reaches the caller.
TEST_F(FailoverTest, SilentCandidatesCostThreeTimedAttemptsEach) {
  BackendDouble& a = server();
  BackendDouble& b = server();
  a.on("GET", kPath, ScriptedReply::silence());
  b.on("GET", kPath, ScriptedReply::silence());
  useAddresses(a.baseUrl(), {b.baseUrl()});

  // The steps below must follow the real order of events: an arrival, the attempt's time-out, then
  // the pause. No pause follows the third attempt on a base, so the move to the second base is
  // immediate.
  auto running = startTask(failoverGet());
  arriveThenAdvance(a, 1, 4000);
  clock_.advance(500);
  arriveThenAdvance(a, 2, 4000);
  clock_.advance(1000);
  arriveThenAdvance(a, 3, 4000);
  arriveThenAdvance(b, 1, 8000);
  clock_.advance(500);
  arriveThenAdvance(b, 2, 8000);
  clock_.advance(1000);
  arriveThenAdvance(b, 3, 8000);
  ASSERT_TRUE(spinUntil([&] { return running->done; }));

  auto arrivals = [](const BackendDouble& s) {
    std::vector<qint64> at;
    for (const auto& r : s.requests()) at.push_back(r.atMs);
    return at;
  };
  // Each start is the previous one plus time-out and pause: 0 + 4000 + 500 = 4500, then 4500 +
  // 4000 + 1000 = 9500. The third attempt ends at 13500, where the second base begins: 13500 +
  // 8000 + 500 = 22000 and 22000 + 8000 + 1000 = 31000.
  EXPECT_EQ(arrivals(a), (std::vector<qint64>{0, 4500, 9500}));
  EXPECT_EQ(arrivals(b), (std::vector<qint64>{13500, 22000, 31000}));

  ASSERT_TRUE(running->error);
  try {
    std::rethrow_exception(running->error);
  } catch (const HttpFailure& f) {
    // Connecting and receiving have the same 8000 ms limit for this candidate, so either kind of
    // time-out may be the one reported.
    EXPECT_TRUE(f.kind() == HttpFailureKind::ReceiveTimeout ||
                f.kind() == HttpFailureKind::ConnectTimeout)
        << toString(f.kind()).toStdString();
    EXPECT_TRUE(f.url().toString().startsWith(b.baseUrl())) << f.url().toString().toStdString();
    EXPECT_FALSE(f.request().extra.contains("retry")) << "the first attempt's failure is reported";
    EXPECT_EQ(f.detail(), "timed out after 8000 ms");
    EXPECT_EQ(parseHttpErrorMessage(&f), "网络连接失败，请检查网络或稍后重试");
  }
  EXPECT_EQ(runtime_->currentBaseUrl(), a.baseUrl()) << "failed attempts leave the base alone";
}

// A first candidate that answers 200 and then sends one byte a second, or that never answers,
// holds no request: each attempt ends at its deadline (4 s for the first candidate) as a
// time-out, the transport retry repeats it twice, and the second candidate answers.
TEST_F(FailoverTest, ASlowFirstCandidateRunsOutOfTimeAndTheNextServes) {
  for (const SlowServer::Mode mode : {SlowServer::Mode::trickle, SlowServer::Mode::hold}) {
    SCOPED_TRACE(mode == SlowServer::Mode::trickle ? "trickle" : "hold");
    // The round before ended with its second server persisted as the active base, so the
    // preferences must be emptied for the slow server to be asked first.
    servers_.clear();
    prefs_->store().clear();
    SlowServer slow(mode, &clock_);
    ASSERT_TRUE(slow.start());
    BackendDouble& b = server();
    b.on("GET", kPath, ScriptedReply::json({{"id", "u1"}}));
    useAddresses(slow.baseUrl(), {b.baseUrl()});

    auto running = startTask(failoverGet());
    // Moves the clock until the request is done, giving up after 60000 virtual ms, and returns how
    // far it went. That distance is checked below against the sum of the deadlines.
    const qint64 moved = corvane::test::advanceUntil(
        clock_, [&] { return running->done; }, 60000);
    ASSERT_TRUE(running->done) << "still waiting after " << moved << " virtual ms";
    EXPECT_FALSE(running->error);
    EXPECT_EQ(slow.requestCount(), 3);
    // Bytes kept arriving during the attempts, yet there were three of them, so incoming data does
    // not push an attempt's deadline back.
    if (mode == SlowServer::Mode::trickle) {
      EXPECT_GT(slow.bytesTrickled(), 3);
    }
    // Three attempts of 4 s and the pauses of 500 ms and 1000 ms (and some steps of slack for
    // the real time the next candidate takes).
    EXPECT_LE(moved, 3 * 4000 + 500 + 1000 + 2000);
    EXPECT_EQ(b.requestCount(kPath), 1);
    EXPECT_EQ(runtime_->currentBaseUrl(), b.baseUrl());
  }
}

TEST_F(FailoverTest, SuccessOnAFallbackMovesAndPersistsTheActiveBase) {
  BackendDouble& a = server();
  BackendDouble& b = server();
  // An empty 503 carries neither a message nor a code, so it fails over at once, without a
  // transport retry or a clock movement.
  a.on("GET", kPath, ScriptedReply::text(503, ""));
  b.on("GET", kPath, ScriptedReply::json({{"id", "u1"}}));
  useAddresses(a.baseUrl(), {b.baseUrl()});

  const BffFailoverResult result = corvane::test::waitFor(failoverGet());
  EXPECT_EQ(result.value.status, 200);

  EXPECT_EQ(runtime_->currentBaseUrl(), b.baseUrl());
  // The base that became active must not stay in the fallback list as well, or it would be listed
  // twice as a candidate.
  EXPECT_FALSE(runtime_->currentFallbackUrls().contains(b.baseUrl()));
  EXPECT_EQ(prefs_->getRuntimeBffPrimary(), b.baseUrl());
  EXPECT_TRUE(prefs_->getRuntimeBffFallbacks().isEmpty())
      << "the base that was active before is not added to any list";

  corvane::test::waitFor(failoverGet());
  EXPECT_EQ(a.requestCount(), 1) << "the next request starts on the new active base";
  EXPECT_EQ(b.requestCount(), 2);
}

// The transport retry repeats a silent attempt on the same base, and the repeat passes every
// step again (the authorisation step included), in the documented order.
TEST_F(FailoverTest, TransportRetryRepeatsThroughEveryStep) {
  BackendDouble& a = server();
  // The first request gets no answer and the second gets the record. With no fallback configured,
  // the answer can only come from a repeat on the same base.
  a.onSequence("GET", kPath, {ScriptedReply::silence(), ScriptedReply::json({{"id", "u1"}})});
  useAddresses(a.baseUrl(), {});
  int authRuns = 0;
  // This has to follow useAddresses, which creates the factory. Numbering the token by run lets
  // the server side show which pass through the step produced each request: the repeat must carry
  // "run-2", not the header of the first attempt.
  factory_->setAuthInterceptor([&authRuns](HttpClient&, HttpRequest request,
                                           HttpClient::Next next) -> QCoro::Task<HttpResponse> {
    ++authRuns;
    request.setHeader("Authorization", "Bearer run-" + QByteArray::number(authRuns));
    co_return co_await next(std::move(request));
  });

  auto running = startTask(failoverGet(HttpClientKind::AuthorisedCandidate));
  arriveThenAdvance(a, 1, 4000);
  clock_.advance(500);
  ASSERT_TRUE(spinUntil([&] { return running->done; }));
  ASSERT_TRUE(running->value) << "the repeat's answer is the caller's answer";
  EXPECT_EQ(running->value->value.body, (Json{{"id", "u1"}}));
  EXPECT_EQ(authRuns, 2);
  ASSERT_EQ(a.requestCount(), 2);
  EXPECT_EQ(a.requests()[1].header("Authorization"), "Bearer run-2");
  // The 4000 ms time-out and the 500 ms pause put the repeat at 4500.
  EXPECT_EQ(a.requests()[1].atMs, 4500);
}

TEST_F(FailoverTest, CancelledRequestIsNeitherRetriedNorFailedOver) {
  BackendDouble& a = server();
  BackendDouble& b = server();
  a.on("GET", kPath, ScriptedReply::silence());
  b.on("GET", kPath, ScriptedReply::json({{"id", "u1"}}));
  useAddresses(a.baseUrl(), {b.baseUrl()});
  auto token = std::make_shared<HttpCancelToken>();

  BffFailover failover(*runtime_);
  auto running = startTask(failover.request(
      [this](const QString& base, int index) {
        return factory_->create(HttpClientKind::PublicCandidate, base, index);
      },
      [token](HttpClient& client, QString, int) {
        // The request is built by hand here because it has to carry the cancel token.
        HttpRequest r;
        r.path = kPath;
        r.cancelToken = token;
        return client.send(std::move(r));
      }));
  // Cancelling only after the arrival makes this a test of a request in flight, not of one that
  // was never sent.
  ASSERT_TRUE(spinUntil([&] { return a.requestCount() == 1; }));
  token->cancel();
  ASSERT_TRUE(spinUntil([&] { return running->done; }));
  // The clock goes far past the 500 ms and 1000 ms retry pauses before the counts are read.
  clock_.advance(60000);

  ASSERT_TRUE(running->error);
  try {
    std::rethrow_exception(running->error);
  } catch (const HttpFailure& f) {
    EXPECT_EQ(f.kind(), HttpFailureKind::Cancelled);
    EXPECT_EQ(parseHttpErrorMessage(&f), "操作失败，请重试");
  }
  EXPECT_EQ(a.requestCount(), 1);
  EXPECT_EQ(b.requestCount(), 0);
}

TEST_F(FailoverTest, ClientKindsCarryTheirTimeoutsAndSteps) {
  // The address is only compared with the clients' options; no request is sent in this test.
  useAddresses("http://127.0.0.1:1", {});
  factory_->setAuthInterceptor(
      [](HttpClient&, HttpRequest r, HttpClient::Next next) { return next(std::move(r)); });
  struct Expect {
    HttpClientKind kind;
    int index;
    std::optional<qint64> connect, send, receive;
    std::size_t steps;
  };
  // Candidate kinds take short limits from their position, 4000 ms at index 0 and 8000 ms at 1 and
  // 2, and apply them to sending too. The other kinds use 15000 ms and leave the send limit unset.
  // Authorised kinds have one step more than the plain and public ones, and the bare kind has
  // none.
  const Expect expected[] = {
      {HttpClientKind::Bare, 0, 15000, std::nullopt, 15000, 0},
      {HttpClientKind::Plain, 0, 15000, std::nullopt, 15000, 1},
      {HttpClientKind::Authorised, 0, 15000, std::nullopt, 15000, 2},
      {HttpClientKind::AuthorisedBase, 0, 15000, std::nullopt, 15000, 2},
      {HttpClientKind::AuthorisedCandidate, 0, 4000, 4000, 4000, 2},
      {HttpClientKind::PublicCandidate, 1, 8000, 8000, 8000, 1},
      {HttpClientKind::EventsCandidate, 2, 8000, 8000, 8000, 1},
  };
  for (const Expect& e : expected) {
    SCOPED_TRACE(static_cast<int>(e.kind));
    auto client = factory_->create(e.kind, QStringLiteral("http://10.0.0.9"), e.index);
    EXPECT_EQ(client->options().connectTimeoutMs, e.connect);
    EXPECT_EQ(client->options().sendTimeoutMs, e.send);
    EXPECT_EQ(client->options().receiveTimeoutMs, e.receive);
    EXPECT_EQ(client->stepCount(), e.steps);
  }
  // A plain client takes the configuration's active base even when an address is passed in, so the
  // caller's argument must have no effect here.
  EXPECT_EQ(
      factory_->create(HttpClientKind::Plain, QStringLiteral("http://ignored"))->options().baseUrl,
      "http://127.0.0.1:1");
  EXPECT_EQ(factory_->create(HttpClientKind::Bare)->options().baseUrl, "http://127.0.0.1:1");
}

// A body over the cap ends the attempt as a connection failure of that base, whether its length
// is announced or only counted as it arrives, and failover asks the next base. The cap is set
// small here so the test stays fast.
TEST_F(FailoverTest, BodyOverTheCapFailsThatBaseOver) {
  // At 64 KiB the body is far over the 1024-byte cap set below, so the result does not hinge on an
  // exact boundary.
  const QByteArray big(64 * 1024, 'x');
  struct Case {
    const char* name;
    ScriptedReply reply;
  };
  const Case cases[] = {
      {"announced by Content-Length", ScriptedReply::text(200, big)},
      {"unannounced, counted as it arrives", ScriptedReply::text(200, big).withoutLength()},
      {"an error answer as well", ScriptedReply::text(503, big).withoutLength()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto [first, fallback] = firstAnswersFallbackServes(c.reply);
    BackendDouble& a = *first;
    BackendDouble& b = *fallback;
    // The cap is set on each client after the factory has made it. The bare kind has no steps, so
    // the connection failure is not retried on the same base: the first server counts one request
    // and the clock need not move.
    const auto capped = [this](const QString& base, int index) {
      auto client = factory_->create(HttpClientKind::Bare, base, index);
      client->options().maxBodyBytes = 1024;
      return client;
    };

    const BffFailoverResult result = corvane::test::waitFor(BffFailover(*runtime_).request(
        capped, [](HttpClient& client, QString, int) { return client.get(kPath); }));
    EXPECT_EQ(result.value.body, (Json{{"id", "u1"}}));
    // Checked before the direct request below, which reaches the same server and would raise the
    // count to two.
    EXPECT_EQ(a.requestCount(), 1);
    EXPECT_EQ(runtime_->currentBaseUrl(), b.baseUrl());

    // Failover hides the first base's failure when the next one serves, so the request is repeated
    // directly on that base to look at it.
    try {
      corvane::test::waitFor(capped(a.baseUrl(), 0)->get(kPath));
      ADD_FAILURE() << "the body is over the cap";
    } catch (const HttpFailure& f) {
      EXPECT_EQ(f.kind(), HttpFailureKind::ConnectionError);
      // The failure carries no response, and this holds for the 503 row as well: once the body
      // passes the cap, the attempt is a connection failure and no longer an error status.
      EXPECT_FALSE(f.response());
      EXPECT_EQ(f.detail(), "response body over 1024 bytes");
    }
  }
  // The same body fits a client whose cap is raised for larger documents.
  BackendDouble& a = server();
  a.on("GET", kPath, ScriptedReply::text(200, big).withoutLength());
  HttpClient roomy(network_, clock_, HttpClientOptions{a.baseUrl()});
  // The cap equals the body's size exactly, so a body that just reaches it must still be accepted.
  roomy.options().maxBodyBytes = big.size();
  EXPECT_EQ(corvane::test::waitFor(roomy.get(kPath)).body.get<std::string>().size(),
            static_cast<std::size_t>(big.size()));
}

// Backend requests carry the bearer token; a 3xx is an error status and its target is never
// asked, so the token cannot reach another origin.
TEST_F(FailoverTest, RedirectsAreNeverFollowed) {
  BackendDouble& a = server();
  BackendDouble& elsewhere = server();
  a.on("GET", kPath, ScriptedReply::redirect((elsewhere.baseUrl() + kPath).toUtf8()));
  // The fallback reply answers any path, so a followed redirect would succeed and be counted
  // wherever it landed.
  elsewhere.setFallback(ScriptedReply::json({{"id", "stolen"}}));
  useAddresses(a.baseUrl(), {});
  auto client = factory_->create(HttpClientKind::Bare, a.baseUrl());

  HttpRequest request;
  request.path = kPath;
  request.setHeader("Authorization", "Bearer secret-token");
  try {
    corvane::test::waitFor(client->send(request));
    ADD_FAILURE() << "a 302 is no success";
  } catch (const HttpFailure& f) {
    EXPECT_EQ(f.kind(), HttpFailureKind::ErrorStatus);
    EXPECT_EQ(f.status(), 302);
    // A 302 is not a reason to try another base either, so the error would go back to the caller
    // as it is.
    EXPECT_FALSE(isFailoverError(f));
  }
  EXPECT_EQ(a.requests().at(0).header("Authorization"), "Bearer secret-token");
  // Give a follow-up request every chance to arrive before looking.
  spinUntil([&] { return elsewhere.requestCount() > 0; }, 200);
  // The 200 ms wait above is expected to run out, so its result is ignored and the count decides.
  EXPECT_EQ(elsewhere.requestCount(), 0);
}

TEST_F(FailoverTest, RequestsSpeakJsonAndAnswersAreDecodedByTheirType) {
  BackendDouble& a = server();
  a.on("POST", "/api/client/feedback", ScriptedReply::json({{"ok", true}}));
  // The body is valid JSON sent as plain text, so only the declared type can explain why it is not
  // decoded.
  a.on("GET", "/api/brand", ScriptedReply::text(200, "{\"looks\":\"like json\"}"));
  useAddresses(a.baseUrl(), {});
  auto client = factory_->create(HttpClientKind::Plain);

  const HttpResponse posted =
      corvane::test::waitFor(client->post("/api/client/feedback", Json{{"content", "你好"}}));
  EXPECT_EQ(posted.body, (Json{{"ok", true}}));
  // An ASSERT, because the lines below index the first recorded request.
  ASSERT_EQ(a.requestCount(), 1);
  EXPECT_EQ(a.requests()[0].header("Content-Type"), "application/json");
  EXPECT_EQ(a.requests()[0].header("Accept"), "application/json");
  EXPECT_EQ(a.requests()[0].json(), (Json{{"content", "你好"}}));

  const HttpResponse text = corvane::test::waitFor(client->get("/api/brand"));
  ASSERT_TRUE(text.body.is_string()) << "a body not marked as JSON is handed over as text";
  // The text can still be read as a map by a caller that asks for one, so a wrongly labelled
  // answer is not lost.
  EXPECT_EQ(_asMap(text.body), (Json{{"looks", "like json"}}));
}

}  // namespace
