/*
 * Answers the client's account, node, subscription, plan, device and brand reads, and sends its
 * writes. A cached read fills a CachedReadSetup and hands it to cachedRead, which tries the memory
 * slot, then the disk entry, then the network, and may store a success in both places. Data tied
 * to a user is served from a cache only while its stored user equals the key of the current
 * session. Writes do not touch these caches. The invalidate methods empty them, and
 * syncAllFromBffAfterPay follows that with a forced reload.
 */
#include "core/api/client_api.h"

#include <QUrl>
#include <QUrlQuery>

#include <qcoro/qcorosignal.h>


#include <exception>
#include <utility>
#include <vector>

#include "auth/auth_manager.h"
#include "core/api/api_endpoints.h"
#include "core/api/bff_failover.h"
#include "core/api/http_client_factory.h"
#include "core/api/http_error_message.h"
#include "core/api/json_read.h"
#include "core/diagnostics/app_diagnostic_log.h"
#include "core/diagnostics/exception_text.h"
#include "core/services/refresh_notifiers.h"
#include "core/services/runtime_bff_config_service.h"
#include "core/services/vpn_sync_burst_calm.h"
#include "core/storage/app_preferences.h"
#include "core/storage/client_cache_storage.h"
#include "core/time/clock.h"

namespace corvane {

namespace {

const QString kFormatError = QStringLiteral("数据格式错误");
const QString kLoadFailed = QStringLiteral("加载失败");
const QString kSignInFirst = QStringLiteral("请先登录");
const QString kAccountSyncing = QStringLiteral("账号状态同步中，请稍后重试");
const QString kNoBff = QStringLiteral("无可用 BFF");
const QString kTag = QStringLiteral("ClientApi");

// One answer held in memory. `user` is the panel user it was read for, or none for data that
// belongs to nobody, and cachedRead compares it before serving the slot. The time is monotonic, so
// setting the wall clock does not change how old the answer looks.
template <class T>
struct MemorySlot {
  std::optional<ApiResponse<T>> response;
  qint64 atMs = 0;  // monotonic
  std::optional<QString> user;

