#include "core/rule_strategy/rule_item.h"

#include <re2/re2.h>

#include <array>
#include <cstdint>
#include <string>

#include "core/api/json_read.h"
#include "core/api/json_text.h"

namespace corvane {

nlohmann::ordered_json RuleItem::toJson() const {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["type"] = type.toStdString();
  j["pattern"] = pattern.toStdString();
  j["action"] = action.toStdString();
  if (noResolve) j["noResolve"] = true;
  return j;
}

std::optional<RuleItem> RuleItem::fromJson(const nlohmann::ordered_json& j) {
  if (!j.is_object()) return std::nullopt;
  RuleItem r;
  r.type = JsonRead::stringValue(JsonRead::field(j, "type"));
  r.pattern = JsonRead::stringValue(JsonRead::field(j, "pattern"));
  r.action = JsonRead::optString(JsonRead::field(j, "action")).value_or(QStringLiteral("proxy"));
  r.noResolve = JsonRead::boolValue(JsonRead::field(j, "noResolve"));
  return r;
}

void appendRuleItemJson(std::string& out, QStringView type, QStringView pattern, QStringView action,
                        bool noResolve) {
  out += R"({"type":)";
  JsonText::appendString(out, type);
  out += R"(,"pattern":)";
  JsonText::appendString(out, pattern);
  out += R"(,"action":)";
  JsonText::appendString(out, action);
  if (noResolve) out += R"(,"noResolve":true)";
  out += '}';
}

namespace {

inline bool isDigit(QChar c) {
  return c >= u'0' && c <= u'9';
}

inline int hexValue(QChar c) {
  const char16_t u = c.unicode();
  if (u >= u'0' && u <= u'9') return u - u'0';
  if (u >= u'a' && u <= u'f') return u - u'a' + 10;
  if (u >= u'A' && u <= u'F') return u - u'A' + 10;
  return -1;
}

// Dotted decimal with exactly four parts of 0..255 and no leading zeros, as the core's parser
// (Go's net.ParseIP) takes it. Writes the four bytes to `out`.
bool parseIpv4(QStringView s, uint8_t* out) {
  int part = 0;
  qsizetype i = 0;
  const qsizetype n = s.size();
  while (part < 4) {
    const qsizetype start = i;
    int value = 0;
    while (i < n && isDigit(s[i]) && i - start < 3) value = value * 10 + (s[i++].unicode() - u'0');
    const qsizetype digits = i - start;
    if (digits == 0 || value > 255 || (digits > 1 && s[start] == u'0')) return false;
    out[part++] = static_cast<uint8_t>(value);
    if (part < 4) {
      if (i >= n || s[i] != u'.') return false;
      ++i;
    }
  }
  return i == n;
}

// RFC 4291 text form: hex groups of at most four digits, one "::" standing for at least one
// zero group, optionally ending in a dotted IPv4 address. No zone, no brackets.
bool parseIpv6(QStringView s, std::array<uint8_t, 16>& ip) {
  ip.fill(0);
  const qsizetype n = s.size();
  qsizetype i = 0;
  int j = 0;  // bytes written
  int ellipsis = -1;
  if (n >= 2 && s[0] == u':' && s[1] == u':') {
    ellipsis = 0;
    i = 2;
    if (i == n) return true;
  }
  while (j < 16) {
    const qsizetype start = i;
    int value = 0;
    while (i < n && hexValue(s[i]) >= 0 && i - start < 5) value = value * 16 + hexValue(s[i++]);
    const qsizetype digits = i - start;
    if (digits == 0 || digits > 4) return false;
    if (i < n && s[i] == u'.') {
      // The IPv4 tail fills the last four bytes (or the four before the elided zeros' end).
      if ((ellipsis < 0 && j != 12) || j + 4 > 16) return false;
      if (!parseIpv4(s.sliced(start), ip.data() + j)) return false;
      j += 4;
      i = n;
      break;
    }
    ip[j] = static_cast<uint8_t>(value >> 8);
    ip[j + 1] = static_cast<uint8_t>(value);
    j += 2;
    if (i == n) break;
    if (s[i] != u':' || i + 1 == n) return false;
    ++i;
    if (s[i] == u':') {
      if (ellipsis >= 0) return false;
      ellipsis = j;
      if (++i == n) break;
    }
  }
  if (i != n) return false;
  if (j < 16) {
    if (ellipsis < 0) return false;
    const int moved = j - ellipsis;
    for (int k = moved - 1; k >= 0; --k) {
      ip[16 - moved + k] = ip[ellipsis + k];
      ip[ellipsis + k] = 0;
    }
  } else if (ellipsis >= 0) {
    return false;  // "::" must stand for at least one group
  }
  return true;
}

bool isIpv4Mapped(const std::array<uint8_t, 16>& ip) {
  for (int k = 0; k < 10; ++k) {
    if (ip[k] != 0) return false;
  }
  return ip[10] == 0xff && ip[11] == 0xff;
}

// Address with an optional "/prefix", as the core's ip matcher reads it.
bool isCidr(QStringView text) {
  const qsizetype slash = text.indexOf(u'/');
  const QStringView address = slash < 0 ? text : text.first(slash);
  int maxBits = 0;
  // The first "." or ":" decides the family, as in the core's parser.
  qsizetype k = 0;
  while (k < address.size() && address[k] != u'.' && address[k] != u':') ++k;
  if (k == address.size()) return false;
  if (address[k] == u'.') {
    std::array<uint8_t, 4> v4{};
    if (!parseIpv4(address, v4.data())) return false;
    maxBits = 32;
  } else {
    std::array<uint8_t, 16> v6{};
    if (!parseIpv6(address, v6)) return false;
    maxBits = isIpv4Mapped(v6) ? 32 : 128;
  }
  if (slash < 0) return true;
  const QStringView prefix = text.sliced(slash + 1);
  if (prefix.isEmpty() || prefix.size() > 3) return false;
  int bits = 0;
  for (QChar c : prefix) {
    if (!isDigit(c)) return false;
    bits = bits * 10 + (c.unicode() - u'0');
  }
  return bits <= maxBits;
}

// A geo list name with optional "@attribute" filters: geosite:category-ads-all@ads.
bool isGeoName(QStringView name) {
  if (name.isEmpty() || name.front() == u'@' || name.back() == u'@') return false;
  QChar previous;
  for (QChar c : name) {
    const char16_t u = c.unicode();
    const bool plain = (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || isDigit(c) ||
                       u == u'-' || u == u'_' || u == u'!';
    if (!plain && u != u'@') return false;
    if (u == u'@' && previous == u'@') return false;
    previous = c;
  }
  return true;
}

// RE2 and the core's Go regexp share one syntax, except that RE2 also takes "\C" (any byte),
// which Go refuses.
bool hasAnyByteEscape(const std::string& pattern) {
  for (size_t i = 0; i + 1 < pattern.size(); ++i) {
    if (pattern[i] != '\\') continue;
    if (pattern[i + 1] == 'C') return true;
    ++i;
  }
  return false;
}

bool isCoreRegex(QStringView pattern) {
  const std::string utf8 = pattern.toString().toStdString();
  if (hasAnyByteEscape(utf8)) return false;
  RE2::Options options;
  options.set_log_errors(false);
  const RE2 re(utf8, options);
  return re.ok();
}

}  // namespace

bool isRuleValueUsable(QStringView type, QStringView pattern) {
  if (pattern.isEmpty()) return false;
  if (type == QLatin1String("IP-CIDR")) return isCidr(pattern);
  if (type == QLatin1String("URL-REGEX")) return isCoreRegex(pattern);
  if (type == QLatin1String("GEOIP") || type == QLatin1String("GEOSITE")) return isGeoName(pattern);
  return type == QLatin1String("DOMAIN") || type == QLatin1String("DOMAIN-SUFFIX") ||
         type == QLatin1String("DOMAIN-KEYWORD");
}

}  // namespace corvane
