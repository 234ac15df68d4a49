#include "studio/json_reader.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <system_error>
#include <utility>

#include "studio/utf8.hpp"

namespace velmora::studio::json {

namespace {

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0u) == 0x80u; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The end of the number that starts at text[i], by JSON's grammar:
// -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?. It stops where the grammar does, so
// in "00", "1-2" or "1.5.3" the number is "0", "1" and "1.5", and whatever follows is
// the fault.
std::size_t number_end(std::string_view text, std::size_t i) {
  const auto at = [&](std::size_t k) { return k < text.size() ? text[k] : '\0'; };
  const auto digits = [&] {
    while (is_digit(at(i))) ++i;
  };
  if (at(i) == '-') ++i;
  if (at(i) == '0') {
    ++i;
  } else {
    digits();
  }
  if (at(i) == '.' && is_digit(at(i + 1))) {
    ++i;
    digits();
  }
  if (at(i) == 'e' || at(i) == 'E') {
    std::size_t k = i + 1;
    if (at(k) == '+' || at(k) == '-') ++k;
    if (is_digit(at(k))) {
      i = k;
      digits();
    }
  }
  return i;
}

// Builds the value tree from the SAX events. nlohmann reports no positions for
// events, so a cursor walks the same text alongside the parser: each event belongs to
// the next token after the previous one (separators and white space skipped), and the
// parser has already checked that token, so finding its extent is simple.
class Builder final : public nlohmann::json_sax<nlohmann::json> {
 public:
  explicit Builder(std::string_view text) : text_(text) {
    // The parser accepts a leading UTF-8 byte order mark; so does the cursor.
    if (text_.starts_with("\xEF\xBB\xBF")) advance_to(3);
  }

  bool null() override {
    Value v;
    v.kind = Kind::Null;
    take_token(v, 4);
    return add(std::move(v));
  }
  bool boolean(bool val) override {
    Value v;
    v.kind = Kind::Boolean;
    v.boolean = val;
    take_token(v, val ? 4 : 5);
    return add(std::move(v));
  }
  bool number_integer(number_integer_t val) override {
    Value v;
    v.kind = Kind::Negative;
    v.negative_integer = val;
    take_number(v);
    return add(std::move(v));
  }
  bool number_unsigned(number_unsigned_t val) override {
    Value v;
    v.kind = Kind::Unsigned;
    v.unsigned_integer = val;
    take_number(v);
    return add(std::move(v));
  }
  bool number_float(number_float_t val, const string_t&) override {
    Value v;
    v.kind = Kind::Float;
    v.number = val;
    const std::size_t start = take_number(v);
    v.text = std::string(text_.substr(start, offset_ - start));
    return add(std::move(v));
  }
  bool string(string_t& val) override {
    Value v;
    v.kind = Kind::String;
    v.text = std::move(val);
    take_string(v.position, v.end);
    return add(std::move(v));
  }
  bool binary(binary_t&) override { return false; }  // never produced by the text parser

  bool start_object(std::size_t) override { return open(Kind::Object); }
  bool key(string_t& val) override {
    Position end;
    take_string(key_position_, end);
    key_ = std::move(val);
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(Kind::Array); }
  bool end_array() override { return close(); }

  bool parse_error(std::size_t position, const std::string& last_token,
                   const nlohmann::detail::exception& ex) override {
    if (error_) return false;
    if (root_done_) {
      // Something other than white space follows the value.
      std::size_t at = offset_;
      while (at < text_.size() && is_json_space(text_[at])) ++at;
      error_ = error_at(position_at(at), "trailing characters");
      return false;
    }
    if (ex.id == 406) {
      // A number too large for a 64-bit float; it is the token right after the
      // last one read.
      error_ = error_at(position_at(token_start()), "number out of range");
      return false;
    }
    // nlohmann counts the characters it has read, the offending one included.
    std::size_t at = position == 0 ? 0 : position - 1;
    if (at >= text_.size()) {
      const char* what = "a value";
      // The text ran out inside a string when the next token opens one: a closed
      // string would already have been delivered as an event.
      if (const std::size_t next = token_start(); next < text_.size() && text_[next] == '"') {
        what = "a string";
      } else if (!stack_.empty()) {
        what = stack_.back()->kind == Kind::Object ? "an object" : "an array";
      }
      error_ = error_at(position_at(text_.size()), std::string("EOF while parsing ") + what);
      return false;
    }
    // A whole literal that the grammar does not allow here ("unexpected number
    // literal") is shown at its first character; a malformed token, or a bracket or
    // separator out of place, at the character that broke the text.
    if (unexpected_literal(ex.what()) && !last_token.empty() && last_token.size() <= position &&
        text_.substr(position - last_token.size(), last_token.size()) == last_token) {
      at = position - last_token.size();
    }
    error_ = error_at(position_at(at), syntax_reason(ex.what(), last_token));
    return false;
  }