  void clear() { *this = MemorySlot{}; }
};

// A record and the payload it was read from (the disk entries keep payload parts).
template <class T>
struct Fetched {
  ApiResponse<T> response;
  // Null when the body could not be read; writeDisk runs after a success, so it does not meet that
  // case.
  ModelJson payload;
};

// A body that does not unwrap becomes a failed response instead of an exception, so cachedRead
// returns it to the caller without storing it.
template <class T>
Fetched<T> fromPayload(const HttpResponse& answer) {
  const std::optional<ModelJson> payload = JsonRead::unwrapPayload(answer.body);
  if (!payload) return {ApiResponse<T>::fail(kFormatError), nullptr};
  return {ApiResponse<T>::ok(T::fromJson(*payload)), *payload};
}

// {items: the object elements of the payload's items, total} as the disk keeps lists.
ModelJson listDiskForm(const ModelJson& payload, qint64 total) {
  // Elements that are not objects are dropped, while `total` is kept as passed. A page of 10 out
  // of 35 is stored as 10 items with total 35.
  ModelJson items = ModelJson::array();
  for (ModelJson& item : JsonRead::mapList(JsonRead::field(payload, "items"))) {
    items.push_back(std::move(item));
  }
  return ModelJson{{"items", std::move(items)}, {"total", total}};
}

// Keeps the listed keys and drops the rest of the payload. A `links` value that is not an array is
// stored as an empty one, so the entry has an array there in either case.
ModelJson subscriptionDiskForm(const ModelJson& payload) {
  const ModelJson& links = JsonRead::field(payload, "links");
  ModelJson out{{"links", links.is_array() ? links : ModelJson::array()}};
  for (const char* key : {"subscriptionBase64", "expectedMin", "linkCount", "availableNodeCount",
                          "distributionHealthy", "provisionNotReady", "provisioning"}) {
    out[key] = JsonRead::field(payload, key);
  }
  return out;
}

}  // namespace

// The memory layer, which lasts as long as its ClientApi. The account and device reads also have a
// flight each, through which concurrent callers share one request; the other reads send one
// request per call.
struct ClientApi::Slots {
  MemorySlot<UserMe> me;
  MemorySlot<NodeList> nodes;
  MemorySlot<SubscriptionLinks> subscription;
  MemorySlot<PlanList> plans;
  MemorySlot<ClientDeviceList> devices;
  MemorySlot<BrandConfig> brand;
  // Set while a fetch runs and reset when it ends. Joiners hold their own shared pointer, so the
  // flight outlives the reset until they have read it.
  std::shared_ptr<ClientApiFlight> meFlight;
  std::shared_ptr<ClientApiFlight> devicesFlight;
};

// How one cached read varies; the steps are the same for all of them (cachedRead).
template <class T>
struct ClientApi::CachedReadSetup {
  // Must be set, as cachedRead uses it without a check. It points into slots_, so the ClientApi
  // must outlive the read.
  MemorySlot<T>* slot = nullptr;
  // When false, the answer is stored under no user and may be served to anyone, signed in or not.
  bool userTied = true;
  // Skips the lookup in memory and on disk; a success is still stored when `store` allows it.
  bool skipCache = false;
  // Whether a success is stored at all (the 200-node list is not).
  bool store = true;
  // Must be set unless skipCache is true, since cachedRead calls it without a check.
  std::function<ClientCacheEntry()> readDisk;
  std::optional<qint64> diskWindowMs;  // none: any age
  std::function<QCoro::Task<Fetched<T>>()> fetch;
  // Stores the disk form of a success.
  std::function<void(const std::optional<QString>& user, const Fetched<T>&)> writeDisk;
  // A 401 shows this (none: the usual HTTP message); `signedOut401` while no user key.
  std::optional<QString> text401;
  // Takes effect together with text401; when none, text401 is shown to signed-out callers as well.
  std::optional<QString> signedOut401;
  std::optional<QString> plainErrorText;  // none: the error propagates
  // When set, a caller that arrives during a running fetch waits for that fetch's answer.
  std::shared_ptr<ClientApiFlight>* flight = nullptr;
};

ClientApi::ClientApi(Services services)
    : s_(services), slots_(std::make_unique<Slots>()) {}

// Defined after Slots, because the unique_ptr needs the complete type to destroy it.
ClientApi::~ClientApi() = default;

// An entry without a time is stale, and so is one from the future, which a wall clock set back can
// produce. With a window of 1000, an entry fetched at 5000 is fresh from 5000 to 5999 and stale at
// 6000.
bool ClientApi::_diskFresh(std::optional<qint64> fetchedAtMs, qint64 windowMs, qint64 nowMs) {
  if (!fetchedAtMs) return false;
  const qint64 age = nowMs - *fetchedAtMs;
  return age >= 0 && age < windowMs;
}

// A session with an empty panel user id counts as signed out, so nothing is filed under an empty
// key. An error from loadSession goes to the caller.
QCoro::Task<std::optional<QString>> ClientApi::userKey() {
  const std::optional<AuthSession> session = co_await s_.auth.loadSession();
  if (!session || session->user().panelUserId.isEmpty()) co_return std::nullopt;
  co_return std::optional<QString>(session->user().panelUserId);
}

// The steps shared by the cached reads: memory, disk, a running flight, then a fetch of its own.
// HTTP failures come back as failed responses; other errors from the fetch do so when
// plainErrorText is set and are rethrown when it is not.
template <class T>
QCoro::Task<ApiResponse<T>> ClientApi::cachedRead(CachedReadSetup<T> setup) {
  // Taken once, so the cache checks and the later store agree on the user. It stands outside the
  // try, so plainErrorText does not cover an error while the session is loaded.
  const std::optional<QString> user = co_await userKey();
  MemorySlot<T>& slot = *setup.slot;

  if (!setup.skipCache) {
    // For user-tied data a missing user does not match, not even a slot that has no user either.
    const bool sameUser = !setup.userTied || (user && slot.user == user);
    if (slot.response && slot.response->success && sameUser &&
        s_.clock.monotonicMs() - slot.atMs < kMemoryFreshMs) {
      // A copy: QCoro moves from a returned lvalue, which would empty the cached answer.
      co_return ApiResponse<T>(*slot.response);
    }
    // A signed-out caller of user-tied data goes on to the network without the disk being read.
    if (user || !setup.userTied) {
      const ClientCacheEntry entry = setup.readDisk();
      const bool fresh =
          !setup.diskWindowMs ||
          _diskFresh(entry.fetchedAtMs, *setup.diskWindowMs, s_.clock.nowMsSinceEpoch());
      // The user test keeps one account's entry from being shown to the next account on the same
      // machine.
      if (entry.data && entry.data->is_object() && fresh &&
          (!setup.userTied || entry.panelUserId == user)) {
        auto cached = ApiResponse<T>::ok(T::fromJson(*entry.data));
        // The slot gets the time of this load, not of the original fetch, so an entry near the end
        // of its disk window can be served from memory for up to kMemoryFreshMs longer.
        slot = {cached, s_.clock.monotonicMs(), setup.userTied ? user : std::nullopt};
        co_return cached;
      }
    }
  }

  std::shared_ptr<ClientApiFlight> flight;
  if (setup.flight) {
    // This applies to forced reads too: with skipCache set, a caller still joins a fetch that is
    // already under way. The local `running` keeps the flight alive during the wait, after its
    // owner has reset the shared pointer.
    if (std::shared_ptr<ClientApiFlight> running = *setup.flight; running && !running->done) {
      co_await qCoro(running.get(), &ClientApiFlight::finished);
      // The cast is unchecked, so one flight pointer must be used for one answer type only. A
      // flight that ended by an exception has no result and gives the failure below.
      if (auto joined = std::static_pointer_cast<ApiResponse<T>>(running->result)) {
        // A copy: every joiner reads the same answer.
        co_return ApiResponse<T>(*joined);
      }
      co_return ApiResponse<T>::fail(setup.plainErrorText.value_or(kLoadFailed));
    }
    // No wait lies between the test above and this registration, so a second caller on the same
    // thread cannot slip in and start its own fetch.
    flight = std::make_shared<ClientApiFlight>();
    *setup.flight = flight;
  }
  // Ends the flight however the read ends, so joiners never wait for ever.
  auto land = [&](const std::optional<ApiResponse<T>>& result) {
    if (!flight) return;
    // The flag, the result and the reset all come before the signal, because a joiner may resume
    // during the emit and must find the answer in place.
    flight->done = true;
    if (result) flight->result = std::make_shared<ApiResponse<T>>(*result);
    // Resets the shared pointer only if it still refers to this flight, so a newer one would stay
    // registered.
    if (*setup.flight == flight) setup.flight->reset();
    Q_EMIT flight->finished();
  };

  ApiResponse<T> result;
  try {
    Fetched<T> fetched = co_await setup.fetch();
    result = fetched.response;
    // Signed out, a user-tied success is returned but not stored, as there is no user to match it
    // with later.
    if (result.success && setup.store && (user || !setup.userTied)) {
      slot = {result, s_.clock.monotonicMs(), setup.userTied ? user : std::nullopt};
      if (setup.writeDisk) setup.writeDisk(user, fetched);
    }
  } catch (const HttpFailure& failure) {
    // Without text401 a 401 is treated like any other HTTP failure and gets the usual message.
    if (failure.status() == 401 && setup.text401) {
      result = ApiResponse<T>::fail(user ? *setup.text401 : setup.signedOut401.value_or(*setup.text401));
    } else {
      result = ApiResponse<T>::fail(parseHttpErrorMessage(&failure));
    }
  } catch (...) {
    // Joiners must be released before the rethrow; with no result to read, they report a failure
    // of their own.
    if (!setup.plainErrorText) {
      land(std::nullopt);
      throw;
    }
    result = ApiResponse<T>::fail(*setup.plainErrorText);
  }
  // land makes its own copy, so it has to run before the return below moves the result away.
  land(result);
  co_return result;
}

// `authorised` selects which kind of client is made for each candidate base. Failures arrive as
// HttpFailure, and the callers turn them into messages.
QCoro::Task<HttpResponse> ClientApi::viaFailover(bool authorised, HttpRequest request) {
  const HttpClientKind kind =
      authorised ? HttpClientKind::AuthorisedCandidate : HttpClientKind::PublicCandidate;
  co_return co_await sendViaFailover(s_.clients, s_.runtime, kind, std::move(request));
}

namespace {

// Sets the path and query and leaves the method and timeouts at the defaults of HttpRequest.
HttpRequest getRequest(const QString& path, QUrlQuery query = {}) {
  HttpRequest request;
  request.path = path;
  request.query = std::move(query);
  return request;
}

}  // namespace

// The account of the signed-in user. With `verify` the caches are passed over and the backend is
// asked.
QCoro::Task<ApiResponse<UserMe>> ClientApi::getMe(bool verify) {
  CachedReadSetup<UserMe> setup;
  setup.slot = &slots_->me;
  setup.skipCache = verify;
  // No disk window is set for the account, so a stored one of any age is served while its user
  // matches; a caller who needs current data must pass verify.
  setup.readDisk = [this] { return s_.cache.getUserMe(); };
  // A coroutine lambda reads its captures through the closure, not from its own frame. The closure
  // must therefore live until the task ends, which holds because cachedRead keeps `setup` in its
  // frame while it awaits the fetch. The same goes for the other fetch functions below.
  setup.fetch = [this]() -> QCoro::Task<Fetched<UserMe>> {
    HttpRequest request = getRequest(ApiEndpoints::authMe);
    const HttpResponse answer = co_await viaFailover(true, std::move(request));
    co_return fromPayload<UserMe>(answer);
  };
  setup.writeDisk = [this](const std::optional<QString>& user, const Fetched<UserMe>& fetched) {
    // The account rarely changes; rewriting identical text would only churn the store.
    const ClientCacheEntry stored = s_.cache.getUserMe();
    // Compares the serialised payloads. An entry left as it is does not expire, since the account
    // read has no disk window.
    if (!stored.data || stored.data->dump() != fetched.payload.dump()) {
      s_.cache.setUserMe(user, fetched.payload);
    }
  };
  // A 401 while a user key exists asks the user to retry later; without a key it asks for a
  // sign-in.
  setup.text401 = kAccountSyncing;
  setup.signedOut401 = kSignInFirst;
  setup.plainErrorText = kLoadFailed;
  setup.flight = &slots_->meFlight;
  co_return co_await cachedRead(std::move(setup));
}

// Reads the node list from the bases one by one instead of through viaFailover, because a
// successful answer may still be compared with those of other bases.
QCoro::Task<ApiResponse<NodeList>> ClientApi::getNodes(int pageSize, bool verify) {
  CachedReadSetup<NodeList> setup;
  setup.slot = &slots_->nodes;
  // The caches hold the ten-node page. A read with pageSize 200 must neither be answered from that
  // page nor replace it, so it skips the lookup here and the store below.
  setup.skipCache = verify || pageSize != 10;
  setup.store = pageSize == 10;
  setup.readDisk = [this] { return s_.cache.getNodes(); };
  setup.diskWindowMs = kNodesDiskWindowMs;
  setup.fetch = [this, pageSize, verify]() -> QCoro::Task<Fetched<NodeList>> {
    // One base's answer; failures come back as results so the walk can weigh them.
    auto ask = [this, pageSize](QString base) -> QCoro::Task<Fetched<NodeList>> {
      std::unique_ptr<HttpClient> client =
          s_.clients.create(HttpClientKind::AuthorisedBase, base);
      QUrlQuery query;
      query.addQueryItem(QStringLiteral("page"), QStringLiteral("1"));
      query.addQueryItem(QStringLiteral("pageSize"), QString::number(pageSize));
      try {
        HttpRequest request = getRequest(ApiEndpoints::clientNodes, query);
        const HttpResponse answer = co_await client->send(std::move(request));
        co_return fromPayload<NodeList>(answer);
      } catch (const HttpFailure& failure) {
        co_return Fetched<NodeList>{ApiResponse<NodeList>::fail(parseHttpErrorMessage(&failure)),
                                    nullptr};
      }
    };
    try {
      try {
        co_await s_.runtime.ensureRuntimeConfigFreshBeforeNodesFetch(verify);
      } catch (...) {
        // A stale runtime configuration still names usable bases.
      }
      const QStringList bases = s_.runtime.orderedNodesFetchBasesForNodes();
      // An empty list has to end here, since bases.first() needs an element.
      if (bases.isEmpty()) co_return Fetched<NodeList>{ApiResponse<NodeList>::fail(kNoBff), nullptr};
      Fetched<NodeList> first = co_await ask(bases.first());
      if (first.response.success) {
        // A base that lists only a few nodes may be a lagging replica: another may know more.
        if (first.response.data->total <= 10) {
          // The others are asked in turn, and only a larger total replaces the answer held. Totals
          // of 3, 12 and 8 give the list with 12; on a tie the earlier base stays. Failures are
          // ignored, as one good answer is already in hand.
          for (const QString& base : bases.mid(1)) {
            Fetched<NodeList> other = co_await ask(base);
            if (other.response.success && other.response.data->total > first.response.data->total) {
              first = std::move(other);
            }
          }
        }
        co_return first;
      }
      // The first base failed, so the next one that answers is taken without comparing totals. If
      // none does, the caller sees the failure of the first, preferred base.
      for (const QString& base : bases.mid(1)) {
        Fetched<NodeList> other = co_await ask(base);
        if (other.response.success) co_return other;
      }
      co_return first;
    } catch (const std::exception& e) {
      // HTTP failures were already turned into results by `ask`, so this covers other errors, such
      // as one raised while the list of bases is built. cachedRead receives a failed response and
      // stores nothing.
      co_return Fetched<NodeList>{ApiResponse<NodeList>::fail(QString::fromUtf8(e.what())),
                                  nullptr};
    }
  };
  setup.writeDisk = [this](const std::optional<QString>& user, const Fetched<NodeList>& fetched) {
    // The total is the parsed one, which is present because writeDisk runs only after a success.
    s_.cache.setNodes(user, listDiskForm(fetched.payload, fetched.response.data->total));
  };
  co_return co_await cachedRead(std::move(setup));
}

QCoro::Task<ApiResponse<SubscriptionLinks>> ClientApi::getSubscription(bool verify) {
  CachedReadSetup<SubscriptionLinks> setup;
  setup.slot = &slots_->subscription;
  setup.skipCache = verify;
  setup.readDisk = [this] { return s_.cache.getSubscription(); };
  setup.diskWindowMs = kSubscriptionDiskWindowMs;
  setup.fetch = [this, verify]() -> QCoro::Task<Fetched<SubscriptionLinks>> {
    QUrlQuery query;
    // verify acts twice: skipCache passes over the local copies, and this parameter passes the
    // wish on to the backend.
    if (verify) query.addQueryItem(QStringLiteral("verify"), QStringLiteral("1"));
    HttpRequest request = getRequest(ApiEndpoints::clientSubscription, query);
    const HttpResponse answer = co_await viaFailover(true, std::move(request));
    co_return fromPayload<SubscriptionLinks>(answer);
  };
  setup.writeDisk = [this](const std::optional<QString>& user,
                          const Fetched<SubscriptionLinks>& fetched) {
    s_.cache.setSubscription(user, subscriptionDiskForm(fetched.payload));
  };
  // No plainErrorText is set here, so an error that is not an HttpFailure reaches the caller;
  // bootstrapHomeData is prepared for that.
  setup.text401 = kSignInFirst;
  co_return co_await cachedRead(std::move(setup));
}

// Works without cachedRead: each call goes to the network, and the answer is not kept in a slot or
// on disk.
QCoro::Task<ApiResponse<ClientSessionBootstrap>> ClientApi::getSessionBootstrap() {
  try {
    HttpRequest request = getRequest(ApiEndpoints::clientSessionBootstrap);
    // Asks HTTP caches on the way to check with the backend before they reuse an answer.
    request.setHeader("Cache-Control", "no-cache");
    const HttpResponse answer = co_await viaFailover(true, std::move(request));
    co_return fromPayload<ClientSessionBootstrap>(answer).response;
  } catch (const HttpFailure& failure) {
    if (failure.status() == 401) co_return ApiResponse<ClientSessionBootstrap>::fail(kSignInFirst);
    co_return ApiResponse<ClientSessionBootstrap>::fail(parseHttpErrorMessage(&failure));
  } catch (const std::exception&) {
    co_return ApiResponse<ClientSessionBootstrap>::fail(kLoadFailed);
  }
}

// The first page of up to 20 plans. `force` passes over the caches, as does a missing user key.
QCoro::Task<ApiResponse<PlanList>> ClientApi::getPlans(bool force) {
  const std::optional<QString> user = co_await userKey();
  CachedReadSetup<PlanList> setup;
  setup.slot = &slots_->plans;
  setup.skipCache = force || !user;
  setup.readDisk = [this] { return s_.cache.getPlans(); };
  setup.diskWindowMs = kPlansDiskWindowMs;
  setup.fetch = [this]() -> QCoro::Task<Fetched<PlanList>> {
    // Uses one client of the Authorised kind with longer timeouts and does not walk the failover
    // candidates.
    std::unique_ptr<HttpClient> client = s_.clients.create(HttpClientKind::Authorised);
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("page"), QStringLiteral("1"));
    query.addQueryItem(QStringLiteral("pageSize"), QStringLiteral("20"));
    HttpRequest request = getRequest(ApiEndpoints::clientPlans, query);
    request.connectTimeoutMs = 30'000;
    request.sendTimeoutMs = 45'000;
    request.receiveTimeoutMs = 45'000;
    const HttpResponse answer = co_await client->send(request);
    co_return fromPayload<PlanList>(answer);
  };
  setup.writeDisk = [this](const std::optional<QString>& u, const Fetched<PlanList>& fetched) {
    s_.cache.setPlans(u, listDiskForm(fetched.payload,
                                      JsonRead::intValue(JsonRead::field(fetched.payload, "total"))));
  };
  co_return co_await cachedRead(std::move(setup));
}

