/*
 * Drives the client cache against a real INI file in a temporary folder, under a clock that moves
 * only when a test moves it. A table of getters and setters lets one test body run over six
 * entries and vary its expectations by two flags. The fixture keeps one QSettings handle for the
 * cache, while its helpers open further handles on the same file to plant values or look at the
 * result. The cases go through writing, reading back, removing, spoiled stored text and clearing
 * the whole cache.
 */
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/storage/client_cache_storage.h"
#include "manual_clock.h"

using corvane::ClientCacheEntry;
using corvane::ClientCacheStorage;
using corvane::test::ManualClock;
using Json = nlohmann::ordered_json;

namespace {

// The last three digits are not zero on purpose of precision: a stamp cut to whole seconds would
// read 1765000000000 and fail the exact comparisons.
constexpr qint64 kNow = 1765000000123;

// One entry's accessors, so each case runs over every entry.
struct EntryCase {
  const char* name;
  QString dataKey;
  // False for brand alone: its setter takes no user, so the wrapper in entries() drops the one
  // passed in and the entry must read back without one.
  bool hasUser;
  // False for account alone, whose fetch time must read as nullopt even right after a write.
  bool hasTime;
  std::function<ClientCacheEntry(ClientCacheStorage&)> get;
  std::function<void(ClientCacheStorage&, const std::optional<QString>&,
                     const std::optional<Json>&)>
      set;
};

std::vector<EntryCase> entries() {
  using S = ClientCacheStorage;
  return {
      {"account", "client_cache_user_me", true, false, &S::getUserMe, &S::setUserMe},
      {"nodes", "client_cache_nodes", true, true, &S::getNodes, &S::setNodes},
      {"subscription", "client_cache_subscription", true, true, &S::getSubscription,
       &S::setSubscription},
      {"plans", "client_cache_plans", true, true, &S::getPlans, &S::setPlans},
      {"devices", "client_cache_devices", true, true, &S::getDevices, &S::setDevices},
      {"brand", "client_cache_brand", false, true, &S::getBrand,
       [](S& s, const std::optional<QString>&, const std::optional<Json>& d) { s.setBrand(d); }},
  };
}

// Members are built in the order they are declared, and each needs the ones before it: settings_
// opens a file inside dir_, and cache_ is given settings_ and clock_.
class ClientCacheStorageTest : public ::testing::Test {
 protected:
  QString file() const { return dir_.filePath("prefs.ini"); }
  // A second handle on the same file, as a restart of the client sees it.
  QSettings raw() const { return QSettings(file(), QSettings::IniFormat); }
  // Goes past the cache's setters, so a test can plant text that they would not write themselves.
  void store(const QString& key, const QVariant& value) {
    QSettings s(file(), QSettings::IniFormat);
    s.setValue(key, value);
    s.sync();
  }
  // Looks only at keys with the cache's prefix, so an unrelated preference in the same file does
  // not count as a leftover.
  QStringList cacheKeysOnDisk() const {
    QSettings s(file(), QSettings::IniFormat);
    return s.allKeys().filter(QRegularExpression("^client_cache_"));
  }

