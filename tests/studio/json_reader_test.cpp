// The positioned JSON reader: syntax errors, positions, typed readers.
#include "studio/json_reader.hpp"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <string>

namespace velmora::studio::json {
namespace {

// Each case pairs a text with the exact message parse must fail with. The label names the case in
// SCOPED_TRACE.
struct SyntaxCase {
  const char* label;
  std::string text;
  std::string message;
};

TEST(JsonReader, SyntaxErrorsNameTheFaultAndItsPosition) {
  // Positions after end of text point one past the last character. For example, "{\"name\": " is 9
  // characters long, so its EOF is at column 10.
  const SyntaxCase cases[] = {
      {"empty text", "", "EOF while parsing a value at line 1 column 1"},
      {"only spaces", "  \n ", "EOF while parsing a value at line 2 column 2"},
      {"unterminated object", "{\"name\": ", "EOF while parsing an object at line 1 column 10"},
      {"unterminated array", "[1, 2", "EOF while parsing an array at line 1 column 6"},
      {"unterminated string", "{\"name\": \"abc", "EOF while parsing a string at line 1 column 14"},
      {"trailing word", "{} x", "trailing characters at line 1 column 4"},
      {"trailing bracket on a later line", "{}\n\n  ]", "trailing characters at line 3 column 3"},
      {"second value", "{}{}", "trailing characters at line 1 column 3"},
      {"trailing number", "1 23", "trailing characters at line 1 column 3"},
      {"trailing NUL byte", std::string("{}\0", 3), "trailing characters at line 1 column 3"},
      {"text after a NUL byte", std::string("{\"a\": 1}\n \0 x", 13), "trailing characters at line 2 column 2"},
      {"NUL byte after a number", std::string("12\0", 3), "trailing characters at line 1 column 3"},
      {"byte that is not UTF-8", "{\"a\": \"\xC3(\"}", "invalid UTF-8 at line 1 column 8"},
      {"stray byte after a two-byte character", "[\n\"\xC3\xA9\", \"\xFF\"]", "invalid UTF-8 at line 2 column 7"},
      // A number ends where its grammar does; the fault is the character after it.
      {"leading zero", "00", "trailing characters at line 1 column 2"},
      {"sign after a number", "1-2", "trailing characters at line 1 column 2"},
      {"second decimal point", "1.5.3", "trailing characters at line 1 column 4"},
      {"second exponent", "[1e5e5]",
       "syntax error while parsing array - invalid literal; expected ']' at line 1 column 5"},
      {"number after a number in an edit", "{\"type\":\"note_off\",\"midi\":1-2}",
       "syntax error while parsing object - unexpected number literal; expected '}' at line 1 column 28"},
      // A whole token out of place is shown at its start.
      {"string after a value", "[\"ab\" \"cd\"]",
       "syntax error while parsing array - unexpected string literal; expected ']' at line 1 column 7"},
      {"number too large", "{\"strings\": [{\"midi\": 1e400}]}", "number out of range at line 1 column 23"},
      {"bad literal", "{\"name\": tru}", "syntax error while parsing value - invalid literal at line 1 column 13"},
      {"double comma", "{\"a\": 1,, \"b\": 2}",
       "syntax error while parsing object key - unexpected ','; expected string literal at line 1 column 9"},
  };
  // The texts that contain NUL are built with an explicit length, because a C string would end at
  // the first NUL and drop the bytes after it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto result = parse(c.text);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message(), c.message);
  }
}

// Spaces, tabs and line ends after the value do not count as trailing characters.
TEST(JsonReader, TrailingWhiteSpaceIsAccepted) {
  auto result = parse("{\"a\": [1, 2]} \t\r\n\n");
  ASSERT_TRUE(result.has_value()) << result.error().message();
  EXPECT_EQ(result->kind, Kind::Object);
}

TEST(JsonReader, KeepsMembersInOrderWithRepeatsAndPositions) {
  // Columns count characters, so the two-byte "é" is one column.
  auto result = parse("{\n  \"b\": \"é\", \"a\": 1,\n  \"b\": [true, null, -2, 0.5]\n}");
  ASSERT_TRUE(result.has_value()) << result.error().message();
  const Value& root = *result;
  ASSERT_EQ(root.members.size(), 3u);
  EXPECT_EQ(root.members[0].key, "b");
  EXPECT_EQ(root.members[1].key, "a");
  EXPECT_EQ(root.members[2].key, "b");
  EXPECT_EQ(root.members[0].position, (Position{2, 3}));
  EXPECT_EQ(root.members[0].value.position, (Position{2, 8}));
  EXPECT_EQ(root.members[1].position, (Position{2, 13}));
  EXPECT_EQ(root.members[1].value.position, (Position{2, 18}));
  const Value& list = root.members[2].value;
  EXPECT_EQ(list.position, (Position{3, 8}));
  // `end` is the position of the closing bracket itself. The bracket closing "[true, null, -2,
  // 0.5]" sits at column 28.
  EXPECT_EQ(list.end, (Position{3, 28}));
  ASSERT_EQ(list.elements.size(), 4u);
  EXPECT_EQ(list.elements[2].kind, Kind::Negative);
  EXPECT_EQ(list.elements[2].position, (Position{3, 21}));
  EXPECT_EQ(list.elements[3].kind, Kind::Float);
  EXPECT_EQ(list.elements[3].text, "0.5");
  EXPECT_EQ(root.end, (Position{4, 1}));
  // find() returns the first of repeated keys.
  EXPECT_EQ(root.find("b")->kind, Kind::String);
}

TEST(JsonReader, EachMemberRefusesTheSecondOfARepeatedKey) {
  for (int width : {3, 40}) {  // both the short and the hashed search
    std::string text = "{";
    // This writes keys k0 through k(width-1), each with value 0, and then repeats k1 once at the
    // end.
    for (int i = 0; i < width; ++i) text += "\"k" + std::to_string(i) + "\": 0, ";
    text += "\"k1\": 1}";
    auto value = parse(text);
    ASSERT_TRUE(value.has_value());
    int visited = 0;
    // The callback just counts the members it is handed before the duplicate is found.
    auto walked = each_member(*value, [&](const Member&) -> std::expected<void, Error> {
      ++visited;
      return {};
    });
    ASSERT_FALSE(walked.has_value());
    EXPECT_EQ(walked.error().reason, "duplicate field `k1`");
    // The text ends with the 8 characters `"k1": 1}`, so column text.size() - 7 is the opening
    // quote of the repeated key.
    EXPECT_EQ(walked.error().position.column, text.size() - 7);
    // Every distinct key is visited first, so the duplicate is caught only when the walk reaches
    // it.
    EXPECT_EQ(visited, width);
  }
}

TEST(JsonReader, NestingDeeperThanTheLimitIsRefused) {
  const std::string deep(kMaxDepth + 10, '[');
  auto result = parse(deep);
  ASSERT_FALSE(result.has_value());
  // The error carries the position where nesting first went past the limit, not the end of the
  // text.
  EXPECT_EQ(result.error().message(), "recursion limit exceeded at line 1 column 129");
  // kMaxDepth brackets opened and closed is still accepted.
  const std::string fits = std::string(kMaxDepth, '[') + std::string(kMaxDepth, ']');
  EXPECT_TRUE(parse(fits).has_value());
}

// A value costs far more memory than its text: the count of values is bounded too.
TEST(JsonReader, TextsOfMoreValuesThanTheLimitAreRefused) {
  // The array and kMaxValues - 1 numbers: exactly at the limit.
  std::string text = "[0";
  // The loop runs from i = 2, so the text holds kMaxValues - 1 zeros, and together with the array
  // that is kMaxValues values. With a limit of 4, for example, the text would be "[0,0,0]".
  for (std::size_t i = 2; i < kMaxValues; ++i) text += ",0";
  text += "]";
  auto at_limit = parse(text);
  ASSERT_TRUE(at_limit.has_value()) << at_limit.error().message();
  EXPECT_EQ(at_limit->elements.size(), kMaxValues - 1);
  // One more zero is inserted before the closing bracket, which takes the count one past the
  // limit.
  text.insert(text.size() - 1, ",0");
  auto over = parse(text);
  ASSERT_FALSE(over.has_value());
  // Column text.size() - 1 is the last zero, the value that crossed the limit.
  EXPECT_EQ(over.error().message(), "more than 1048576 values at line 1 column " + std::to_string(text.size() - 1));
}

// A text for one value, and the message a typed reader must give for it.
struct TypedCase {
  const char* label;
  const char* text;
  std::string message;  // empty: accepted
};

// read_u8 takes only integer literals. A fraction, an exponent or "60.0" is refused as a floating
// point value, even when it is whole.
TEST(JsonReader, ByteIntegersAcceptOnly0To255WithoutFraction) {
  const TypedCase cases[] = {
      {"zero", "0", ""},
      {"top", "255", ""},
      {"minus zero", "-0", ""},
      {"too large", "300", "invalid value: integer `300`, expected an integer 0 to 255 at line 1 column 1"},
      {"negative", " -1", "invalid value: integer `-1`, expected an integer 0 to 255 at line 1 column 2"},
      {"fraction", "60.5", "invalid type: floating point `60.5`, expected an integer 0 to 255 at line 1 column 1"},
      {"integral float", "60.0",
       "invalid type: floating point `60.0`, expected an integer 0 to 255 at line 1 column 1"},
      {"exponent", "6e1", "invalid type: floating point `6e1`, expected an integer 0 to 255 at line 1 column 1"},
      {"string", "\"60\"", "invalid type: string \"60\", expected an integer 0 to 255 at line 1 column 1"},
      {"null", "null", "invalid type: null, expected an integer 0 to 255 at line 1 column 1"},
      {"boolean", "true", "invalid type: boolean `true`, expected an integer 0 to 255 at line 1 column 1"},
  };
  // parse must accept every text in this list. Only read_u8 decides between acceptance and
  // refusal.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto value = parse(c.text);
    ASSERT_TRUE(value.has_value());
    auto result = read_u8(*value);
    if (c.message.empty()) {
      EXPECT_TRUE(result.has_value()) << result.error().message();
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().message(), c.message);
    }
  }
}

