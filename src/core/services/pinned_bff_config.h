#pragma once

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <optional>

#include "core/api/http_client.h"
#include "core/services/runtime_bff_config_service.h"

namespace corvane {

class AppPreferences;
class Clock;

// A --bff value: comma-separated http(s) base URLs, normalised, repeats dropped; http only for
// loopback hosts. None, with the reason in `problem`, when the list is empty or an entry is
// unusable.
std::optional<QStringList> parseBffUrlList(const QString& value, QString* problem);

// The backend base URLs given for one run (--bff): exactly these, in order, with no last
// resort. What the run learns about them (the active base, a served configuration) stays in a
// scratch store that ends with the run, so the user's stored configuration is left as it was.
class PinnedBffConfig {
 public:
  PinnedBffConfig(const QStringList& urls, Clock& clock, HttpClientContext http);
  ~PinnedBffConfig();

  RuntimeBffConfigService& service() { return *service_; }

 private:
  QTemporaryDir scratch_;
  std::unique_ptr<AppPreferences> preferences_;
  std::unique_ptr<RuntimeBffConfigService> service_;
};

}  // namespace corvane
