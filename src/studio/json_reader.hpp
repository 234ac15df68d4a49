#pragma once
// A JSON reader that keeps what the studio's file and interface readers need to
// report faults precisely: every object member in its original order, repeated keys
// (so that they can be refused rather than silently overwritten), and the line and
// column of every value and key.
//
// The text is tokenised by nlohmann-json's SAX parser; a small handler builds the tree
// below from its events. Positions are 1-based; a column counts characters (UTF-8
// code points) from the start of its line. Every reader error reads
// "<reason> at line L column C", and points at:
//   - the first character of the offending value or key (wrong type, out-of-range
//     integer, wrong length, unknown name, repeated key);
//   - the closing brace of an object that lacks a required member;
//   - the offending character of a syntax error, or one past the end of the text when
//     the text ends too early.
//
// The typed readers below never clamp: they only check the JSON type and the range
// that the target type can hold (0 to 255 for bytes; a number beyond the largest
// 32-bit float is refused where a 32-bit float is wanted).
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace velmora::studio::json {

struct Position {
  std::size_t line = 1;
  std::size_t column = 1;
  bool operator==(const Position&) const = default;
};

struct Error {
  std::string reason;
  Position position;

  // "<reason> at line L column C".
  std::string message() const;
  bool operator==(const Error&) const = default;
};

enum class Kind : std::uint8_t { Null, Boolean, Unsigned, Negative, Float, String, Array, Object };

struct Member;

// One parsed JSON value. Integers without fraction or exponent are `Unsigned` (0 and
// above) or `Negative`; every other number is `Float`, whose literal text is kept so
// that it can be re-read at 32 bits without double rounding.
struct Value {
  Kind kind = Kind::Null;
  Position position;  // first character of the value
  Position end;       // last character (the closing bracket of an array or object)
  bool boolean = false;
  std::uint64_t unsigned_integer = 0;
  std::int64_t negative_integer = 0;
  double number = 0.0;
  std::string text;  // contents of a string; literal of a Float
  std::vector<Value> elements;
  std::vector<Member> members;

  bool is_null() const { return kind == Kind::Null; }
  bool is_number() const { return kind == Kind::Unsigned || kind == Kind::Negative || kind == Kind::Float; }
  // The first member called `key`, if any.
  const Value* find(std::string_view key) const;
};

struct Member {
  std::string key;
  Position position;  // the key's opening quote
  Value value;
};

// Parses one JSON value; after it only spaces, tabs, carriage returns and line feeds
// may follow. Nesting deeper than kMaxDepth arrays and objects is refused, and so is a
// text of more than kMaxValues values (each value is held as a tree node of about 160
// bytes: a text of one-digit numbers would otherwise take 80 times its size). The text
// must be UTF-8: the first byte that is not ("invalid UTF-8 at line L column C") is
// refused before anything else is looked at.
inline constexpr std::size_t kMaxDepth = 128;
inline constexpr std::size_t kMaxValues = std::size_t{1} << 20;
std::expected<Value, Error> parse(std::string_view text);

// --- Building errors -------------------------------------------------------------

Error error_at(Position position, std::string reason);
// "invalid type: <what the value is>, expected <expected>" at the value.
Error invalid_type(const Value& value, std::string_view expected);
// "missing field `<name>`" at the object's closing brace.
Error missing_field(const Value& object, std::string_view name);
// "unknown variant `<text>`, expected ..." listing the accepted names, at the value.
Error unknown_variant(const Value& value, std::span<const std::string_view> accepted);
// "invalid length N, expected <expected>" at the array.
Error invalid_length(const Value& array, std::string_view expected);
// How a value is described in type errors: "null", "boolean `true`",
// "integer `300`", "floating point `60.5`", "string \"x\"", "array", "object".
std::string describe(const Value& value);

// --- Typed readers ---------------------------------------------------------------

inline constexpr std::string_view kExpectU8 = "an integer 0 to 255";
inline constexpr std::string_view kExpectF32 = "a 32-bit floating-point number";

std::expected<std::uint8_t, Error> read_u8(const Value& value);
// A non-negative integer that fits in a machine word.
std::expected<std::size_t, Error> read_index(const Value& value);
// Any number, rounded to the nearest 32-bit float. A number too large for a 32-bit
// float is refused ("invalid value: number `1e39`, expected a 32-bit floating-point
// number"); one too small for it becomes zero or a subnormal.
std::expected<float, Error> read_f32(const Value& value);
// Any number or null (null gives nothing).
std::expected<std::optional<float>, Error> read_optional_f32(const Value& value);
// Any number, as a 64-bit float.
std::expected<double, Error> read_f64(const Value& value);
std::expected<bool, Error> read_bool(const Value& value);
std::expected<std::string, Error> read_string(const Value& value);
std::expected<std::optional<std::string>, Error> read_optional_string(const Value& value);
std::expected<void, Error> expect_object(const Value& value, std::string_view expected = "an object");
std::expected<void, Error> expect_array(const Value& value, std::string_view expected = "an array");

// Walks the members of an object in their order and calls `visit(member)` for each,
// refusing a key that repeats an earlier one ("duplicate field `name`") before the
// repeated member is visited. Stops at the first error.
template <typename Visit>
std::expected<void, Error> each_member(const Value& object, Visit&& visit) {
  constexpr std::size_t kLinearLimit = 16;
  std::unordered_set<std::string_view> seen;
  const auto& members = object.members;
  for (std::size_t i = 0; i < members.size(); ++i) {
    const Member& member = members[i];
    bool repeated = false;
    if (members.size() <= kLinearLimit) {
      for (std::size_t j = 0; j < i && !repeated; ++j) repeated = members[j].key == member.key;
    } else {
      repeated = !seen.insert(member.key).second;
    }
    if (repeated) return std::unexpected(error_at(member.position, "duplicate field `" + member.key + "`"));
    if (auto visited = visit(member); !visited) return visited;
  }
  return {};
}

// Calls `read(element)` for each element of an array, in order; `read` returns
// std::expected<T, Error>. Refuses a value that is not an array.
template <typename T, typename Read>
std::expected<std::vector<T>, Error> read_array(const Value& value, std::string_view expected, Read&& read) {
  if (auto ok = expect_array(value, expected); !ok) return std::unexpected(ok.error());
  std::vector<T> out;
  out.reserve(value.elements.size());
  for (const Value& element : value.elements) {
    auto item = read(element);
    if (!item) return std::unexpected(item.error());
    out.push_back(std::move(*item));
  }
  return out;
}

// Stores a successful result into `out` (an optional or a plain field).
template <typename Out, typename T>
std::expected<void, Error> assign(Out& out, std::expected<T, Error>&& result) {
  if (!result) return std::unexpected(std::move(result.error()));
  out = std::move(*result);
  return {};
}

}  // namespace velmora::studio::json
