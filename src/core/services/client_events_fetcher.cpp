/*
 * Fetches the backend's queued events, turns each subscription success into an `events` signal and
 * an acknowledgement, and reports an unbound device to the auth flags. Navigation, on-demand calls
 * and the timer ticks of the two polls all end in _doFetch(), where the shared fetching_ flag lets
 * one request run at a time. The polls share startPoll(), tick() and stopTimer(); a generation
 * number in each tells a live tick from a stale one. Since the object can be destroyed during a
 * wait, the coroutines hold a QPointer to it and test that before touching members again.
 */
#include "core/services/client_events_fetcher.h"

#include <QDateTime>
#include <QSet>

#include <functional>

#include <utility>

#include "auth/auth_manager.h"
#include "core/api/api_endpoints.h"
#include "core/api/bff_failover.h"
#include "core/api/http_client_factory.h"
#include "core/api/json_read.h"
#include "core/services/auth_runtime_flags.h"
#include "core/storage/app_preferences.h"
#include "core/time/clock.h"

namespace corvane {
namespace {

bool isExactlyTrue(const ModelJson& value) { return value.is_boolean() && value.get<bool>(); }

// The acknowledgement is sent once and forgotten: the backend re-queues nothing it was told of,
// and a lost one only means the event may come again.
QCoro::Task<> sendAck(HttpClientFactory& clients, RuntimeBffConfigService& runtime,
                      HttpRequest request, std::function<void()> done) {
  // The failure is swallowed here so that done() below runs on success and failure alike; the
  // caller's count of open acknowledgements depends on exactly one call.
  try {
    co_await sendViaFailover(clients, runtime, HttpClientKind::EventsCandidate,
                             std::move(request));
  } catch (...) {
  }
  done();
}

// Gives none for text Qt cannot read as an ISO date-time, which lets the caller fall back to
// comparing the raw texts.
std::optional<QDateTime> strictDateTime(const QString& text) {
  const QDateTime parsed = QDateTime::fromString(text, Qt::ISODateWithMs);
  if (!parsed.isValid()) return std::nullopt;
  return parsed;
}

}  // namespace

ModelJson ClientSubscriptionSuccessEvent::toJson() const {
  return ModelJson{{"sessionId", model_json::text(sessionId)},
                   {"planName", model_json::optText(planName)}};
}

ClientEventsFetcher::ClientEventsFetcher(Services services, QObject* parent)
    : QObject(parent), s_(std::move(services)) {}

ClientEventsFetcher::~ClientEventsFetcher() {
  // Set before the timers go, so publish() emits nothing from here on.
  closed_ = true;
  stopTimer(fast_);
  stopTimer(linger_);
}

void ClientEventsFetcher::emitSyntheticSuccess(const ClientSubscriptionSuccessEvent& event) {
  publish(event);
}

void ClientEventsFetcher::publish(const ClientSubscriptionSuccessEvent& event) {
  if (!closed_) Q_EMIT events(event);
}

// An exception while loading the session counts as signed out. Callers must test their own
// QPointer after this wait, even when the answer is true.
QCoro::Task<bool> ClientEventsFetcher::signedIn() {
  try {
    co_return (co_await s_.auth.loadSession()).has_value();
  } catch (...) {
    co_return false;
  }
}

QCoro::Task<> ClientEventsFetcher::fetchIfNeeded() {
  QPointer<ClientEventsFetcher> self(this);
  if (!co_await signedIn() || !self) co_return;
  const qint64 now = s_.clock.monotonicMs();
  // With the mark at 100,000 ms, a call at 159,999 returns here and one at 160,000 fetches. The
  // mark is set before the request, so a failed fetch uses up the interval too, and a second call
  // during the request stops here.
  if (lastFetchMs_ && now - *lastFetchMs_ < kFetchIfNeededMinAgeMs) co_return;
  lastFetchMs_ = now;
  co_await _doFetch();
}

QCoro::Task<> ClientEventsFetcher::pollEventsOnUserNavigation() {
  QPointer<ClientEventsFetcher> self(this);
  if (!co_await signedIn() || !self) co_return;
  co_await _doFetch();
  // Set whatever the fetch gave, so a fetchIfNeeded() shortly after a navigation does not ask
  // again.
  if (self) lastFetchMs_ = s_.clock.monotonicMs();
}

QCoro::Task<bool> ClientEventsFetcher::_doFetch() {
  // No wait lies between this test and setting the flag, so on the single UI loop two callers
  // cannot both get past it.
  if (fetching_) co_return false;
  // Held from the first wait to the end of the request; released on every way out.
  fetching_ = true;
  QPointer<ClientEventsFetcher> self(this);
  // The destructor runs on each co_return below. It goes through a QPointer because the fetcher
  // may be gone by then, and writing fetching_ would touch freed memory.
  struct Release {
    QPointer<ClientEventsFetcher> fetcher;
    ~Release() {
      if (fetcher) fetcher->fetching_ = false;
    }
  } release{self};
  if (!co_await signedIn() || !self) co_return false;
  if (s_.preferences.getOrCreateDeviceId().isEmpty()) co_return false;

  HttpResponse answer;
  try {
    HttpRequest request;
    request.path = ApiEndpoints::clientEvents;
    answer = co_await sendViaFailover(s_.clients, s_.runtime, HttpClientKind::EventsCandidate,
                                      std::move(request));
  } catch (const HttpFailure& failure) {
    // Among failed requests, a 401 whose body carries this code is the one that has an effect; the
    // rest just end the fetch with false.
    if (self && failure.status() == 401 && failure.response()) {
      const std::optional<ModelJson> body = _asMap(failure.response()->body);
      if (body && JsonRead::stringValue(JsonRead::field(*body, "code")) == u"DEVICE_UNBOUND") {
        markSoftBlock();
      }
    }
    co_return false;
  } catch (...) {
    co_return false;
  }
  if (!self) co_return false;

  // Only {success: true, data: {...}} counts; a "true" or 1 in `success` does not.
  if (!answer.body.is_object() || !isExactlyTrue(JsonRead::field(answer.body, "success"))) {
    co_return false;
  }
  const ModelJson& data = JsonRead::field(answer.body, "data");
  if (!data.is_object()) co_return false;

  bool published = false;
  const ModelJson& successes = JsonRead::field(data, "subscriptionSuccess");
  if (successes.is_array()) {
    QSet<QString> seen;  // one answer may name an event twice
    for (const ModelJson& element : successes) {
      if (!element.is_object()) continue;
      const QString pushId = JsonRead::stringValue(JsonRead::field(element, "id")).trimmed();
      // For ids "p1", " p1 " and "", the first is acknowledged and published, the second is
      // skipped as a repeat after trimming, and the third is published without acknowledgement, as
      // there is no id to send or compare.
      if (!pushId.isEmpty()) {
        if (seen.contains(pushId)) continue;
        seen.insert(pushId);
        _ackSubscriptionSuccess(pushId);
      }
      publish({JsonRead::stringValue(JsonRead::field(element, "sessionId")),
               JsonRead::optString(JsonRead::field(element, "planName"))});
      published = true;
      // Slots connected directly run inside publish() and may delete this object, so members are
      // off limits until this test passes. The acknowledgement was started before publishing and
      // does not depend on the fetcher living on.
      if (!self) co_return true;  // a listener ended the fetcher
    }
  }
  if (isExactlyTrue(JsonRead::field(data, "deviceUnbound"))) markSoftBlock();
  co_return published;
}

void ClientEventsFetcher::_ackSubscriptionSuccess(QString pushId) {
  const QString deviceId = s_.preferences.getOrCreateDeviceId();
  HttpRequest request;
  request.method = "POST";
  request.path = ApiEndpoints::subscriptionSuccessAck;
  request.body = ModelJson::object();
  (*request.body)["pushId"] = pushId.toStdString();
  if (!deviceId.isEmpty()) request.setHeader("X-Device-Fingerprint", deviceId.toUtf8());
  // Counted before sending: the task starts running at once and could finish inside the call, and
  // ackFinished() would then take the count below zero.
  ++acksInFlight_;
  QPointer<ClientEventsFetcher> self(this);
  static_cast<void>(sendAck(s_.clients, s_.runtime, std::move(request), [self] {
    if (self) self->ackFinished();
  }));
}

void ClientEventsFetcher::ackFinished() {
  // Emitted each time the count falls back to zero, so several times over the object's life if
  // acknowledgements come in separate bursts.
  if (--acksInFlight_ == 0) Q_EMIT acknowledgementsSettled();
}

void ClientEventsFetcher::markSoftBlock() {
  // vpnConnected may be left unset, and calling an empty std::function throws; unset is reported
  // as not connected.
  s_.flags.markSoftBlocked(AuthSoftBlockReason::deviceUnbound,
                           QStringLiteral("ClientEventsFetcher deviceUnbound"),
                           s_.vpnConnected && s_.vpnConnected());
}

// --- Fast and linger polls ------------------------------------------------------------------

bool ClientEventsFetcher::isFastPollRunning() const {
  return fast_.timer && fast_.timer->isActive();
}

bool ClientEventsFetcher::isLingerPollRunning() const {
  return linger_.timer && linger_.timer->isActive();
}

void ClientEventsFetcher::startAggressivePollForSubscriptionSuccess() {
  cancelLingerPoll();
  // Only the step from 0 to 1 starts the poll. A further hold neither restarts it nor moves its
  // deadline.
  if (++holders_ == 1) startPoll(fast_);
}

void ClientEventsFetcher::stopAggressivePollForSubscriptionSuccess() {
  // A release without a hold is ignored, which keeps the count from going negative and a later
  // first hold from being missed.
  if (holders_ == 0) return;
  if (--holders_ > 0) return;
  // Makes ticks still waiting on a request stale, so they leave the poll alone when they resume.
  ++fast_.generation;
  stopTimer(fast_);
  startLingerPoll();
}

void ClientEventsFetcher::startLingerPoll() {
  if (holders_ > 0 || isLingerPollRunning()) return;
  startPoll(linger_);
}

void ClientEventsFetcher::cancelLingerPoll() {
  ++linger_.generation;
  stopTimer(linger_);
}

void ClientEventsFetcher::startPoll(Poll& poll) {
  stopTimer(poll);
  const quint64 generation = ++poll.generation;
  // For a poll started at 0, the tick at 600,000 ms still fetches because tick() compares with
  // ">"; the one at 605,000 ms stops the timer.
  poll.deadlineMs = s_.clock.monotonicMs() + kPollDeadlineMs;
  // The timer first: a first tick that ends at once may then stop it.
  poll.timer = s_.clock.periodic(kPollIntervalMs, this, [this, &poll, generation] {
    static_cast<void>(tick(poll, generation));
  });
  static_cast<void>(tick(poll, generation));
}

void ClientEventsFetcher::stopTimer(Poll& poll) {
  if (!poll.timer) return;
  poll.timer->stop();
  // tick() can get here from the timer's own callback, so the timer must not be deleted on the
  // spot.
  poll.timer->deleteLater();
  poll.timer = nullptr;
}

QCoro::Task<> ClientEventsFetcher::tick(Poll& poll, quint64 generation) {
  if (poll.generation != generation) co_return;
  QPointer<ClientEventsFetcher> self(this);
  const bool expired = s_.clock.monotonicMs() > poll.deadlineMs;
  if (expired || !co_await signedIn()) {
    // `self` has to be tested first: `poll` is a member of the fetcher and dies with it. The
    // generation test keeps an old tick from stopping a newer timer.
    if (self && poll.generation == generation) stopTimer(poll);
    co_return;
  }
  if (!self) co_return;
  const bool published = co_await _doFetch();
  // Ticks may overlap; one that belongs to a stopped or restarted poll changes nothing.
  if (self && poll.generation == generation && published) stopTimer(poll);
}

bool ClientEventsFetcher::detectMembershipFulfillment(bool prePayHadActive,
                                                      const std::optional<UserMe>& me,
                                                      const std::optional<QString>& prePayExpiresAt) {
  // An inactive account is never a fulfilment. If it was inactive before, being active is enough;
  // otherwise the expiry decides: a missing new one gives false, and a new one where there was
  // none gives true.
  if (!me || !me->hasActiveSubscription) return false;
  if (!prePayHadActive) return true;
  const QString after = me->subscriptionExpiresAt.value_or(QString());
  if (after.isEmpty()) return false;
  const QString before = prePayExpiresAt.value_or(QString());
  if (before.isEmpty()) return true;
  const std::optional<QDateTime> afterTime = strictDateTime(after);
  const std::optional<QDateTime> beforeTime = strictDateTime(before);
  // Compared as moments, so "2030-01-01T00:00:00Z" and "2030-01-01T00:00:00.000Z" are no change,
  // while a month later is.
  if (afterTime && beforeTime) return *afterTime > *beforeTime;
  return after != before;
}

}  // namespace corvane