// The devices bound to the account. Like the account read it has a flight, so calls that overlap
// share one request, forced ones included.
QCoro::Task<ApiResponse<ClientDeviceList>> ClientApi::getMyDevices(bool verify) {
  const std::optional<QString> user = co_await userKey();
  CachedReadSetup<ClientDeviceList> setup;
  setup.slot = &slots_->devices;
  setup.skipCache = verify || !user;
  setup.readDisk = [this] { return s_.cache.getDevices(); };
  setup.diskWindowMs = kDevicesDiskWindowMs;
  setup.fetch = [this]() -> QCoro::Task<Fetched<ClientDeviceList>> {
    std::unique_ptr<HttpClient> client = s_.clients.create(HttpClientKind::Authorised);
    HttpRequest request = getRequest(ApiEndpoints::clientDevices);
    // Sending and receiving get five seconds each, against 45 for the plans.
    request.sendTimeoutMs = 5'000;
    request.receiveTimeoutMs = 5'000;
    const HttpResponse answer = co_await client->send(request);
    co_return fromPayload<ClientDeviceList>(answer);
  };
  setup.writeDisk = [this](const std::optional<QString>& u,
                          const Fetched<ClientDeviceList>& fetched) {
    s_.cache.setDevices(u, listDiskForm(fetched.payload, fetched.response.data->total));
  };
  setup.text401 = kSignInFirst;
  setup.plainErrorText = kLoadFailed;
  setup.flight = &slots_->devicesFlight;
  co_return co_await cachedRead(std::move(setup));
}

