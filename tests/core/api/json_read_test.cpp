/*
 * Checks the lenient readers that turn JSON values of uncertain type into text, numbers, flags and
 * maps. The opt readers return nothing when a value does not fit, and their value counterparts
 * return the fallback instead, so most tables run one input through both. The suites feed in
 * parsed literals, apart from the large values, which are built in code because their size is what
 * matters. The last suites cover opening the success-and-data wrapper.
 */
#include "core/api/json_read.h"

#include <gtest/gtest.h>

#include <limits>
#include <ostream>

// GoogleTest finds PrintTo through the namespace of the argument's type. QString lives in the
// global namespace, so this has to stand outside corvane.
inline void PrintTo(const QString& s, std::ostream* os) {
  *os << '"' << s.toStdString() << '"';
}

namespace corvane {
namespace {

using Json = JsonRead::Json;

// Throws on malformed text, so a mistyped literal fails its test instead of reading as null.
Json parse(const char* text) {
  return Json::parse(text);
}

// A missing key, an explicit null and a container that is no object all give null, so callers can
// chain reads without checking first.
TEST(JsonReadField, MissingKeysAndNonObjectsReadAsNull) {
  const Json obj = parse(R"({"a": 1, "n": null})");
  EXPECT_EQ(JsonRead::field(obj, "a"), 1);
  EXPECT_TRUE(JsonRead::field(obj, "missing").is_null());
  EXPECT_TRUE(JsonRead::field(obj, "n").is_null());
  EXPECT_TRUE(JsonRead::field(parse("[1]"), "a").is_null());
  EXPECT_TRUE(JsonRead::field(parse("\"a\""), "a").is_null());
}

// Each case below reads as its JSON input, in failure messages and in the test names CTest
// lists.
struct StringCase {
  const char* json;
  QString stringValue;  // with fallback "fb"
  std::optional<QString> optString;
};

void PrintTo(const StringCase& c, std::ostream* os) {
  *os << c.json;
}

class JsonReadStrings : public ::testing::TestWithParam<StringCase> {};

// The two readers differ on blanks: stringValue returns a text as it is, spaces included, while
// optString trims it and treats an empty result as none. Numbers, flags and small lists give their
// JSON text.
TEST_P(JsonReadStrings, ReadsTextAndTextForms) {
  const auto& c = GetParam();
  const Json v = parse(c.json);
  EXPECT_EQ(JsonRead::stringValue(v, QStringLiteral("fb")), c.stringValue);
  EXPECT_EQ(JsonRead::optString(v), c.optString);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JsonReadStrings,
    ::testing::Values(StringCase{"null", "fb", std::nullopt},
                      StringCase{R"("  a b ")", "  a b ", QStringLiteral("a b")},
                      StringCase{R"("   ")", "   ", std::nullopt},  // blanks: none, unchanged
                      StringCase{R"("")", "", std::nullopt},
                      StringCase{"42", "42", QStringLiteral("42")},
                      StringCase{"-1.5", "-1.5", QStringLiteral("-1.5")},
                      StringCase{"true", "true", QStringLiteral("true")},
                      StringCase{R"("节点")", "节点", QStringLiteral("节点")},
                      StringCase{"[1,2]", "[1,2]", QStringLiteral("[1,2]")}));

// Text forms are made only of small lists and maps; the check walks without recursion, so even a
// value built in code far deeper than any parse allows is answered at once.
TEST(JsonReadStrings, LargeListsAndMapsGiveTheFallback) {
  // Depth 1 is an empty list, and each round wraps the value once more. Moving it inward avoids
  // copying the whole nest every time.
  const auto nested = [](int depth) {
    Json v = Json::array();
    for (int i = 1; i < depth; ++i) {
      Json outer = Json::array();
      outer.push_back(std::move(v));
      v = std::move(outer);
    }
    return v;
  };
  const Json atLimit = nested(JsonRead::kTextFormMaxDepth);
  // A nest at the limit is still written out, as that many opening brackets followed by as many
  // closing ones; one level more gives the fallback.
  EXPECT_EQ(
      JsonRead::stringValue(atLimit, QStringLiteral("fb")),
      QString(JsonRead::kTextFormMaxDepth, u'[') + QString(JsonRead::kTextFormMaxDepth, u']'));
  EXPECT_EQ(JsonRead::stringValue(nested(JsonRead::kTextFormMaxDepth + 1), QStringLiteral("fb")),
            "fb");
  EXPECT_EQ(JsonRead::optString(nested(100000)), std::nullopt);

  const std::string half(JsonRead::kTextFormMaxBytes / 2, 'x');
  // {"k":""} is 8 characters without the text, hence the 8 added to its length.
  EXPECT_EQ(JsonRead::stringValue(Json{{"k", half}}).size(),
            static_cast<qsizetype>(half.size() + 8));
  // Two halves use up the byte limit by themselves, and the keys and quotes push the text past it.
  EXPECT_EQ(JsonRead::stringValue(Json{{"k", half}, {"l", half}}, QStringLiteral("fb")), "fb");
  // A flat list is limited too: with a comma between the ones, its text is nearly twice the limit.
  EXPECT_EQ(JsonRead::optString(Json(std::vector<int>(JsonRead::kTextFormMaxBytes, 1))),
            std::nullopt);
  EXPECT_EQ(JsonRead::stringValue(Json(std::string(JsonRead::kTextFormMaxBytes * 2, 'y'))).size(),
            static_cast<qsizetype>(JsonRead::kTextFormMaxBytes * 2))
      << "a text is never cut";
}

struct IntCase {
  const char* json;
  std::optional<qint64> value;  // none: the fallback applies
};

void PrintTo(const IntCase& c, std::ostream* os) {
  *os << c.json;
}

class JsonReadInts : public ::testing::TestWithParam<IntCase> {};

// Numbers are cut toward zero, so 3.9 gives 3 and -3.9 gives -3. Texts must be whole decimal
// numbers after trimming: " 42 " passes, "4.2" and "0x10" do not. Values outside the int64 range
// give none instead of wrapping.
TEST_P(JsonReadInts, TruncatesNumbersAndParsesDecimalTexts) {
  const auto& c = GetParam();
  const Json v = parse(c.json);
  EXPECT_EQ(JsonRead::optInt(v), c.value);
  // -7 is not a value of any row, so seeing it means the fallback was used.
  EXPECT_EQ(JsonRead::intValue(v, -7), c.value.value_or(-7));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JsonReadInts,
    ::testing::Values(IntCase{"null", std::nullopt}, IntCase{"12", 12}, IntCase{"3.9", 3},
                      IntCase{"-3.9", -3}, IntCase{R"(" 42 ")", 42}, IntCase{R"("-5")", -5},
                      IntCase{R"("12abc")", std::nullopt}, IntCase{R"("4.2")", std::nullopt},
                      IntCase{R"("0x10")", std::nullopt}, IntCase{R"("")", std::nullopt},
                      IntCase{"true", std::nullopt}, IntCase{"{}", std::nullopt},
                      IntCase{"1e300", std::nullopt},  // no int64 value: never UB
                      IntCase{"18446744073709551615", std::nullopt},
                      IntCase{"9223372036854775807", std::numeric_limits<qint64>::max()},
                      IntCase{R"("99999999999999999999")", std::nullopt}));

// Unlike the integer reader, this one accepts an exponent in a text: " 1e3 " reads as 1000. What
// is no number gives 0.0 or none.
TEST(JsonReadDoubles, NumbersAndNumericTexts) {
  EXPECT_DOUBLE_EQ(JsonRead::doubleValue(parse("3")), 3.0);
  EXPECT_DOUBLE_EQ(JsonRead::doubleValue(parse("2.5")), 2.5);
  EXPECT_DOUBLE_EQ(JsonRead::doubleValue(parse(R"(" 1e3 ")")), 1000.0);
  EXPECT_DOUBLE_EQ(JsonRead::doubleValue(parse(R"("abc")")), 0.0);
  EXPECT_DOUBLE_EQ(JsonRead::doubleValue(parse("[1]")), 0.0);
  EXPECT_EQ(JsonRead::optDouble(parse("null")), std::nullopt);
  EXPECT_EQ(JsonRead::optDouble(parse(R"("x")")), std::nullopt);
  EXPECT_EQ(JsonRead::optDouble(parse("-0.25")), -0.25);
}

struct BoolCase {
  const char* json;
  std::optional<bool> value;
};

void PrintTo(const BoolCase& c, std::ostream* os) {
  *os << c.json;
}

class JsonReadBools : public ::testing::TestWithParam<BoolCase> {};

// Numbers are true unless zero, and -0.5 shows that they are not cut to an integer first. Words
// are compared without regard to case or outer spaces; an unknown word such as "maybe" gives none.
TEST_P(JsonReadBools, KnownWordsElseFallback) {
  const auto& c = GetParam();
  const Json v = parse(c.json);
  EXPECT_EQ(JsonRead::optBool(v), c.value);
  // Both fallbacks, so an unknown value cannot pass by accident.
  EXPECT_EQ(JsonRead::boolValue(v, true), c.value.value_or(true));
  EXPECT_EQ(JsonRead::boolValue(v, false), c.value.value_or(false));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JsonReadBools,
    ::testing::Values(BoolCase{"true", true}, BoolCase{"false", false}, BoolCase{"0", false},
                      BoolCase{"2", true}, BoolCase{"-0.5", true}, BoolCase{R"("YES ")", true},
                      BoolCase{R"(" True")", true}, BoolCase{R"("1")", true},
                      BoolCase{R"("No")", false}, BoolCase{R"("0")", false},
                      BoolCase{R"("FALSE")", false}, BoolCase{R"("maybe")", std::nullopt},
                      BoolCase{R"("")", std::nullopt}, BoolCase{"null", std::nullopt},
                      BoolCase{"[]", std::nullopt}, BoolCase{"{}", std::nullopt}));

TEST(JsonReadMaps, AsMapAndMapList) {
  const Json obj = parse(R"({"b": 1, "a": 2})");
  ASSERT_TRUE(JsonRead::asMap(obj));
  EXPECT_EQ(JsonRead::asMap(obj)->dump(), R"({"b":1,"a":2})");  // key order kept
  EXPECT_FALSE(JsonRead::asMap(parse("[]")));
  EXPECT_FALSE(JsonRead::asMap(parse("null")));
  // A text that happens to contain JSON is not parsed into a map.
  EXPECT_FALSE(JsonRead::asMap(parse(R"("{}")")));

  const auto list = JsonRead::mapList(parse(R"([{"x": 1}, "text", null, [], {}])"));
  // The text, the null and the empty list are dropped without an error, while the empty map is
  // kept since it is still a map.
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].dump(), R"({"x":1})");
  EXPECT_EQ(list[1].dump(), "{}");
  EXPECT_TRUE(JsonRead::mapList(parse(R"({"x": 1})")).empty());
  EXPECT_TRUE(JsonRead::mapList(parse("null")).empty());
}

