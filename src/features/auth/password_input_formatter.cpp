/*
 * Filters the text of a password field character by character and keeps the caret beside the same
 * text. format() walks the input in code points and hands each to _processChar(), which drops it,
 * maps it or returns it unchanged. apply() wraps the result in a map for QML. Nothing is stored
 * between calls.
 */
#include "features/auth/password_input_formatter.h"

#include <algorithm>
#include <optional>

namespace corvane {

std::optional<QChar> PasswordInputFormatter::_cnToEnPunct(QChar c) {
  switch (c.unicode()) {
    case 0xFF0C:
      return QChar(u',');
    case 0x3002:
      return QChar(u'.');
    case 0xFF1B:
      return QChar(u';');
    case 0xFF1A:
      return QChar(u':');
    case 0xFF1F:
      return QChar(u'?');
    case 0xFF01:
      return QChar(u'!');
    case 0x2018:
    case 0x2019:
      return QChar(u'\'');
    case 0x201C:
    case 0x201D:
      return QChar(u'"');
    case 0x300A:
      return QChar(u'<');
    case 0x300B:
      return QChar(u'>');
    case 0x3010:
      return QChar(u'[');
    case 0x3011:
      return QChar(u']');
    case 0xFF08:
      return QChar(u'(');
    case 0xFF09:
      return QChar(u')');
    case 0x300C:
      return QChar(u'\u201C');
    case 0x300D:
      return QChar(u'\u201D');
    case 0x300E:
      return QChar(u'\u2018');
    case 0x300F:
      return QChar(u'\u2019');
    default:
      return std::nullopt;
  }
}

QString PasswordInputFormatter::_processChar(QStringView character) {
  if (character.isEmpty()) return {};
  const char16_t first = character.front().unicode();
  const auto in = [first](char16_t lo, char16_t hi) { return first >= lo && first <= hi; };
  // Chinese characters, kana and Korean syllables.
  if (in(0x4E00, 0x9FFF) || in(0x3400, 0x4DBF) || in(0xF900, 0xFAFF) || in(0x3040, 0x309F) ||
      in(0x30A0, 0x30FF) || in(0xAC00, 0xD7AF)) {
    return {};
  }
  // A surrogate pair has size 2, skips these mappings and is returned whole.
  if (character.size() == 1) {
    if (std::optional<QChar> punct = _cnToEnPunct(character.front())) return QString(*punct);
    // The full-width forms lie 0xFEE0 above their ASCII counterparts: 0xFF21 - 0xFEE0 = 0x41, the
    // letter A.
    if (in(0xFF01, 0xFF5E)) return QString(QChar(char16_t(first - 0xFEE0)));
    if (first == 0x3000) return QStringLiteral(" ");
  }
  return character.toString();
}

PasswordInputFormatter::Edit PasswordInputFormatter::format(const QString& text, int caret,
                                                            bool composing) {
  if (composing || text.isEmpty()) return {text, caret};
  QString out;
  out.reserve(text.size());
  int caretOut = -1;
  for (qsizetype i = 0; i < text.size();) {
    const qsizetype length =
        text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate() ? 2
                                                                                               : 1;
    // The caret becomes the output length reached when the scan first gets to it. For "中a，" with
    // caret 1, the first character is dropped, so at index 1 the output is still empty: the result
    // is "a," with caret 0. A caret inside a surrogate pair moves behind the pair.
    if (caretOut < 0 && i >= caret) caretOut = static_cast<int>(out.size());
    out += _processChar(QStringView(text).mid(i, length));
    i += length;
  }
  // The scan never reached the caret, which was at or beyond the end of the text, so it goes to
  // the end of the output.
  if (caretOut < 0) caretOut = static_cast<int>(out.size());
  return {out, std::clamp(caretOut, 0, static_cast<int>(out.size()))};
}

QVariantMap PasswordInputFormatter::apply(const QString& text, int caret, bool composing) const {
  const Edit e = format(text, caret, composing);
  return {{QStringLiteral("text"), e.text}, {QStringLiteral("caret"), e.caret}};
}

}  // namespace corvane