  QTemporaryDir dir_;
  ManualClock clock_{QDateTime::fromMSecsSinceEpoch(kNow, Qt::UTC)};
  QSettings settings_{file(), QSettings::IniFormat};
  ClientCacheStorage cache_{settings_, clock_};
};

TEST_F(ClientCacheStorageTest, EveryEntryRoundTripsWithItsUserAndTime) {
  // Non-ASCII text, a nested list and an explicit null are all in the sample, so losing one of
  // them changes dump().
  const Json data = Json::parse(R"({"items":[{"id":"n1","name":"东京 01"}],"total":1,"z":null})");
  for (const EntryCase& e : entries()) {
    SCOPED_TRACE(e.name);
    e.set(cache_, QStringLiteral("user-7"), data);
    // Time passes between write and read, so a stamp taken at the read would be 250 ms too late.
    // The clock is not reset per entry: nodes, second in the table, is written at kNow + 250 and
    // read at kNow + 500, and must report kNow + 250.
    clock_.advance(250);
    const ClientCacheEntry got = e.get(cache_);
    ASSERT_TRUE(got.data.has_value());
    EXPECT_EQ(got.data->dump(), data.dump()) << "key order and values survive";
    EXPECT_EQ(got.panelUserId, e.hasUser ? std::optional<QString>("user-7") : std::nullopt);
    if (e.hasTime) {
      ASSERT_TRUE(got.fetchedAtMs.has_value());
      EXPECT_EQ(*got.fetchedAtMs, clock_.nowMsSinceEpoch() - 250) << "stamped at the write";
    } else {
      EXPECT_EQ(got.fetchedAtMs, std::nullopt);
    }
    // A restarted client reads the same from the file.
    QSettings reopened(file(), QSettings::IniFormat);
    ClientCacheStorage again(reopened, clock_);
    EXPECT_EQ(e.get(again).data->dump(), data.dump());
  }
}

TEST_F(ClientCacheStorageTest, WritingNoneRemovesTheEntrysKeys) {
  for (const EntryCase& e : entries()) {
    SCOPED_TRACE(e.name);
    e.set(cache_, QStringLiteral("u"), Json::object({{"a", 1}}));
    // A missing user is accepted here because there is no data to own; the same missing user
    // together with data throws in DataWithoutAUserIsRefused.
    e.set(cache_, std::nullopt, std::nullopt);
    const ClientCacheEntry got = e.get(cache_);
    EXPECT_FALSE(got.data.has_value());
    EXPECT_EQ(got.panelUserId, std::nullopt);
    EXPECT_EQ(got.fetchedAtMs, std::nullopt);
  }
  // The getters would also report nothing for a key stored with an empty value, so the file itself
  // is checked for remaining keys.
  EXPECT_TRUE(cacheKeysOnDisk().isEmpty()) << cacheKeysOnDisk().join(',').toStdString();
}

TEST_F(ClientCacheStorageTest, DataWithoutAUserIsRefused) {
  // An empty object still counts as data. The check has to come before the first write, since the
  // next line expects no key at all on disk.
  EXPECT_THROW(cache_.setNodes(std::nullopt, Json::object()), std::invalid_argument);
  EXPECT_TRUE(cacheKeysOnDisk().isEmpty());
}

// Stored text a user (or a crash) spoiled reads as no data; the user key and time still read,
// and the text stays until the next write.
TEST_F(ClientCacheStorageTest, MalformedStoredDataReadsAsNone) {
  // Well-formed JSON with an object at the top and 200 lists inside it, 201 levels in all. Only
  // its depth can make the cache turn it down.
  const std::string deep = std::string(200, '[') + std::string(200, ']');
  const std::string deepObject = "{\"a\":" + deep + "}";
  struct Case {
    const char* name;
    QVariant stored;
  };
  // The first three are valid JSON but not objects, so parsing without an error is not enough for
  // the text to count as data.
  const Case cases[] = {
      {"list", "[]"},
      {"text", "\"just text\""},
      {"number", "42"},
      {"truncated", R"({"items":[{"id":"n1")"},
      {"html", "<html><body>502 Bad Gateway</body></html>"},
      {"deeply nested", QString::fromStdString(deepObject)},
      {"empty", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    store("client_cache_nodes", c.stored);
    store("client_cache_nodes_panel_user_id", "u1");
    store("client_cache_nodes_fetched_at", kNow);
    settings_.sync();
    const ClientCacheEntry got = cache_.getNodes();
    EXPECT_FALSE(got.data.has_value());
    EXPECT_EQ(got.panelUserId, std::optional<QString>("u1"));
    EXPECT_EQ(got.fetchedAtMs, std::optional<qint64>(kNow));
    // Shows that getNodes() only reads: rejecting the text must not delete or rewrite it.
    EXPECT_EQ(raw().value("client_cache_nodes"), c.stored) << "left in place";
  }
}

TEST_F(ClientCacheStorageTest, UnreadableFetchTimeReadsAsNone) {
  cache_.setPlans(QStringLiteral("u"), Json::object());
  // Only the time is spoiled, after a proper write, so the data must still be returned beside a
  // missing time.
  store("client_cache_plans_fetched_at", "yesterday");
  settings_.sync();
  const ClientCacheEntry got = cache_.getPlans();
  EXPECT_TRUE(got.data.has_value());
  EXPECT_EQ(got.fetchedAtMs, std::nullopt);
}

TEST_F(ClientCacheStorageTest, ClearAllRemovesEveryKeyInItsOrder) {
  // The lists are compared element by element, so a new key must be added here at its exact place.
  // There are 16 keys: six for data, five for users and five for times.
  EXPECT_EQ(ClientCacheStorage::keysInClearOrder(),
            QStringList({"client_cache_user_me", "client_cache_user_me_panel_user_id",
                         "client_cache_plans", "client_cache_plans_panel_user_id",
                         "client_cache_plans_fetched_at", "client_cache_brand",
                         "client_cache_brand_fetched_at", "client_cache_nodes",
                         "client_cache_nodes_panel_user_id", "client_cache_nodes_fetched_at",
                         "client_cache_subscription", "client_cache_subscription_panel_user_id",
                         "client_cache_subscription_fetched_at", "client_cache_devices",
                         "client_cache_devices_panel_user_id", "client_cache_devices_fetched_at"}));

  for (const EntryCase& e : entries()) e.set(cache_, QStringLiteral("u"), Json::object());
  settings_.setValue("proxy_mode", "global");  // not the cache's
  // Makes sure that all 16 keys exist before clearAll(); otherwise an empty file afterwards would
  // prove nothing.
  ASSERT_EQ(cacheKeysOnDisk().size(), ClientCacheStorage::keysInClearOrder().size());
  cache_.clearAll();
  EXPECT_TRUE(cacheKeysOnDisk().isEmpty()) << cacheKeysOnDisk().join(',').toStdString();
  EXPECT_EQ(raw().value("proxy_mode").toString(), "global");
  for (const EntryCase& e : entries()) EXPECT_FALSE(e.get(cache_).data.has_value()) << e.name;
}

}  // namespace
