/*
 * Turns floats into their shortest round-trip text with tidied exponents, escapes strings, and
 * lays out the Writer's output. Every value and key passes through before_value or before_item,
 * which write the comma and, in Pretty layout, the newline and indentation. Both work from a stack
 * of frames that count the items in each open array or object. key sets after_key_ so that the
 * value after it adds no second separator. close pops a frame and puts the bracket on its own line
 * only if the container had items, so empty ones stay "[]" and "{}".
 */
#include "studio/json_writer.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "studio/utf8.hpp"

namespace velmora::studio::json {

namespace {

// std::to_chars gives "1e-07" and "1e+20"; JSON readers and people prefer "1e-7" and
// "1e20". A result without fraction or exponent gets ".0" so that it reads as a float.
std::string tidy_number(const char* first, const char* last) {
  std::string text(first, last);
  const std::size_t e = text.find('e');
  if (e == std::string::npos) {
    // Integral results such as "12" become "12.0" so that they read back as floats.
    if (text.find('.') == std::string::npos) text += ".0";
    return text;
  }
  std::string mantissa = text.substr(0, e);
  std::string exponent = text.substr(e + 1);
  bool negative = false;
  // "1e+20" splits into mantissa "1" and exponent "+20"; the sign is noted and removed, giving
  // "1e20".
  if (!exponent.empty() && (exponent[0] == '+' || exponent[0] == '-')) {
    negative = exponent[0] == '-';
    exponent.erase(0, 1);
  }
  // Leading zeros of the exponent are dropped ("07" becomes "7", so "1e-07" ends as "1e-7"); an
  // exponent of all zeros becomes "0".
  const std::size_t digits = exponent.find_first_not_of('0');
  exponent = digits == std::string::npos ? "0" : exponent.substr(digits);
  return mantissa + "e" + (negative ? "-" : "") + exponent;
}

template <typename T>
std::string format_float(T value) {
  // JSON has no literal for NaN or infinity, so these are written as null.
  if (!std::isfinite(value)) return "null";
  char buffer[64];
  // With no format argument, to_chars writes the shortest text that reads back to the same value
  // at the argument's own width. A float overload therefore gives "0.1" rather than the longer
  // double expansion.
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return tidy_number(buffer, result.ptr);
}

}  // namespace

std::string format_f32(float value) { return format_float(value); }
std::string format_f64(double value) { return format_float(value); }

void append_string_literal(std::string& out, std::string_view text) {
  out += '"';
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x80) {
      // A byte of 0x80 or above must begin a valid UTF-8 sequence. A length of 0 means it does
      // not, and that single byte becomes U+FFFD. The next byte is then checked afresh, so one bad
      // byte does not swallow the characters after it.
      const std::size_t length = utf8_sequence_length(text, i);
      if (length == 0) {
        out += "\xEF\xBF\xBD";
        ++i;
      } else {
        out.append(text.substr(i, length));
        i += length;
      }
      continue;
    }
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (u < 0x20) {
          char escape[8];
          std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(u));
          out += escape;
        } else {
          out += c;
        }
    }
    ++i;
  }
  out += '"';
}

void Writer::newline_and_indent(std::size_t depth) {
  out_ += '\n';
  out_.append(2 * depth, ' ');
}

void Writer::before_item() {
  // A value at the top level has no frame, so it gets no separator and no indentation.
  if (stack_.empty()) return;
  Frame& frame = stack_.back();
  if (frame.count > 0) out_ += ',';
  // The indentation depth is the number of open frames, so a member of the outermost object is
  // indented two spaces.
  if (layout_ == Layout::Pretty) newline_and_indent(stack_.size());
  ++frame.count;
}

void Writer::before_value() {
  // After a key, the separator and indentation are already written, so the value only clears the
  // flag.
  if (after_key_) {
    after_key_ = false;
    return;
  }
  before_item();
}

Writer& Writer::key(std::string_view name) {
  before_item();
  append_string_literal(out_, name);
  out_ += layout_ == Layout::Pretty ? ": " : ":";
  after_key_ = true;
  return *this;
}

Writer& Writer::open(bool object) {
  before_value();
  out_ += object ? '{' : '[';
  stack_.push_back(Frame{object, 0});
  return *this;
}

Writer& Writer::close(char bracket) {
  // had_items must be read before the pop. The indentation after the pop uses the parent's depth,
  // so the bracket lines up with its opening line.
  const bool had_items = !stack_.empty() && stack_.back().count > 0;
  if (!stack_.empty()) stack_.pop_back();
  if (had_items && layout_ == Layout::Pretty) newline_and_indent(stack_.size());
  out_ += bracket;
  return *this;
}

Writer& Writer::begin_object() { return open(true); }
Writer& Writer::end_object() { return close('}'); }
Writer& Writer::begin_array() { return open(false); }
Writer& Writer::end_array() { return close(']'); }

Writer& Writer::null() {
  before_value();
  out_ += "null";
  return *this;
}

Writer& Writer::boolean(bool value) {
  before_value();
  out_ += value ? "true" : "false";
  return *this;
}

Writer& Writer::integer(std::int64_t value) {
  before_value();
  out_ += std::to_string(value);
  return *this;
}

Writer& Writer::unsigned_integer(std::uint64_t value) {
  before_value();
  out_ += std::to_string(value);
  return *this;
}

Writer& Writer::f32(float value) {
  before_value();
  out_ += format_f32(value);
  return *this;
}

Writer& Writer::f64(double value) {
  before_value();
  out_ += format_f64(value);
  return *this;
}

Writer& Writer::optional_f32(const std::optional<float>& value) {
  return value ? f32(*value) : null();
}

Writer& Writer::string(std::string_view value) {
  before_value();
  append_string_literal(out_, value);
  return *this;
}

Writer& Writer::optional_string(const std::optional<std::string>& value) {
  return value ? string(*value) : null();
}

Writer& Writer::raw(std::string_view json_text) {
  before_value();
  out_.append(json_text);
  return *this;
}

}  // namespace velmora::studio::json
