/*
 * Turns text into a JSON value after two cheap checks, size first and nesting second, so oversized
 * or very deep text never reaches the parser. The depth scan only counts brackets; whether the
 * text is valid JSON is left to the parser.
 */
#include "core/api/bounded_json.h"

namespace corvane {

bool jsonDepthWithin(std::string_view text, int maxDepth) {
  int depth = 0;
  bool inString = false;
  bool escaped = false;
  for (const char c : text) {
    // Brackets inside a string are skipped, and a backslash shields the next character: in "a\"["
    // the inner quote does not end the string, so the bracket is not counted.
    if (inString) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        inString = true;
        break;
      case '[':
      case '{':
        // With maxDepth 2, [[1]] passes and [[[1]]] is refused at its third bracket.
        if (++depth > maxDepth) return false;
        break;
      case ']':
      case '}':
        // Unbalanced closers make the text invalid; the parser refuses it.
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
  }
  return true;
}

std::optional<nlohmann::ordered_json> parseBoundedJson(std::string_view text, JsonLimits limits) {
  if (text.size() > limits.maxBytes) return std::nullopt;
  if (!jsonDepthWithin(text, limits.maxDepth)) return std::nullopt;
  nlohmann::ordered_json value =
      nlohmann::ordered_json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  // With exceptions off, a syntax error comes back as a discarded value.
  if (value.is_discarded()) return std::nullopt;
  return value;
}

std::optional<nlohmann::ordered_json> parseBoundedJson(const QByteArray& text, JsonLimits limits) {
  return parseBoundedJson(std::string_view(text.constData(), static_cast<std::size_t>(text.size())),
                          limits);
}

}  // namespace corvane
