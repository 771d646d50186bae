/*
 * Checks that parseBoundedJson refuses text nested too deep, too long or malformed, and returns
 * the value otherwise. Two builders make bracket runs of a given depth, and one table pairs each
 * text with limits and a verdict. A second test dumps an accepted value to compare content and key
 * order.
 */
#include "core/api/bounded_json.h"

#include <gtest/gtest.h>

#include <string>

namespace corvane {
namespace {

std::string nested(int depth, char open = '[', char close = ']') {
  return std::string(static_cast<std::size_t>(depth), open) +
         std::string(static_cast<std::size_t>(depth), close);
}

// {"a":{"a":...{}...}} with `depth` maps.
std::string nestedMaps(int depth) {
  // The innermost map is the bare {}, so only depth - 1 prefixes and closers go around it: depth 3
  // gives {"a":{"a":{}}}.
  std::string text;
  for (int i = 1; i < depth; ++i) text += R"({"a":)";
  text += "{}";
  text += std::string(static_cast<std::size_t>(depth - 1), '}');
  return text;
}

struct Case {
  const char* name;
  std::string text;
  JsonLimits limits;
  bool accepted;
};

TEST(BoundedJsonTest, DepthAndSizeLimits) {
  const JsonLimits standard;
  // The first number is the nesting depth, the second the size in bytes. With depth 2, ["a\\",
  // [[1]]] fails because the text ends after the escaped backslash and the third list then counts.
  const JsonLimits depth2{2, 1024};
  const JsonLimits tenBytes{64, 10};
  const Case cases[] = {
      {"lists exactly at the limit", nested(64), standard, true},
      {"lists one over the limit", nested(65), standard, false},
      {"maps exactly at the limit", nestedMaps(64), standard, true},
      {"maps one over the limit", nestedMaps(65), standard, false},
      {"100,000 lists", nested(100000), standard, false},
      {"mixed nesting over the limit", R"([{"a":[1]}])", depth2, false},
      {"brackets inside a text do not count", R"(["[[[[{{{{", {"k":"]]]]"}])", depth2, true},
      {"an escaped quote does not end the text", R"(["a\"[[[", 1])", depth2, true},
      {"an escaped backslash does end it", R"(["a\\", [[1]]])", depth2, false},
      {"unbalanced closers are invalid", "]]]][", standard, false},
      {"a scalar", "42", standard, true},
      {"empty text", "", standard, false},
      {"not JSON", "{oops}", standard, false},
      {"exactly the size limit", R"(["abcdef"])", tenBytes, true},
      {"one byte over the size limit", R"(["abcdefg"])", tenBytes, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parseBoundedJson(c.text, c.limits).has_value(), c.accepted) << c.name;
  }
}

TEST(BoundedJsonTest, AcceptedTextKeepsItsValueAndKeyOrder) {
  const auto value = parseBoundedJson(QByteArray(R"({"b":[1,"[x]"],"a":{"q":"\"]"}})"));
  ASSERT_TRUE(value);
  EXPECT_EQ(value->dump(), R"({"b":[1,"[x]"],"a":{"q":"\"]"}})");
}

}  // namespace
}  // namespace corvane
