#pragma once
// A streaming JSON writer with the studio's two layouts:
//   - Pretty (instrument files): every member of an object and every element of a
//     non-empty array on its own line, indented by two spaces per level; a key is
//     followed by ": "; empty arrays and objects are written "[]" and "{}"; no newline
//     after the last closing bracket.
//   - Compact (interface bodies and events): no spaces and no newlines.
// Numbers: 32-bit and 64-bit floats in the shortest decimal form that reads back to
// the same value at their own width, with ".0" on integral values ("12.0") and
// `null` for values that are not finite; integers without fraction.
// Member order is the caller's: the writer emits exactly what it is told, in order.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::studio::json {

enum class Layout : std::uint8_t { Pretty, Compact };

// The shortest decimal text of a float ("0.1", "1.0", "1e-7", "3.4028235e38"), or
// "null" when it is not finite.
std::string format_f32(float value);
std::string format_f64(double value);

// Appends `text` as a JSON string literal: quotes, backslashes and control characters
// escaped; bytes that are not valid UTF-8 replaced by U+FFFD.
void append_string_literal(std::string& out, std::string_view text);

class Writer {
 public:
  explicit Writer(Layout layout) : layout_(layout) {}

  Writer& begin_object();
  Writer& end_object();
  Writer& begin_array();
  Writer& end_array();
  // The key of the next member; the value follows with one of the calls below.
  Writer& key(std::string_view name);

  Writer& null();
  Writer& boolean(bool value);
  Writer& integer(std::int64_t value);
  Writer& unsigned_integer(std::uint64_t value);
  Writer& f32(float value);
  Writer& f64(double value);
  Writer& optional_f32(const std::optional<float>& value);
  Writer& string(std::string_view value);
  Writer& optional_string(const std::optional<std::string>& value);
  // A value already written as JSON text by someone else (compact callers only).
  Writer& raw(std::string_view json_text);

  // Shorthands for a member: key then value.
  Writer& member_null(std::string_view name) { return key(name).null(); }
  Writer& member_u8(std::string_view name, std::uint8_t value) { return key(name).unsigned_integer(value); }
  Writer& member_f32(std::string_view name, float value) { return key(name).f32(value); }
  Writer& member_optional_f32(std::string_view name, const std::optional<float>& value) {
    return key(name).optional_f32(value);
  }

  const std::string& text() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  struct Frame {
    bool object;
    std::size_t count;
  };
  // Separator and indentation in front of a value or a key.
  void before_item();
  void before_value();
  void newline_and_indent(std::size_t depth);
  Writer& open(bool object);
  Writer& close(char bracket);

  Layout layout_;
  std::string out_;
  std::vector<Frame> stack_;
  bool after_key_ = false;
};

}  // namespace velmora::studio::json
