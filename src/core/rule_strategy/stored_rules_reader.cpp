#include "core/rule_strategy/stored_rules_reader.h"

#include <QFile>

#include <simdjson.h>

#include <array>
#include <cstring>
#include <string>
#include <utility>

namespace corvane {

const qsizetype kStoredRulesPadding = static_cast<qsizetype>(simdjson::SIMDJSON_PADDING);

namespace {

using Json = nlohmann::ordered_json;
namespace od = simdjson::ondemand;

enum class Key { Type, Pattern, Action, NoResolve };

// A key the fast reader knows, written without escapes; none for anything else.
std::optional<Key> plainKey(od::raw_json_string raw) {
  const char* k = raw.raw();
  size_t n = 0;
  while (k[n] != '"') {
    if (k[n] == '\\') return std::nullopt;  // may spell a known key; the bounded parse decides
    ++n;
  }
  const std::string_view key(k, n);
  if (key == "type") return Key::Type;
  if (key == "pattern") return Key::Pattern;
  if (key == "action") return Key::Action;
  if (key == "noResolve") return Key::NoResolve;
  return std::nullopt;
}

// The content of a string value, from its raw token (the quotes and any blanks after them).
// A string with escapes is decoded by nlohmann's parser into `scratch`, so escapes read exactly
// as the bounded parse reads them (and a bad one fails the fast reader).
bool stringContent(std::string_view token, std::string_view& content, std::string& scratch) {
  while (!token.empty() && (token.back() == ' ' || token.back() == '\t' || token.back() == '\n' ||
                            token.back() == '\r')) {
    token.remove_suffix(1);
  }
  if (token.size() < 2 || token.front() != '"' || token.back() != '"') return false;
  content = token.substr(1, token.size() - 2);
  if (content.find('\\') == std::string_view::npos) return true;
  const Json decoded = Json::parse(token.begin(), token.end(), nullptr, /*allow_exceptions=*/false);
  if (!decoded.is_string()) return false;
  scratch = decoded.get_ref<const std::string&>();
  content = scratch;
  return true;
}

// Reads a text in the store's own form straight into `sink`. False when the text is anything
// else or the parser reports an error; the sink may then hold part of the rules.
bool readFast(const char* data, size_t size, size_t capacity, StoredRuleSink& sink) {
  od::parser parser;
  od::document doc;
  if (parser.iterate(data, size, capacity).get(doc)) return false;
  od::json_type rootType;
  if (doc.type().get(rootType) || rootType != od::json_type::array) return false;
  od::array items;
  if (doc.get_array().get(items)) return false;
  std::array<std::string, 3> scratch;
  for (auto element : items) {
    od::object object;
    if (element.get_object().get(object)) return false;
    StoredRule rule;
    for (auto member : object) {
      od::field field;
      if (std::move(member).get(field)) return false;
      const std::optional<Key> key = plainKey(field.key());
      if (!key) return false;
      od::value& value = field.value();
      if (*key == Key::NoResolve) {
        if (value.get_bool().get(rule.noResolve)) return false;
        continue;
      }
      od::json_type type;
      if (value.type().get(type) || type != od::json_type::string) return false;
      std::string_view text;
      if (!stringContent(value.raw_json_token(), text, scratch[static_cast<size_t>(*key)])) {
        return false;
      }
      switch (*key) {
        case Key::Type:
          rule.type = text;
          break;
        case Key::Pattern:
          rule.pattern = text;
          break;
        default:
          rule.action = text;
          break;
      }
    }
    sink.add(rule);
  }
  // Nothing may follow the list: the location past the last token is out of bounds.
  return doc.current_location().error() == simdjson::OUT_OF_BOUNDS;
}

// The reading every text gets when the fast reader cannot take it: the whole document through
// the bounded parse, each element through RuleItem's tolerant reader.
StoredRulesResult readWhole(std::string_view text, StoredRuleSink& sink, JsonLimits limits) {
  sink.restart();
  const std::optional<Json> doc = parseBoundedJson(text, limits);
  if (!doc) return StoredRulesResult::Unreadable;
  if (!doc->is_array()) return StoredRulesResult::NotAList;
  for (const Json& element : *doc) {
    const std::optional<RuleItem> item = RuleItem::fromJson(element);
    if (!item) continue;
    const std::string type = item->type.toStdString();
    const std::string pattern = item->pattern.toStdString();
    const std::string action = item->action.toStdString();
    sink.add(StoredRule{type, pattern, action, item->noResolve});
  }
  return StoredRulesResult::Rules;
}

class RuleItemSink : public StoredRuleSink {
 public:
  std::vector<RuleItem> items;
  void restart() override { items.clear(); }
  void add(const StoredRule& rule) override { items.push_back(rule.toRuleItem()); }
};

}  // namespace

RuleItem StoredRule::toRuleItem() const {
  RuleItem r;
  r.type = QString::fromUtf8(type.data(), static_cast<qsizetype>(type.size()));
  r.pattern = QString::fromUtf8(pattern.data(), static_cast<qsizetype>(pattern.size()));
  if (action) {
    const QString a =
        QString::fromUtf8(action->data(), static_cast<qsizetype>(action->size())).trimmed();
    if (!a.isEmpty()) r.action = a;
  }
  r.noResolve = noResolve;
  return r;
}

StoredRulesResult readStoredRules(const QByteArray& text, StoredRuleSink& sink, JsonLimits limits) {
  const std::string_view view(text.constData(), static_cast<size_t>(text.size()));
  if (view.size() > limits.maxBytes) return StoredRulesResult::Unreadable;
  if (text.capacity() - text.size() < kStoredRulesPadding) {
    QByteArray padded;
    padded.reserve(text.size() + kStoredRulesPadding);
    padded.append(text);
    return readStoredRules(padded, sink, limits);
  }
  // The fast reader goes at most two levels deep, so the depth limit cannot bite there.
  if (readFast(view.data(), view.size(), static_cast<size_t>(text.capacity()), sink)) {
    return StoredRulesResult::Rules;
  }
  return readWhole(view, sink, limits);
}

StoredRulesResult readStoredRuleFile(const QString& path, StoredRuleSink& sink, JsonLimits limits) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return StoredRulesResult::Unreadable;
  const qint64 size = f.size();
  if (size < 0 || static_cast<quint64>(size) > limits.maxBytes)
    return StoredRulesResult::Unreadable;
  QByteArray text;
  text.reserve(static_cast<qsizetype>(size) + kStoredRulesPadding);
  text.resize(static_cast<qsizetype>(size));
  const qint64 read = f.read(text.data(), size);
  if (read < 0) return StoredRulesResult::Unreadable;
  // A file that shrank meanwhile is read as far as it goes; the parse judges what is there.
  text.resize(static_cast<qsizetype>(read));
  return readStoredRules(text, sink, limits);
}

std::optional<std::vector<RuleItem>> readStoredRuleItems(const QString& path, JsonLimits limits) {
  RuleItemSink sink;
  if (readStoredRuleFile(path, sink, limits) == StoredRulesResult::Unreadable) return std::nullopt;
  return std::move(sink.items);
}

}  // namespace corvane
