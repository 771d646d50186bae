#pragma once

#include <QSettings>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <optional>

namespace corvane {

class Clock;

// One cache entry as read back. The data is a JSON object or none; malformed stored text reads
// as none (and stays stored until the next write or clear).
struct ClientCacheEntry {
  std::optional<nlohmann::ordered_json> data;
  // The user the data was stored for; none for the brand.
  std::optional<QString> panelUserId;
  // Milliseconds since the Unix epoch at the write; none for the account.
  std::optional<qint64> fetchedAtMs;
};

// The last backend answers on disk, one slot per resource (not per user), each stamped with the
// user it belongs to so that one account's data is never shown to another. Lives in the
// preference store beside AppPreferences, under keys that begin with "client_cache_". Calls are
// synchronous, like AppPreferences; a store that cannot be written throws PreferencesError.
class ClientCacheStorage {
 public:
  // `store` is the preference store (AppPreferences::store()); it must outlive this object.
  ClientCacheStorage(QSettings& store, const Clock& clock);

  // The `set` calls store `data` (an object) for `panelUserId`, stamped now; none as data
  // removes the entry. Data without a user is a programming error (std::invalid_argument).
  ClientCacheEntry getUserMe();
  void setUserMe(const std::optional<QString>& panelUserId,
                 const std::optional<nlohmann::ordered_json>& data);
  ClientCacheEntry getNodes();
  void setNodes(const std::optional<QString>& panelUserId,
                const std::optional<nlohmann::ordered_json>& data);
  ClientCacheEntry getSubscription();
  void setSubscription(const std::optional<QString>& panelUserId,
                       const std::optional<nlohmann::ordered_json>& data);
  ClientCacheEntry getPlans();
  void setPlans(const std::optional<QString>& panelUserId,
                const std::optional<nlohmann::ordered_json>& data);
  ClientCacheEntry getDevices();
  void setDevices(const std::optional<QString>& panelUserId,
                  const std::optional<nlohmann::ordered_json>& data);
  // The brand is the same for every user.
  ClientCacheEntry getBrand();
  void setBrand(const std::optional<nlohmann::ordered_json>& data);

  // Removes every key of every entry: account, plans, brand, nodes, subscription, devices.
  void clearAll();
  // The keys clearAll removes, in its order.
  static QStringList keysInClearOrder();

 private:
  QSettings& store_;
  const Clock& clock_;
};

}  // namespace corvane