QCoro::Task<ApiResponse<BrandConfig>> ClientApi::getBrand(bool verify) {
  CachedReadSetup<BrandConfig> setup;
  setup.slot = &slots_->brand;
  // The brand is the same for everyone, so it is stored without a user, can be served before
  // sign-in and is fetched with the public client kind.
  setup.userTied = false;
  setup.skipCache = verify;
  setup.readDisk = [this] { return s_.cache.getBrand(); };
  setup.diskWindowMs = kBrandDiskWindowMs;
  setup.fetch = [this]() -> QCoro::Task<Fetched<BrandConfig>> {
    HttpRequest request = getRequest(ApiEndpoints::brand);
    const HttpResponse answer = co_await viaFailover(false, std::move(request));
    co_return fromPayload<BrandConfig>(answer);
  };
  setup.writeDisk = [this](const std::optional<QString>&, const Fetched<BrandConfig>& fetched) {
    s_.cache.setBrand(fetched.payload);
  };
  co_return co_await cachedRead(std::move(setup));
}

// Loads the account, nodes and subscription for the home page and returns them together. A read
// that returns a failed response leaves the other two as they are; a read that throws turns the
// whole answer into failures.
QCoro::Task<HomeBootstrapData> ClientApi::bootstrapHomeData(bool verify) {
  // Tasks start at once, so the three requests run side by side.
  QCoro::Task<ApiResponse<UserMe>> me = getMe(verify);
  // Page size 10 is the one that getNodes caches, so this call can use and refill the node caches.
  QCoro::Task<ApiResponse<NodeList>> nodes = getNodes(10, verify);
  QCoro::Task<ApiResponse<SubscriptionLinks>> subscription = getSubscription(verify);
  HomeBootstrapData data{ApiResponse<UserMe>::fail(kLoadFailed),
                         ApiResponse<NodeList>::fail(kLoadFailed),
                         ApiResponse<SubscriptionLinks>::fail(kLoadFailed)};
  std::exception_ptr error;
  // Each wait on its own, so every task is awaited even when one throws.
  try { data.me = co_await std::move(me); } catch (...) { error = std::current_exception(); }
  // The first error is kept for the log; later ones are dropped.
  try { data.nodes = co_await std::move(nodes); } catch (...) { if (!error) error = std::current_exception(); }
  try {
    data.subscription = co_await std::move(subscription);
  } catch (...) {
    if (!error) error = std::current_exception();
  }
  // A thrown error discards the parts that did arrive, so the caller sees three failed responses
  // and not a mix.
  if (error) {
    recordError(QStringLiteral("bootstrapHomeData failed"), error);
    co_return HomeBootstrapData{ApiResponse<UserMe>::fail(kLoadFailed),
                                ApiResponse<NodeList>::fail(kLoadFailed),
                                ApiResponse<SubscriptionLinks>::fail(kLoadFailed)};
  }
  co_return data;
}