  const std::optional<Error>& error() const { return error_; }
  Value take_root() { return std::move(root_); }

  // The parser takes a NUL byte for the end of the input, so text after one is never
  // looked at; anything but white space after the value is refused here.
  std::optional<Error> trailing() const {
    std::size_t at = offset_;
    while (at < text_.size() && is_json_space(text_[at])) ++at;
    if (at == text_.size()) return std::nullopt;
    return error_at(position_at(at), "trailing characters");
  }

 private:
  static bool unexpected_literal(std::string_view what) {
    for (std::string_view kind : {"string", "number", "true", "false", "null"}) {
      if (what.find(" - unexpected " + std::string(kind) + " literal") != std::string_view::npos) return true;
    }
    return false;
  }

  // nlohmann's text without its own prefix (which carries a position counted in
  // bytes) and without the echo of the last token.
  static std::string syntax_reason(std::string what, const std::string& last_token) {
    const std::size_t column = what.find("column ");
    if (column != std::string::npos) {
      const std::size_t colon = what.find(": ", column);
      if (colon != std::string::npos) what.erase(0, colon + 2);
    }
    const std::string echo = "; last read: '" + last_token + "'";
    if (const std::size_t at = what.find(echo); at != std::string::npos) what.erase(at, echo.size());
    return what;
  }

  // Moves the cursor forward to `target`, keeping its line and column.
  void advance_to(std::size_t target) {
    target = std::min(target, text_.size());
    while (offset_ < target) {
      const char c = text_[offset_];
      if (c == '\n') {
        ++cursor_.line;
        cursor_.column = 1;
      } else if (!is_continuation(c)) {
        ++cursor_.column;
      }
      ++offset_;
    }
  }
  // The position of the character at `target` (at or after the cursor); does not
  // move the cursor.
  Position position_at(std::size_t target) const {
    Position p = cursor_;
    for (std::size_t i = offset_; i < target && i < text_.size(); ++i) {
      const char c = text_[i];
      if (c == '\n') {
        ++p.line;
        p.column = 1;
      } else if (!is_continuation(c)) {
        ++p.column;
      }
    }
    return p;
  }
  // Skips white space and the separators ',' and ':' that produce no event.
  std::size_t token_start() const {
    std::size_t at = offset_;
    while (at < text_.size() && (is_json_space(text_[at]) || text_[at] == ',' || text_[at] == ':')) ++at;
    return at;
  }
  // Consumes a token of `length` characters and records its first and last position.
  std::size_t take_span(std::size_t length, Position& first, Position& last) {
    const std::size_t start = token_start();
    advance_to(start);
    first = cursor_;
    advance_to(start + (length == 0 ? 0 : length - 1));
    last = cursor_;
    advance_to(start + length);
    return start;
  }
  std::size_t take_token(Value& v, std::size_t length) { return take_span(length, v.position, v.end); }
  std::size_t take_number(Value& v) {
    const std::size_t start = token_start();
    return take_span(number_end(text_, start) - start, v.position, v.end);
  }
  void take_string(Position& first, Position& last) {
    const std::size_t start = token_start();
    std::size_t stop = start + 1;
    while (stop < text_.size()) {
      if (text_[stop] == '\\') {
        stop += 2;
      } else if (text_[stop] == '"') {
        ++stop;
        break;
      } else {
        ++stop;
      }
    }
    take_span(std::min(stop, text_.size()) - start, first, last);
  }