struct PayloadCase {
  const char* body;
  // None when the body is no map at all.
  std::optional<std::string> result;  // compact JSON
};

void PrintTo(const PayloadCase& c, std::ostream* os) {
  *os << c.body;
}

class JsonReadUnwrapPayload : public ::testing::TestWithParam<PayloadCase> {};

// If success is not truthy or data is no map, the whole body is returned, so a reply without the
// wrapper can still be read from its root. For example, data holding [1] gives back the full
// object, success included.
TEST_P(JsonReadUnwrapPayload, DataOnlyWhenSuccessIsTruthyAndDataIsAMap) {
  const auto& c = GetParam();
  const auto result = JsonRead::unwrapPayload(parse(c.body));
  // Fatal, so that the expected text is not dereferenced when it is missing.
  ASSERT_EQ(result.has_value(), c.result.has_value());
  if (result) {
    EXPECT_EQ(result->dump(), *c.result);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JsonReadUnwrapPayload,
    ::testing::Values(PayloadCase{R"({"success":"1","data":{"k":1}})", R"({"k":1})"},
                      PayloadCase{R"({"success":true,"data":{"k":1}})", R"({"k":1})"},
                      PayloadCase{R"({"success":" TRUE ","data":{}})", "{}"},
                      PayloadCase{R"({"success":1,"data":[1]})", R"({"success":1,"data":[1]})"},
                      PayloadCase{R"({"success":false,"data":{"k":1}})",
                                  R"({"success":false,"data":{"k":1}})"},
                      PayloadCase{R"({"data":{"k":1}})", R"({"data":{"k":1}})"},
                      PayloadCase{R"({"k":1})", R"({"k":1})"}, PayloadCase{"[1]", std::nullopt},
                      PayloadCase{"null", std::nullopt}, PayloadCase{R"("ok")", std::nullopt}));

// Stricter than optBool, which takes 2 and "YES " as true: here 1, true and their text forms count
// and the rest does not.
TEST(JsonReadTruthySuccess, OnlyTrueOneAndTheirTexts) {
  for (const char* yes : {"true", "1", "1.0", R"("1")", R"(" True ")"}) {
    EXPECT_TRUE(JsonRead::_isTruthySuccess(parse(yes))) << yes;
  }
  for (const char* no : {"false", "0", "2", R"("yes")", R"("ok")", "null", "[1]", "{}"}) {
    EXPECT_FALSE(JsonRead::_isTruthySuccess(parse(no))) << no;
  }
}

}  // namespace
}  // namespace corvane