// The account from the local caches, without a network request. Signed out, without a matching
// entry or on an error the result is none.
QCoro::Task<std::optional<ApiResponse<UserMe>>> ClientApi::getLocalMeForCurrentUser() {
  try {
    const std::optional<QString> user = co_await userKey();
    if (!user) co_return std::nullopt;
    MemorySlot<UserMe>& slot = slots_->me;
    // Unlike cachedRead there is no age test: a slot of any age will do as long as the user
    // matches.
    if (slot.response && slot.response->success && slot.user == user) {
      co_return std::optional(*slot.response);
    }
    const ClientCacheEntry entry = s_.cache.getUserMe();
    if (!entry.data || !entry.data->is_object() || entry.panelUserId != user) co_return std::nullopt;
    auto cached = ApiResponse<UserMe>::ok(UserMe::fromJson(*entry.data));
    // Filling the slot also lets getMe answer from memory for the next kMemoryFreshMs, however old
    // the disk entry is.
    slot = {cached, s_.clock.monotonicMs(), user};
    co_return std::optional(cached);
  } catch (...) {
    co_return std::nullopt;
  }
}

// Reads the disk entry whatever its age. The memory slot is left alone, so getSubscription cannot
// mistake these possibly stale links for a fresh answer.
QCoro::Task<std::optional<ApiResponse<SubscriptionLinks>>>
ClientApi::getLocalSubscriptionForCurrentUserAllowStale() {
  try {
    const std::optional<QString> user = co_await userKey();
    if (!user) co_return std::nullopt;
    const ClientCacheEntry entry = s_.cache.getSubscription();
    if (!entry.data || !entry.data->is_object() || entry.panelUserId != user) co_return std::nullopt;
    co_return std::optional(ApiResponse<SubscriptionLinks>::ok(SubscriptionLinks::fromJson(*entry.data)));
  } catch (...) {
    co_return std::nullopt;
  }
}