  bool open(Kind kind) {
    Value v;
    v.kind = kind;
    take_token(v, 1);
    if (stack_.size() >= kMaxDepth) {
      error_ = error_at(v.position, "recursion limit exceeded");
      return false;
    }
    return add(std::move(v));
  }
  bool close() {
    Value* top = stack_.back();
    Position first;
    take_span(1, first, top->end);
    stack_.pop_back();
    if (stack_.empty()) root_done_ = true;
    return true;
  }
  // Places a finished scalar or a freshly opened container into its parent. Only the
  // innermost open container ever grows, so the pointers on the stack stay valid.
  bool add(Value&& v) {
    if (++values_ > kMaxValues) {
      error_ = error_at(v.position, "more than " + std::to_string(kMaxValues) + " values");
      return false;
    }
    const bool container = v.kind == Kind::Object || v.kind == Kind::Array;
    Value* placed = nullptr;
    if (stack_.empty()) {
      root_ = std::move(v);
      placed = &root_;
      if (!container) root_done_ = true;
    } else if (Value* parent = stack_.back(); parent->kind == Kind::Object) {
      parent->members.push_back(Member{std::move(key_), key_position_, std::move(v)});
      placed = &parent->members.back().value;
    } else {
      parent->elements.push_back(std::move(v));
      placed = &parent->elements.back();
    }
    if (container) stack_.push_back(placed);
    return true;
  }

  std::string_view text_;
  std::size_t offset_ = 0;
  Position cursor_;  // position of text_[offset_]
  Value root_;
  bool root_done_ = false;
  std::vector<Value*> stack_;
  std::size_t values_ = 0;
  std::string key_;
  Position key_position_;
  std::optional<Error> error_;
};

}  // namespace

std::string Error::message() const {
  return reason + " at line " + std::to_string(position.line) + " column " + std::to_string(position.column);
}

const Value* Value::find(std::string_view key) const {
  for (const Member& m : members) {
    if (m.key == key) return &m.value;
  }
  return nullptr;
}

namespace {

// The position of the first byte that starts no well-formed UTF-8 sequence, if any.
std::optional<Position> first_invalid_utf8(std::string_view text) {
  Position at;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = utf8_sequence_length(text, i);
    if (length == 0) return at;
    if (text[i] == '\n') {
      ++at.line;
      at.column = 1;
    } else {
      ++at.column;
    }
    i += length;
  }
  return std::nullopt;
}

}  // namespace

std::expected<Value, Error> parse(std::string_view text) {
  if (const auto invalid = first_invalid_utf8(text)) return std::unexpected(error_at(*invalid, "invalid UTF-8"));
  Builder builder(text);
  const char* first = text.data();
  const char* last = first + text.size();
  const bool ok = nlohmann::json::sax_parse(first, last, &builder, nlohmann::json::input_format_t::json,
                                            /*strict=*/true, /*ignore_comments=*/false);
  if (builder.error()) return std::unexpected(*builder.error());
  if (!ok) return std::unexpected(Error{"syntax error", Position{}});
  if (auto trailing = builder.trailing()) return std::unexpected(*trailing);
  return builder.take_root();
}

Error error_at(Position position, std::string reason) { return Error{std::move(reason), position}; }

std::string describe(const Value& value) {
  switch (value.kind) {
    case Kind::Null:
      return "null";
    case Kind::Boolean:
      return value.boolean ? "boolean `true`" : "boolean `false`";
    case Kind::Unsigned:
      return "integer `" + std::to_string(value.unsigned_integer) + "`";
    case Kind::Negative:
      return "integer `" + std::to_string(value.negative_integer) + "`";
    case Kind::Float:
      return "floating point `" + value.text + "`";
    case Kind::String:
      return "string \"" + value.text + "\"";
    case Kind::Array:
      return "array";
    case Kind::Object:
      return "object";
  }
  return "value";
}

Error invalid_type(const Value& value, std::string_view expected) {
  return error_at(value.position, "invalid type: " + describe(value) + ", expected " + std::string(expected));
}

Error missing_field(const Value& object, std::string_view name) {
  return error_at(object.end, "missing field `" + std::string(name) + "`");
}

Error unknown_variant(const Value& value, std::span<const std::string_view> accepted) {
  std::string reason = "unknown variant `" + value.text + "`, ";
  if (accepted.empty()) {
    reason += "there are no variants";
  } else if (accepted.size() == 1) {
    reason += "expected `" + std::string(accepted[0]) + "`";
  } else if (accepted.size() == 2) {
    reason += "expected `" + std::string(accepted[0]) + "` or `" + std::string(accepted[1]) + "`";
  } else {
    reason += "expected one of ";
    for (std::size_t i = 0; i < accepted.size(); ++i) {
      if (i > 0) reason += ", ";
      reason += "`" + std::string(accepted[i]) + "`";
    }
  }
  return error_at(value.position, std::move(reason));
}

Error invalid_length(const Value& array, std::string_view expected) {
  return error_at(array.position,
                  "invalid length " + std::to_string(array.elements.size()) + ", expected " + std::string(expected));
}

