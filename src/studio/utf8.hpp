#pragma once
// UTF-8 checks shared by the file reader (which refuses text that is not UTF-8) and by
// everything that shows paths or writes JSON strings (which replace bad bytes).
#include <cstddef>
#include <string>
#include <string_view>

namespace velmora::studio {

// Length (1 to 4) of the well-formed UTF-8 sequence that starts at text[i], or 0 when
// none does (stray continuation bytes, overlong forms, surrogates, values above
// U+10FFFF, truncated sequences).
std::size_t utf8_sequence_length(std::string_view text, std::size_t i);
bool is_valid_utf8(std::string_view text);
// The text with every byte that starts no well-formed sequence replaced by U+FFFD.
std::string to_valid_utf8(std::string_view text);

}  // namespace velmora::studio