// The stored node list whatever its age; as with the subscription, the memory slot is not filled
// from it.
QCoro::Task<std::optional<ApiResponse<NodeList>>> ClientApi::getLocalNodesForCurrentUserAllowStale() {
  try {
    const std::optional<QString> user = co_await userKey();
    if (!user) co_return std::nullopt;
    const ClientCacheEntry entry = s_.cache.getNodes();
    if (!entry.data || !entry.data->is_object() || entry.panelUserId != user) co_return std::nullopt;
    NodeList list = NodeList::fromJson(*entry.data);
    const ModelJson& total = JsonRead::field(*entry.data, "total");
    // The stored total can exceed the number of stored nodes: 10 nodes with total 35 give 35.
    // Without a usable total, the number of nodes stands in.
    list.total = JsonRead::intValue(total, static_cast<qint64>(list.nodes.size()));
    co_return std::optional(ApiResponse<NodeList>::ok(std::move(list)));
  } catch (...) {
    co_return std::nullopt;
  }
}

// Both layers have to go. With just the slot cleared, the next getMe would fill it again from the
// disk entry, which has no age limit.
void ClientApi::invalidateGetMeCache() {
  slots_->me.clear();
  s_.cache.setUserMe(std::nullopt, std::nullopt);
}

// Empties the memory slots and the disk entries of the six cached reads. A fetch already under way
// is not stopped and can still store its answer afterwards.
void ClientApi::invalidateAllClientCaches() {
  invalidateGetMeCache();
  slots_->nodes.clear();
  slots_->subscription.clear();
  slots_->plans.clear();
  slots_->devices.clear();
  slots_->brand.clear();
  s_.cache.setPlans(std::nullopt, std::nullopt);
  s_.cache.setNodes(std::nullopt, std::nullopt);
  s_.cache.setSubscription(std::nullopt, std::nullopt);
  s_.cache.setDevices(std::nullopt, std::nullopt);
  s_.cache.setBrand(std::nullopt);
}

// Nodes and subscription links are dropped together, in memory and on disk; the account, plans,
// devices and brand stay.
void ClientApi::clearAllNodeCaches() {
  slots_->nodes.clear();
  slots_->subscription.clear();
  s_.cache.setNodes(std::nullopt, std::nullopt);
  s_.cache.setSubscription(std::nullopt, std::nullopt);
}

// The disk entry stays, so the next getSubscription without verify may still be answered from it
// while it is inside its window.
void ClientApi::invalidateSubscriptionMemoryCache() { slots_->subscription.clear(); }

// Reloads everything after a payment: empties the caches, runs the forced reads side by side, then
// tells the listeners. Errors are gathered on the way so that one failing step does not stop the
// rest.
QCoro::Task<> ClientApi::syncAllFromBffAfterPay() {
  s_.burstCalm.begin();
  std::exception_ptr error;
  try {
    // A failure here need not stop the reload, because the reads below are forced and do not
    // consult the caches.
    invalidateAllClientCaches();
  } catch (...) {
    error = std::current_exception();
  }
  QCoro::Task<HomeBootstrapData> home = bootstrapHomeData(true);
  QCoro::Task<ApiResponse<PlanList>> plans = getPlans(true);
  QCoro::Task<ApiResponse<ClientDeviceList>> devices = getMyDevices(true);
  QCoro::Task<ApiResponse<BrandConfig>> brand = getBrand(true);
  // The answers themselves are dropped; the reads are run to refill the slots and disk entries.
  // Each task gets its own try, so an error in one does not skip the wait for the next.
  try { co_await std::move(home); } catch (...) { if (!error) error = std::current_exception(); }
  try { co_await std::move(plans); } catch (...) { if (!error) error = std::current_exception(); }
  try { co_await std::move(devices); } catch (...) { if (!error) error = std::current_exception(); }
  try { co_await std::move(brand); } catch (...) { if (!error) error = std::current_exception(); }
  // Covers thrown errors only: a read that returned a failed response is not logged here.
  if (error) recordError(QStringLiteral("syncAllFromBffAfterPay partial failure"), error);
  // Raised after the waits, so listeners that read again can find the refilled caches, and raised
  // after a partial failure too.
  s_.notifiers.raiseNowAndAfterNextFrame(s_.notifiers.subscriptionStatusRefreshNotifier());
  s_.notifiers.raiseNowAndAfterNextFrame(s_.notifiers.homeTabRefreshNotifier());
}