namespace {

// The value of an integer of either sign as a signed 128-bit-free pair: returns false
// for a Float and for anything that is not a number.
bool integer_value(const Value& value, bool& negative, std::uint64_t& magnitude) {
  if (value.kind == Kind::Unsigned) {
    negative = false;
    magnitude = value.unsigned_integer;
    return true;
  }
  if (value.kind == Kind::Negative) {
    negative = value.negative_integer < 0;
    magnitude = negative ? 0 : static_cast<std::uint64_t>(value.negative_integer);
    return true;
  }
  return false;
}

std::expected<std::uint64_t, Error> read_unsigned(const Value& value, std::uint64_t maximum,
                                                  std::string_view expected) {
  bool negative = false;
  std::uint64_t magnitude = 0;
  if (!integer_value(value, negative, magnitude)) return std::unexpected(invalid_type(value, expected));
  if (negative || magnitude > maximum) {
    return std::unexpected(
        error_at(value.position, "invalid value: " + describe(value) + ", expected " + std::string(expected)));
  }
  return magnitude;
}

}  // namespace

std::expected<std::uint8_t, Error> read_u8(const Value& value) {
  auto v = read_unsigned(value, 255, kExpectU8);
  if (!v) return std::unexpected(v.error());
  return static_cast<std::uint8_t>(*v);
}

std::expected<std::size_t, Error> read_index(const Value& value) {
  auto v = read_unsigned(value, std::numeric_limits<std::size_t>::max(), "a non-negative integer");
  if (!v) return std::unexpected(v.error());
  return static_cast<std::size_t>(*v);
}

std::expected<float, Error> read_f32(const Value& value) {
  switch (value.kind) {
    case Kind::Unsigned:
      return static_cast<float>(value.unsigned_integer);
    case Kind::Negative:
      return static_cast<float>(value.negative_integer);
    case Kind::Float: {
      // Rounded once, from the decimal text, to the nearest 32-bit float. Below the
      // 32-bit range the 64-bit value is narrowed (to a subnormal or zero). Above it
      // there is no 32-bit value: narrowing would give infinity, which the writer can
      // only write as null, so a file read and saved again could not be read back.
      // Such a number is refused.
      float out = 0.0f;
      const char* first = value.text.data();
      const char* last = first + value.text.size();
      const auto [ptr, ec] = std::from_chars(first, last, out);
      if (ec != std::errc() || ptr != last) out = static_cast<float>(value.number);
      if (!std::isfinite(out)) {
        return std::unexpected(error_at(
            value.position, "invalid value: number `" + value.text + "`, expected " + std::string(kExpectF32)));
      }
      return out;
    }
    default:
      return std::unexpected(invalid_type(value, "a number"));
  }
}

std::expected<std::optional<float>, Error> read_optional_f32(const Value& value) {
  if (value.is_null()) return std::optional<float>{};
  if (!value.is_number()) return std::unexpected(invalid_type(value, "a number or null"));
  auto v = read_f32(value);
  if (!v) return std::unexpected(v.error());
  return std::optional<float>{*v};
}

std::expected<double, Error> read_f64(const Value& value) {
  switch (value.kind) {
    case Kind::Unsigned:
      return static_cast<double>(value.unsigned_integer);
    case Kind::Negative:
      return static_cast<double>(value.negative_integer);
    case Kind::Float:
      return value.number;
    default:
      return std::unexpected(invalid_type(value, "a number"));
  }
}

std::expected<bool, Error> read_bool(const Value& value) {
  if (value.kind != Kind::Boolean) return std::unexpected(invalid_type(value, "a boolean"));
  return value.boolean;
}

std::expected<std::string, Error> read_string(const Value& value) {
  if (value.kind != Kind::String) return std::unexpected(invalid_type(value, "a string"));
  return value.text;
}

std::expected<std::optional<std::string>, Error> read_optional_string(const Value& value) {
  if (value.is_null()) return std::optional<std::string>{};
  if (value.kind != Kind::String) return std::unexpected(invalid_type(value, "a string or null"));
  return std::optional<std::string>{value.text};
}

std::expected<void, Error> expect_object(const Value& value, std::string_view expected) {
  if (value.kind != Kind::Object) return std::unexpected(invalid_type(value, expected));
  return {};
}

std::expected<void, Error> expect_array(const Value& value, std::string_view expected) {
  if (value.kind != Kind::Array) return std::unexpected(invalid_type(value, expected));
  return {};
}

}  // namespace velmora::studio::json
