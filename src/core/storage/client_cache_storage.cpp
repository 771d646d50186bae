/*
 * Keeps backend answers as JSON text in the shared preference store, with the owning user and the
 * write time under separate keys. A constant Entry names the keys of each resource, and the public
 * getters and setters only pass the right Entry to readEntry or writeEntry. Reading tolerates
 * damaged values, while each write or removal ends in commitPreferenceStore and throws when the
 * store cannot be synced. The owner is returned but not compared with anyone, so the caller has to
 * check it before using the data.
 */
#include "core/storage/client_cache_storage.h"

#include <array>
#include <stdexcept>

#include "core/api/bounded_json.h"
#include "core/storage/app_preferences.h"
#include "core/time/clock.h"

namespace corvane {

namespace {

// The keys of one entry; an empty name means the entry has no such key.
struct Entry {
  QString dataKey;
  QString userKey;
  QString fetchedAtKey;

  QStringList keys() const {
    QStringList out;
    for (const QString& k : {dataKey, userKey, fetchedAtKey}) {
      // Skipping empty names matters for removal: QSettings::remove with an empty key deletes
      // everything in the current group, which here would include the settings of AppPreferences.
      if (!k.isEmpty()) out.push_back(k);
    }
    return out;
  }
};

// Without a time key, fetchedAtMs stays empty for this entry, so its age cannot be told.
const Entry kUserMe{QStringLiteral("client_cache_user_me"),
                    QStringLiteral("client_cache_user_me_panel_user_id"), QString()};
const Entry kNodes{QStringLiteral("client_cache_nodes"),
                   QStringLiteral("client_cache_nodes_panel_user_id"),
                   QStringLiteral("client_cache_nodes_fetched_at")};
const Entry kSubscription{QStringLiteral("client_cache_subscription"),
                          QStringLiteral("client_cache_subscription_panel_user_id"),
                          QStringLiteral("client_cache_subscription_fetched_at")};
const Entry kPlans{QStringLiteral("client_cache_plans"),
                   QStringLiteral("client_cache_plans_panel_user_id"),
                   QStringLiteral("client_cache_plans_fetched_at")};
const Entry kDevices{QStringLiteral("client_cache_devices"),
                     QStringLiteral("client_cache_devices_panel_user_id"),
                     QStringLiteral("client_cache_devices_fetched_at")};
// Without a user key, writeEntry accepts this entry with no user and readEntry reports none.
const Entry kBrand{QStringLiteral("client_cache_brand"), QString(),
                   QStringLiteral("client_cache_brand_fetched_at")};

// The order clearAll removes the entries in.
const std::array<const Entry*, 6> kClearOrder{&kUserMe, &kPlans,        &kBrand,
                                              &kNodes,  &kSubscription, &kDevices};

// The three parts are read independently, so the user or the time can be present while the data is
// none, for example after the stored text was damaged.
ClientCacheEntry readEntry(QSettings& store, const Entry& entry) {
  ClientCacheEntry out;
  if (!entry.userKey.isEmpty()) {
    const QVariant user = store.value(entry.userKey);
    if (user.isValid()) out.panelUserId = user.toString();
  }
  if (!entry.fetchedAtKey.isEmpty()) {
    bool ok = false;
    // A missing or non-numeric time clears ok, so it is reported as absent and not as 0, which
    // would look like a write in 1970.
    const qint64 at = store.value(entry.fetchedAtKey).toLongLong(&ok);
    if (ok) out.fetchedAtMs = at;
  }
  // The stored text may have been edited or cut short: it goes through the one bounded parse,
  // and anything but an object reads as no data.
  const QString text = store.value(entry.dataKey).toString();
  if (!text.isEmpty()) {
    auto decoded = parseBoundedJson(text.toUtf8());
    if (decoded && decoded->is_object()) out.data = std::move(*decoded);
  }
  return out;
}

void writeEntry(QSettings& store, const Clock& clock, const Entry& entry,
                const std::optional<QString>& panelUserId,
                const std::optional<nlohmann::ordered_json>& data) {
  // Removal comes before the user check, so an entry can be cleared without knowing whose it was.
  if (!data) {
    for (const QString& key : entry.keys()) store.remove(key);
    commitPreferenceStore(store);
    return;
  }
  // Checked before the first setValue, so a rejected call leaves the old entry complete instead of
  // pairing new data with the previous user.
  if (!entry.userKey.isEmpty() && !panelUserId) {
    throw std::invalid_argument("a client cache entry needs the user it belongs to");
  }
  // Compact output; the replace handler swaps invalid UTF-8 for the replacement character, where
  // the default handler would throw. The value's type is not checked, so callers must pass an
  // object: anything else is stored but reads back as no data.
  const std::string text =
      data->dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  store.setValue(entry.dataKey, QString::fromStdString(text));
  if (!entry.userKey.isEmpty()) store.setValue(entry.userKey, *panelUserId);
  if (!entry.fetchedAtKey.isEmpty()) {
    store.setValue(entry.fetchedAtKey, clock.nowMsSinceEpoch());
  }
  // One commit covers the data, its user and its time, after all of them have been set.
  commitPreferenceStore(store);
}

}  // namespace

// Only references are kept, so the clock must outlive this object just as the store must.
ClientCacheStorage::ClientCacheStorage(QSettings& store, const Clock& clock)
    : store_(store), clock_(clock) {}

ClientCacheEntry ClientCacheStorage::getUserMe() {
  return readEntry(store_, kUserMe);
}
void ClientCacheStorage::setUserMe(const std::optional<QString>& panelUserId,
                                   const std::optional<nlohmann::ordered_json>& data) {
  writeEntry(store_, clock_, kUserMe, panelUserId, data);
}

ClientCacheEntry ClientCacheStorage::getNodes() {
  return readEntry(store_, kNodes);
}
void ClientCacheStorage::setNodes(const std::optional<QString>& panelUserId,
                                  const std::optional<nlohmann::ordered_json>& data) {
  writeEntry(store_, clock_, kNodes, panelUserId, data);
}

ClientCacheEntry ClientCacheStorage::getSubscription() {
  return readEntry(store_, kSubscription);
}
void ClientCacheStorage::setSubscription(const std::optional<QString>& panelUserId,
                                         const std::optional<nlohmann::ordered_json>& data) {
  writeEntry(store_, clock_, kSubscription, panelUserId, data);
}

ClientCacheEntry ClientCacheStorage::getPlans() {
  return readEntry(store_, kPlans);
}
void ClientCacheStorage::setPlans(const std::optional<QString>& panelUserId,
                                  const std::optional<nlohmann::ordered_json>& data) {
  writeEntry(store_, clock_, kPlans, panelUserId, data);
}

ClientCacheEntry ClientCacheStorage::getDevices() {
  return readEntry(store_, kDevices);
}
void ClientCacheStorage::setDevices(const std::optional<QString>& panelUserId,
                                    const std::optional<nlohmann::ordered_json>& data) {
  writeEntry(store_, clock_, kDevices, panelUserId, data);
}

ClientCacheEntry ClientCacheStorage::getBrand() {
  return readEntry(store_, kBrand);
}
void ClientCacheStorage::setBrand(const std::optional<nlohmann::ordered_json>& data) {
  writeEntry(store_, clock_, kBrand, std::nullopt, data);
}

// Built from the entries themselves, leaving out the names they lack: the account and the brand
// give two keys each and the other four give three, 16 in all. A new entry has to be added to
// kClearOrder, or clearAll will leave its keys behind.
QStringList ClientCacheStorage::keysInClearOrder() {
  QStringList keys;
  for (const Entry* entry : kClearOrder) keys += entry->keys();
  return keys;
}

// Removes by exact name and commits once at the end, so the other settings in the shared store
// stay and the disk is not synced for each entry.
void ClientCacheStorage::clearAll() {
  for (const QString& key : keysInClearOrder()) store_.remove(key);
  commitPreferenceStore(store_);
}

}  // namespace corvane
