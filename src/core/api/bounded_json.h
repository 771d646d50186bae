#pragma once

#include <QByteArray>

#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <string_view>

namespace corvane {

// Limits for text that comes from outside the process (backend bodies, feeds, files, the
// single-instance pipe, stored values a user can edit).
struct JsonLimits {
  // Nesting of lists and maps; deeper text is refused before anything is built, so no later
  // copy, dump or destruction can run out of stack.
  int maxDepth = 64;
  // Bytes of text; larger text is refused without being read.
  std::size_t maxBytes = 16 * 1024 * 1024;
};

// The one JSON parse for outside text: none when the text is not JSON, is nested deeper than
// the limit or is larger than it. Never throws.
std::optional<nlohmann::ordered_json> parseBoundedJson(std::string_view text, JsonLimits limits = {});
std::optional<nlohmann::ordered_json> parseBoundedJson(const QByteArray& text, JsonLimits limits = {});

// True when the nesting of `text` stays within `maxDepth` (brackets inside strings do not
// count). Linear, no allocation.
bool jsonDepthWithin(std::string_view text, int maxDepth);

}  // namespace corvane
