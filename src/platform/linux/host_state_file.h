#pragma once

#include <QString>

#include <optional>

#include <nlohmann/json.hpp>

namespace corvane {

// What the tunnel host changed outside its own process, so that a run that ended without
// stopping (a crash, a kill) can be undone by the next one.
struct HostState {
  // The desktop proxy settings as they were before the host changed them:
  // {"desktop": "gnome" | "kde", "previous": {...}}. Present from just before the first change
  // until they are restored.
  std::optional<nlohmann::ordered_json> proxy;
  // The kill-switch table may be in place (recorded before it is applied).
  bool killSwitch = false;

  bool empty() const { return !proxy && !killSwitch; }
};

// A small JSON file in the host's state directory, always written whole.
class HostStateFile {
 public:
  explicit HostStateFile(QString path);

  const QString& path() const { return path_; }

  // The recorded state; an absent or unreadable file is an empty state.
  HostState load() const;
  // Writes `state` (an empty state removes the file). Returns false when it cannot be written.
  bool save(const HostState& state) const;

 private:
  QString path_;
};

}  // namespace corvane
