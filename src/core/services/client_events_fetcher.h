#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

#include "core/api/client_api_models.h"

namespace corvane {

class AppPreferences;
class AuthManager;
class AuthRuntimeFlags;
class Clock;
class ClockTimer;
class HttpClientFactory;
class RuntimeBffConfigService;

// A membership bought on this account went through at the backend.
struct ClientSubscriptionSuccessEvent {
  QString sessionId;                // "" when the backend names none
  std::optional<QString> planName;  // none when blank

  ModelJson toJson() const;
  bool operator==(const ClientSubscriptionSuccessEvent&) const = default;
};

// Collects the events the backend queues for this signed-in device from /api/client/events:
// a subscription success after a payment (acknowledged by its push id and published on
// `events`) and the unbinding of this device (which only marks the soft block). It asks on user
// navigation, at most once a minute on demand, and every 5 s while a payment is under way (the
// fast poll, held by the pay screens) and for up to 600 s after the last hold is released (the
// linger poll). Every failure is silent. Timers run on the project clock. One per process (the
// composition root's); everything runs on the UI loop.
class ClientEventsFetcher : public QObject {
  Q_OBJECT
 public:
  static constexpr qint64 kFetchIfNeededMinAgeMs = 60'000;
  static constexpr qint64 kPollIntervalMs = 5'000;
  static constexpr qint64 kPollDeadlineMs = 600'000;

  // Whether a tunnel is up (connected, switching, degraded or failed), for the soft-block line.
  using VpnConnected = std::function<bool()>;

  struct Services {
    HttpClientFactory& clients;  // its events candidate clients carry the auth interceptor
    RuntimeBffConfigService& runtime;
    AuthManager& auth;
    AppPreferences& preferences;  // the device identifier
    AuthRuntimeFlags& flags;
    Clock& clock;
    VpnConnected vpnConnected = {};
  };

  explicit ClientEventsFetcher(Services services, QObject* parent = nullptr);
  ~ClientEventsFetcher() override;

  // Publishes `event` as if the backend had sent it (the pay screen saw the membership itself);
  // dropped once the stream is closed.
  void emitSyntheticSuccess(const ClientSubscriptionSuccessEvent& event);
  // Ends the stream: nothing is published afterwards (shutdown).
  void closeEvents() { closed_ = true; }

  // When signed in: fetches unless the last fetch mark is less than 60 s old; the mark is set
  // before fetching.
  QCoro::Task<> fetchIfNeeded();
  // When signed in: fetches now, then sets the mark. On tab taps, return to the foreground,
  // home refresh and after sign-in flows.
  QCoro::Task<> pollEventsOnUserNavigation();

  // Takes / releases one hold on the fast poll. The first hold starts it (one fetch at once,
  // then every 5 s, for at most 600 s); releasing the last one switches to the linger poll.
  void startAggressivePollForSubscriptionSuccess();
  void stopAggressivePollForSubscriptionSuccess();

  // Whether the account read after a payment shows the membership granted: it became active,
  // or its expiry moved later (texts compared when either is no ISO-8601 date-time).
  static bool detectMembershipFulfillment(bool prePayHadActive, const std::optional<UserMe>& me,
                                          const std::optional<QString>& prePayExpiresAt);

  int holderCount() const { return holders_; }
  // Acknowledgements sent and not yet answered (corvanectl waits for them before it exits).
  int acknowledgementsInFlight() const { return acksInFlight_; }
  bool isFastPollRunning() const;
  bool isLingerPollRunning() const;

  // One fetch; true when at least one success event was published. While another fetch is
  // still on its way (failover can make one outlast the 5 s poll), nothing is fetched and the
  // result is false: two answers carrying the same event would publish and acknowledge it twice.
  QCoro::Task<bool> _doFetch();
  bool isFetching() const { return fetching_; }

 Q_SIGNALS:
  // The broadcast stream of subscription successes.
  void events(const corvane::ClientSubscriptionSuccessEvent& event);
  // The last acknowledgement in flight has its answer (or failed).
  void acknowledgementsSettled();

 private:
  struct Poll {
    quint64 generation = 0;
    qint64 deadlineMs = 0;  // monotonic
    QPointer<ClockTimer> timer;
  };

  void startPoll(Poll& poll);
  void stopTimer(Poll& poll);
  QCoro::Task<> tick(Poll& poll, quint64 generation);
  void startLingerPoll();
  void cancelLingerPoll();
  QCoro::Task<bool> signedIn();
  void publish(const ClientSubscriptionSuccessEvent& event);
  void _ackSubscriptionSuccess(QString pushId);
  void markSoftBlock();
  void ackFinished();

  Services s_;
  bool closed_ = false;
  std::optional<qint64> lastFetchMs_;  // monotonic
  int holders_ = 0;
  int acksInFlight_ = 0;
  bool fetching_ = false;
  Poll fast_;
  Poll linger_;
};

}  // namespace corvane
