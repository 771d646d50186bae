/*
 * Works out which mail suffixes fit the text typed so far and joins a chosen one to its local
 * part. Each setter that changes a value recomputes the list and then signals, so the list always
 * matches the three inputs. The two static functions hold the rules and need no object.
 */
#include "features/auth/email_suffix_suggestions.h"

namespace corvane {

namespace {

QStringList allSuffixes() {
  QStringList out;
  for (QStringView s : EmailSuffixSuggestions::kSuffixes) out << s.toString();
  return out;
}

bool hasWhiteSpace(const QString& text) {
  for (QChar c : text) {
    if (c.isSpace()) return true;
  }
  return false;
}

}  // namespace

QStringList EmailSuffixSuggestions::suggestionsFor(const QString& text, bool followsFocus,
                                                   bool fieldFocused) {
  if (followsFocus && !fieldFocused) return {};
  const QString trimmed = text.trimmed();
  // White space is looked for in the untrimmed text, so even a trailing blank hides the
  // suggestions.
  if (trimmed.isEmpty() || hasWhiteSpace(text)) return {};
  const qsizetype ats = trimmed.count(QLatin1Char('@'));
  if (ats >= 2) return {};
  if (ats == 0) return allSuffixes();
  const qsizetype at = trimmed.indexOf(QLatin1Char('@'));
  const QString local = trimmed.left(at);
  const QString domain = trimmed.mid(at + 1);
  if (local.isEmpty()) return {};
  const QString typed = QLatin1Char('@') + domain;
  for (QStringView s : kSuffixes) {
    if (s == typed) return {};
  }
  if (domain.isEmpty()) return allSuffixes();
  QStringList out;
  for (QStringView s : kSuffixes) {
    // The "@" is skipped for the comparison: "bob@1" offers "@163.com" and "@126.com", while
    // "bob@Q" offers nothing because case counts.
    if (s.mid(1).startsWith(domain, Qt::CaseSensitive)) out << s.toString();
  }
  return out;
}

std::optional<QString> EmailSuffixSuggestions::complete(const QString& text,
                                                        const QString& suffix) {
  const QString trimmed = text.trimmed();
  // Without an "@" the index is -1 and left() returns the whole text, so "bob" and "bob@1" both
  // give "bob".
  const QString local = trimmed.left(trimmed.indexOf(QLatin1Char('@')));
  if (local.isEmpty()) return std::nullopt;
  return local + suffix;
}

void EmailSuffixSuggestions::setText(const QString& text) {
  if (text == text_) return;
  text_ = text;
  recompute();
}

void EmailSuffixSuggestions::setFollowsFocus(bool on) {
  if (on == followsFocus_) return;
  followsFocus_ = on;
  recompute();
}

void EmailSuffixSuggestions::setFieldFocused(bool on) {
  if (on == fieldFocused_) return;
  fieldFocused_ = on;
  recompute();
}

void EmailSuffixSuggestions::recompute() {
  suggestions_ = suggestionsFor(text_, followsFocus_, fieldFocused_);
  Q_EMIT changed();
}

}  // namespace corvane