namespace {

const QString kBindFailed = QStringLiteral("设备绑定失败");

// The message of a refused write: "请先登录" for a 401 when `signInOn401`, the body's own
// trimmed `message` when `bodyMessage` and it has one, else the usual HTTP message.
QString refusalText(const HttpFailure& failure, bool signInOn401, bool bodyMessage = false) {
  // The 401 test comes first, so with signInOn401 set a message in the body of a 401 is not shown.
  if (signInOn401 && failure.status() == 401) return kSignInFirst;
  if (bodyMessage && failure.response()) {
    if (const std::optional<ModelJson> body = _asMap(failure.response()->body)) {
      if (auto message = JsonRead::optString(JsonRead::field(*body, "message"))) return *message;
    }
  }
  return parseHttpErrorMessage(&failure);
}

// A body of none makes a POST without content, as unbindDevice needs.
HttpRequest postRequest(const QString& path, std::optional<ModelJson> body) {
  HttpRequest request;
  request.method = "POST";
  request.path = path;
  request.body = std::move(body);
  return request;
}

}  // namespace

// Sends a write once through a single client, without failover. The answer's body is not read: a
// send that returns without throwing counts as success. Errors other than HttpFailure go to the
// caller.
QCoro::Task<ApiResponse<bool>> ClientApi::sendWrite(HttpClientKind kind, HttpRequest request,
                                                    bool signInOn401, bool bodyMessage) {
  std::unique_ptr<HttpClient> client = s_.clients.create(kind);
  try {
    co_await client->send(std::move(request));
    co_return ApiResponse<bool>::ok(true);
  } catch (const HttpFailure& failure) {
    co_return ApiResponse<bool>::fail(refusalText(failure, signInOn401, bodyMessage));
  }
}

// Creates an order through the failover walk and returns its payment session. Errors other than
// HttpFailure are not caught here.
QCoro::Task<ApiResponse<PaymentSession>> ClientApi::createOrder(QString planId,
                                                                QString paymentMethod,
                                                                QString scene) {
  try {
    ModelJson body = ModelJson::object();
    body["planId"] = planId.toStdString();
    body["paymentMethod"] = paymentMethod.toStdString();
    body["scene"] = scene.toStdString();
    HttpRequest request = postRequest(ApiEndpoints::clientOrders, std::move(body));
    const HttpResponse answer = co_await viaFailover(true, std::move(request));
    const std::optional<ModelJson> map = JsonRead::asMap(answer.body);
    if (!map) co_return ApiResponse<PaymentSession>::fail(kFormatError);
    // No check of `success`: an order answer is its payment session, enveloped or not.
    const ModelJson& data = JsonRead::field(*map, "data");
    // An answer of the form {"data": {...}} yields the inner object; if `data` is not an object,
    // the whole map is read as the session.
    co_return ApiResponse<PaymentSession>::ok(
        PaymentSession::fromJson(data.is_object() ? data : *map));
  } catch (const HttpFailure& failure) {
    co_return ApiResponse<PaymentSession>::fail(refusalText(failure, true));
  }
}

// Binds a device with the token it is given and sets the Authorization header itself, so it does
// not depend on the session AuthManager holds. The five parameters share one type, fingerprint
// before id, so the compiler will not notice a swapped pair.
QCoro::Task<ReportDeviceResult> ClientApi::reportDeviceWithToken(QString deviceFingerprint,
                                                                 QString deviceId,
                                                                 QString deviceName,
                                                                 QString deviceType,
                                                                 QString accessToken) {
  try {
    std::unique_ptr<HttpClient> client = s_.clients.create(HttpClientKind::Bare);
    ModelJson body = ModelJson::object();
    body["deviceId"] = deviceId.toStdString();
    body["deviceName"] = deviceName.toStdString();
    body["deviceType"] = deviceType.toStdString();
    body["deviceFingerprint"] = deviceFingerprint.toStdString();
    HttpRequest request = postRequest(ApiEndpoints::clientDevices, std::move(body));
    request.connectTimeoutMs = 10'000;
    request.receiveTimeoutMs = 12'000;
    request.setHeader("Authorization", "Bearer " + accessToken.toUtf8());
    request.setHeader("X-Device-Fingerprint", deviceFingerprint.toUtf8());
    const HttpResponse answer = co_await client->send(std::move(request));
    const std::optional<ModelJson> payload = JsonRead::unwrapPayload(answer.body);
    const std::optional<QString> boundId =
        payload ? JsonRead::optString(JsonRead::field(*payload, "id")) : std::nullopt;
    // The id from the answer wins. If the payload has none, or the body does not unwrap, the
    // request still succeeded and the id that was sent is reported as bound.
    co_return ReportDeviceResult::succeeded(boundId.value_or(deviceId));
  } catch (const HttpFailure& failure) {
    // A 403 whose body describes a device limit returns that result, so the caller can tell it
    // from a plain refusal. Another 403 falls through to the message below.
    if (failure.status() == 403 && failure.response()) {
      if (const std::optional<ModelJson> body = _asMap(failure.response()->body)) {
        if (auto limit = ReportDeviceResult::fromDeviceLimitBody(*body)) co_return *limit;
      }
    }
    co_return ReportDeviceResult::failed(refusalText(failure, true));
  } catch (...) {
    co_return ReportDeviceResult::failed(kBindFailed);
  }
}

