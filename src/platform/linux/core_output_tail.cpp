/*
 * Turns the core's raw output into a short list of masked lines. append() cuts the byte stream at
 * newlines, addLine() decodes, trims and masks each piece through sanitize(), and the result goes
 * into a bounded deque that lines() and summary() read. Masking happens when a line is stored, so
 * setSecretsFrom() has to run before the output arrives: lines already kept are not masked again.
 */
#include "platform/linux/core_output_tail.h"

#include <QRegularExpression>

#include <algorithm>

namespace corvane {
namespace {

constexpr char kMask[] = "***";

// Compares whole names and ignores case: "privateKey" is lowered to "privatekey" and matches,
// while "keyId" does not.
bool isCredentialKey(const std::string& key) {
  static const char* const names[] = {
      "id",   "uuid",       "password",     "pass",      "psk",  "secret",   "token",   "key",
      "seed", "privatekey", "presharedkey", "secretkey", "user", "username", "shortid", "auth"};
  std::string lower = key;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return std::any_of(std::begin(names), std::end(names), [&](const char* n) { return lower == n; });
}

// The nearest object key decides whether a string counts, and an array hands that decision on to
// its items. {"shortId": ["abcd", "ef"]} therefore adds "abcd", and "ef" falls to the length check
// below.
void collect(const nlohmann::ordered_json& node, bool underCredential, QStringList& out) {
  if (node.is_object()) {
    for (auto it = node.begin(); it != node.end(); ++it) {
      collect(it.value(), isCredentialKey(it.key()), out);
    }
  } else if (node.is_array()) {
    for (const auto& item : node) collect(item, underCredential, out);
  } else if (node.is_string() && underCredential) {
    const QString value = QString::fromStdString(node.get<std::string>());
    // Blanking a value of one or two characters would garble unrelated text throughout the line.
    if (value.size() >= 3 && !out.contains(value)) out << value;
  }
}

}  // namespace

void CoreOutputTail::setSecretsFrom(const nlohmann::ordered_json& config) {
  secrets_.clear();
  collect(config, false, secrets_);
  // With "abc" and "abcdef" both listed, replacing the shorter first would leave "***def" in the
  // output.
  std::sort(secrets_.begin(), secrets_.end(),
            [](const QString& a, const QString& b) { return a.size() > b.size(); });
}

QString CoreOutputTail::sanitize(const QString& line) const {
  QString out = line;
  for (const QString& secret : secrets_) out.replace(secret, QLatin1String(kMask));
  static const QRegularExpression uuid(QStringLiteral(
      "[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}"));
  static const QRegularExpression field(
      QStringLiteral("(\\b(?:id|uuid|password|pass|psk|secret|token|key)\"?\\s*[:=]\\s*)"
                     "(\"[^\"]*\"|'[^']*'|[^\\s,;}&\"']+)"),
      QRegularExpression::CaseInsensitiveOption);
  static const QRegularExpression userInfo(QStringLiteral("://[^@\\s/]+@"));
  out.replace(uuid, QLatin1String(kMask));
  // Group 1 puts the key and its separator back, so password: "x y" becomes password: *** and
  // still shows which field was meant.
  out.replace(field, QStringLiteral("\\1") + QLatin1String(kMask));
  out.replace(userInfo, QStringLiteral("://") + QLatin1String(kMask) + '@');
  // Cutting comes last, because a secret cut in half at the limit would no longer match its
  // pattern.
  if (out.size() > kMaxLineLength) out = out.left(kMaxLineLength) + QStringLiteral("…");
  return out;
}

void CoreOutputTail::addLine(const QByteArray& raw) {
  const QString line = sanitize(QString::fromUtf8(raw).trimmed());
  if (line.isEmpty()) return;
  lines_.push_back(line);
  while (static_cast<int>(lines_.size()) > kMaxLines) lines_.pop_front();
}

void CoreOutputTail::append(const QByteArray& output) {
  // Bytes are joined before they are decoded, so a UTF-8 character split between two reads is
  // whole again.
  partial_ += output;
  qsizetype start = 0;
  // For "ab\ncd\ne" this stores "ab" and "cd" and leaves start at 6, so only "e" stays for the
  // next call.
  for (qsizetype nl = partial_.indexOf('\n'); nl >= 0; nl = partial_.indexOf('\n', start)) {
    addLine(partial_.mid(start, nl - start));
    start = nl + 1;
  }
  partial_.remove(0, start);
  // A core that never ends its line must not grow this without bound.
  if (partial_.size() > 4 * kMaxLineLength) {
    addLine(partial_);
    partial_.clear();
  }
}

void CoreOutputTail::flush() {
  if (!partial_.isEmpty()) addLine(partial_);
  partial_.clear();
}

void CoreOutputTail::clear() {
  lines_.clear();
  partial_.clear();
}

QStringList CoreOutputTail::lines() const {
  return QStringList(lines_.begin(), lines_.end());
}

QString CoreOutputTail::summary(int maxLines) const {
  static const QRegularExpression failure(
      QStringLiteral("fail|error|panic|invalid|denied|refused|not found|unknown"),
      QRegularExpression::CaseInsensitiveOption);
  QStringList picked;
  // Walks from the newest line back and prepends, so the newest matches are chosen but still read
  // oldest first.
  for (auto it = lines_.rbegin(); it != lines_.rend() && picked.size() < maxLines; ++it) {
    if (it->contains(failure)) picked.prepend(*it);
  }
  if (picked.isEmpty()) {
    for (auto it = lines_.rbegin(); it != lines_.rend() && picked.size() < maxLines; ++it) {
      picked.prepend(*it);
    }
  }
  return picked.join(QStringLiteral(" | "));
}

}  // namespace corvane
