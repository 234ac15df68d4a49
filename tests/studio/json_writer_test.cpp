// The JSON writer: number forms, string escapes and the two layouts.
#include "studio/json_writer.hpp"

#include <gtest/gtest.h>

#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>

namespace velmora::studio::json {
namespace {

// Each case pairs a float with its expected text. Whole values keep a trailing ".0", and very
// small or large magnitudes take an exponent with no plus sign and no padding. In these cases the
// shorter spelling wins, with ties kept in fixed form: 1e6 becomes "1e6", but 123456.0 stays fixed
// because "1.23456e5" is longer, and 0.05 stays fixed against the equally long "5e-2". NaN and
// both infinities become null, since JSON has no literal for them.
TEST(JsonWriter, FloatsTakeTheirShortestRoundTripForm) {
  struct Case {
    float value;
    const char* text;
  };
  const Case cases[] = {
      {0.1f, "0.1"},
      {1.0f, "1.0"},
      {12.0f, "12.0"},
      {0.25f, "0.25"},
      {-0.0f, "-0.0"},
      {1e-7f, "1e-7"},
      {1e20f, "1e20"},
      {1e6f, "1e6"},
      {123456.0f, "123456.0"},
      {0.05f, "0.05"},
      {-100.0f, "-100.0"},
      {FLT_MAX, "3.4028235e38"},
      {FLT_TRUE_MIN, "1e-45"},
      {std::numeric_limits<float>::quiet_NaN(), "null"},
      {std::numeric_limits<float>::infinity(), "null"},
      {-std::numeric_limits<float>::infinity(), "null"},
  };
  for (const auto& c : cases) {
    // The trace tags any failure with the expected text, so a failed iteration names its case.
    SCOPED_TRACE(c.text);
    EXPECT_EQ(format_f32(c.value), c.text);
  }
}

TEST(JsonWriter, DoublesKeepTheirOwnWidth) {
  EXPECT_EQ(format_f64(0.1), "0.1");
  // Widening 0.05f to double does not give 0.05, so the shortest form of the double itself is the
  // full expansion, not the float's "0.05".
  EXPECT_EQ(format_f64(static_cast<double>(0.05f)), "0.05000000074505806");
  EXPECT_EQ(format_f64(1e14), "1e14");
  EXPECT_EQ(format_f64(2.0), "2.0");
  EXPECT_EQ(format_f64(1e-6), "1e-6");
  EXPECT_EQ(format_f64(std::numeric_limits<double>::quiet_NaN()), "null");
}

TEST(JsonWriter, EveryFloatTextReadsBackToTheSameFloat) {
  // A fixed seed makes every run draw the same 20000 bit patterns, so a failure can be repeated.
  std::mt19937 random(7);
  for (int i = 0; i < 20000; ++i) {
    const auto bits = static_cast<std::uint32_t>(random());
    float value;
    // Copying raw bits, rather than drawing values, covers both signs, subnormals and every
    // exponent.
    std::memcpy(&value, &bits, sizeof value);
    // Non-finite values are skipped because they are written as null, which cannot be read back as
    // a float.
    if (!std::isfinite(value)) continue;
    const std::string text = format_f32(value);
    float back = 0.0f;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), back);
    ASSERT_EQ(ec, std::errc()) << text;
    ASSERT_EQ(ptr, text.data() + text.size()) << text;
    // The comparison is bitwise, not ==, so -0.0 written as "0.0" would fail here.
    ASSERT_EQ(std::memcmp(&back, &value, sizeof value), 0) << text;
  }
}

TEST(JsonWriter, StringsAreEscapedAndMadeValidUtf8) {
  std::string out;
  append_string_literal(out, "a\"b\\c\n\t\x01 é \xFF z");
  EXPECT_EQ(out, "\"a\\\"b\\\\c\\n\\t\\u0001 é \xEF\xBF\xBD z\"");
}

// The shared sample covers an empty array, an empty object, an object nested in an array, a string
// needing an escape, and mixed scalars. Each call returns the writer, so calls chain.
void write_sample(Writer& w) {
  w.begin_object();
  w.key("a").begin_array().end_array();
  w.key("b").begin_array().unsigned_integer(1).begin_object().member_null("c").end_object().end_array();
  w.key("d").begin_object().end_object();
  w.key("e").string("x\"y");
  w.key("f").begin_array().f32(0.5f).boolean(false).integer(-3).end_array();
  w.end_object();
}

TEST(JsonWriter, PrettyLayoutIndentsByTwoSpacesWithoutFinalNewline) {
  Writer w(Layout::Pretty);
  write_sample(w);
  // Empty containers stay on one line as [] and {}, each key's colon is followed by one space, and
  // each nesting level adds two spaces.
  EXPECT_EQ(w.text(),
            "{\n"
            "  \"a\": [],\n"
            "  \"b\": [\n"
            "    1,\n"
            "    {\n"
            "      \"c\": null\n"
            "    }\n"
            "  ],\n"
            "  \"d\": {},\n"
            "  \"e\": \"x\\\"y\",\n"
            "  \"f\": [\n"
            "    0.5,\n"
            "    false,\n"
            "    -3\n"
            "  ]\n"
            "}");
}

TEST(JsonWriter, CompactLayoutHasNoSpaces) {
  Writer w(Layout::Compact);
  write_sample(w);
  // The same sample as the pretty test, with every newline, indent and space after a colon
  // removed.
  EXPECT_EQ(w.text(), "{\"a\":[],\"b\":[1,{\"c\":null}],\"d\":{},\"e\":\"x\\\"y\",\"f\":[0.5,false,-3]}");
}

}  // namespace
}  // namespace velmora::studio::json
