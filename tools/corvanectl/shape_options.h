#pragma once

#include <QStringList>

#include <memory>
#include <optional>

#include "command.h"
#include "core/services/xray_config_shaper.h"

namespace corvane::ctl {

// The shaping options shared by `shape` and `tunnel`; each is set only when given.
struct ShapeOptions {
  std::optional<QString> link;  // the positional argument: LINK (may be "-"), or NODE_ID
  std::optional<QString> proxyMode;
  std::optional<QString> dnsMode;
  std::optional<QString> customDns;
  std::optional<std::vector<CustomRule>> customRules;
  std::shared_ptr<const JoinedStrategyRules> strategy;  // --strategy-rules, joined once
  bool killSwitch = false;                              // only with allowKillSwitch

  // Writes the given options over `settings`.
  void applyTo(ShapingSettings& settings) const;
};

// Parses `args`; prints the reason and returns none on bad input. `positional` names the one
// argument that is no option in the messages.
std::optional<ShapeOptions> parseShapeOptions(const QStringList& args, const char* command,
                                              CommandIo& io, bool allowKillSwitch,
                                              const char* positional = "LINK");

}  // namespace corvane::ctl