TEST(JsonReader, NumbersRoundOnceTo32Bits) {
  // 16777217 is not a 32-bit float: it rounds to 16777216.
  EXPECT_EQ(*read_f32(*parse("16777217")), 16777216.0f);
  EXPECT_EQ(*read_f32(*parse("0.1")), 0.1f);
  EXPECT_EQ(*read_f32(*parse("-3")), -3.0f);
  // A decimal just above the midpoint between two floats: one rounding from the text
  // gives the upper float, where a detour through 64 bits would give the lower one.
  EXPECT_EQ(*read_f32(*parse("1.00000005960464477550")), 1.00000011920928955f);
  EXPECT_EQ(*read_f64(*parse("0.1")), 0.1);
  // read_optional_f32 gives an empty optional for null, and refuses values that are neither
  // numbers nor null.
  EXPECT_EQ(read_optional_f32(*parse("null"))->has_value(), false);
  EXPECT_EQ(read_optional_f32(*parse("\"x\"")).error().message(),
            "invalid type: string \"x\", expected a number or null at line 1 column 1");
  // read_index refuses a negative integer with a message of its own.
  EXPECT_EQ(read_index(*parse("-4")).error().message(),
            "invalid value: integer `-4`, expected a non-negative integer at line 1 column 1");
  EXPECT_EQ(*read_index(*parse("40")), 40u);
}