// Finds a token and leaves the binding to reportDeviceWithToken. The session in memory is
// preferred, and the stored one is loaded when there is none.
QCoro::Task<ApiResponse<QString>> ClientApi::reportDevice(QString deviceFingerprint,
                                                         QString deviceId, QString deviceName,
                                                         QString deviceType) {
  std::optional<QString> token;
  if (const std::optional<AuthSession>& held = s_.auth.currentSession()) {
    // Copied, not referenced, so the token used for the request stays the same if the session
    // changes during a later wait.
    token = held->accessToken();
  } else {
    try {
      if (const std::optional<AuthSession> stored = co_await s_.auth.loadSession()) {
        token = stored->accessToken();
      }
    } catch (...) {
      // An unreadable store is the same as no session here.
    }
  }
  // An empty token is treated like a missing one, and no request is sent.
  if (!token || token->isEmpty()) co_return ApiResponse<QString>::fail(kSignInFirst);
  const ReportDeviceResult result = co_await reportDeviceWithToken(
      std::move(deviceFingerprint), std::move(deviceId), std::move(deviceName),
      std::move(deviceType), *token);
  if (result.success && result.deviceId) co_return ApiResponse<QString>::ok(*result.deviceId);
  co_return ApiResponse<QString>::fail(result.message.value_or(kBindFailed));
}

QCoro::Task<ApiResponse<bool>> ClientApi::unbindDevice(QString deviceId) {
  // The id becomes one path segment, whatever it holds. "." and ".." cannot be one (URL
  // normalisation would climb the path, encoded or not); no device is called that.
  if (deviceId.isEmpty() || deviceId == u"." || deviceId == u"..") {
    co_return ApiResponse<bool>::fail(QStringLiteral("操作失败，请重试"));
  }
  // An id "a/b" becomes "a%2Fb" and so stays within one segment.
  const QString segment = QString::fromLatin1(QUrl::toPercentEncoding(deviceId));
  HttpRequest request = postRequest(ApiEndpoints::clientDeviceUnbind(segment), std::nullopt);
  co_return co_await sendWrite(HttpClientKind::Authorised, std::move(request), true);
}

// Frees a device slot for a user who cannot sign in yet, which is why the body carries the email
// and password in place of a session token.
QCoro::Task<ApiResponse<bool>> ClientApi::unbindDeviceAtLoginLimit(QString deviceIdToUnbind,
                                                                   QString email,
                                                                   QString password) {
  ModelJson body = ModelJson::object();
  body["email"] = email.toStdString();
  body["password"] = password.toStdString();
  // The body names the device to remove, while the header set below carries the id of the device
  // that is asking.
  body["deviceFingerprint"] = deviceIdToUnbind.toStdString();
  HttpRequest request = postRequest(ApiEndpoints::authUnbindDeviceAtLogin, std::move(body));
  if (s_.preferences) {
    request.setHeader("X-Device-Fingerprint", s_.preferences->getOrCreateDeviceId().toUtf8());
  }
  // With signInOn401 false, a 401 here keeps its usual HTTP message; a request to sign in first
  // would make no sense during sign-in.
  co_return co_await sendWrite(HttpClientKind::Plain, std::move(request), false);
}

QCoro::Task<ApiResponse<bool>> ClientApi::changePassword(QString currentPassword,
                                                         QString newPassword) {
  ModelJson body = ModelJson::object();
  body["currentPassword"] = currentPassword.toStdString();
  body["newPassword"] = newPassword.toStdString();
  HttpRequest request = postRequest(ApiEndpoints::clientChangePassword, std::move(body));
  // With bodyMessage set, the backend's own reason for refusing the password is shown, except on a
  // 401, which asks for a sign-in.
  co_return co_await sendWrite(HttpClientKind::Authorised, std::move(request), true,
                               /*bodyMessage=*/true);
}

QCoro::Task<ApiResponse<bool>> ClientApi::submitFeedback(QString content,
                                                         std::optional<QString> contactEmail,
                                                         std::optional<QString> type) {
  ModelJson body = ModelJson::object();
  body["content"] = content.toStdString();
  // Blank optional fields are left out of the body. A value that is not blank is sent as given,
  // with its outer spaces.
  if (type && !type->trimmed().isEmpty()) body["type"] = type->toStdString();
  if (contactEmail && !contactEmail->trimmed().isEmpty()) {
    body["contactEmail"] = contactEmail->toStdString();
  }
  HttpRequest request = postRequest(ApiEndpoints::clientFeedback, std::move(body));
  co_return co_await sendWrite(HttpClientKind::Authorised, std::move(request), true);
}

void ClientApi::recordError(const QString& what, std::exception_ptr error) {
  // C++ exceptions carry no stack trace; the error text is what there is.
  if (s_.log) s_.log->record(what, kTag, exceptionText(error), QString());
}

}  // namespace corvane
