/*
 * Appends JSON string literals to a growing buffer, one scan choosing between two paths. Plain
 * text is copied between quotes, while a single other character sends the whole text through
 * nlohmann. Both overloads follow this split.
 */
#include "core/api/json_text.h"

#include <QByteArray>

#include <nlohmann/json.hpp>

#include <algorithm>

namespace corvane::JsonText {
namespace {

inline bool isPlain(char16_t c) {
  return c >= 0x20 && c < 0x7f && c != u'"' && c != u'\\';
}

void appendEscaped(std::string& out, std::string_view utf8) {
  out += nlohmann::ordered_json(std::string(utf8))
             .dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace

void appendString(std::string& out, std::string_view utf8) {
  if (!std::all_of(utf8.begin(), utf8.end(),
                   [](char c) { return isPlain(static_cast<unsigned char>(c)); })) {
    appendEscaped(out, utf8);
    return;
  }
  out += '"';
  out += utf8;
  out += '"';
}

void appendString(std::string& out, QStringView text) {
  if (!std::all_of(text.begin(), text.end(), [](QChar c) { return isPlain(c.unicode()); })) {
    const QByteArray utf8 = text.toUtf8();
    appendEscaped(out, std::string_view(utf8.constData(), static_cast<size_t>(utf8.size())));
    return;
  }
  const size_t start = out.size();
  // Each character is plain here and takes one byte, and the 2 is for the quotes: "abc" adds 5
  // bytes. The pointer is taken after the resize, which may move the storage.
  out.resize(start + static_cast<size_t>(text.size()) + 2);
  char* d = out.data() + start;
  *d++ = '"';
  for (const QChar c : text) *d++ = static_cast<char>(c.unicode());
  *d = '"';
}

}  // namespace corvane::JsonText