TEST(JsonReader, NumbersBeyondThe32BitRangeAreRefusedAndTinyOnesUnderflow) {
  struct Case {
    const char* text;
    float value;          // when accepted
    std::string message;  // empty: accepted
  };
  const std::string beyond = "invalid value: number `";
  const std::string expected = "`, expected a 32-bit floating-point number at line 1 column ";
  const std::string forty_digits = "1" + std::string(39, '0');
  // The leading space in " 3.4028236e38" moves the reported column to 2.
  const Case cases[] = {
      {"3.4e38", 3.4e38f, ""},
      {"-3.4e38", -3.4e38f, ""},
      {"3.4028235e38", FLT_MAX, ""},
      {"3.40282356e38", FLT_MAX, ""},  // still rounds down to the largest float
      {"1e-40", 1e-40f, ""},           // subnormal
      {"1e-50", 0.0f, ""},
      {"-1e-50", -0.0f, ""},
      {"1e39", 0.0f, beyond + "1e39" + expected + "1"},
      {"-1e39", 0.0f, beyond + "-1e39" + expected + "1"},
      {" 3.4028236e38", 0.0f, beyond + "3.4028236e38" + expected + "2"},
      {"1e308", 0.0f, beyond + "1e308" + expected + "1"},
      {forty_digits.c_str(), 0.0f, beyond + forty_digits + expected + "1"},
  };
  // read_f32 and read_optional_f32 must agree on every case, both in the value accepted and in the
  // message given.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto value = parse(c.text);
    ASSERT_TRUE(value.has_value()) << value.error().message();
    auto result = read_f32(*value);
    auto optional = read_optional_f32(*value);
    if (c.message.empty()) {
      ASSERT_TRUE(result.has_value()) << result.error().message();
      // memcmp compares the stored bits, so -0.0f is told apart from 0.0f, which == would treat as
      // equal.
      EXPECT_EQ(std::memcmp(&*result, &c.value, sizeof(float)), 0) << *result;
      ASSERT_TRUE(optional.has_value());
      EXPECT_EQ(**optional, c.value);
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().message(), c.message);
      ASSERT_FALSE(optional.has_value());
      EXPECT_EQ(optional.error().message(), c.message);
    }
  }
  // 64-bit readers keep the whole 64-bit range.
  EXPECT_EQ(*read_f64(*parse("1e39")), 1e39);
}

// With two accepted names the list is joined with "or". With three or more it becomes "one of" and
// a comma-separated list.
TEST(JsonReader, UnknownVariantListsTheAcceptedNames) {
  auto value = parse("\"loud\"");
  ASSERT_TRUE(value.has_value());
  const std::string_view two[] = {"a", "b"};
  const std::string_view three[] = {"a", "b", "c"};
  EXPECT_EQ(unknown_variant(*value, two).message(), "unknown variant `loud`, expected `a` or `b` at line 1 column 1");
  EXPECT_EQ(unknown_variant(*value, three).message(),
            "unknown variant `loud`, expected one of `a`, `b`, `c` at line 1 column 1");
}

}  // namespace
}  // namespace velmora::studio::json
