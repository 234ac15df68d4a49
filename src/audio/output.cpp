/*
 * Maps each SampleFormat to its enumerator name for messages.
 */
#include "audio/output.hpp"

namespace velmora::audio::output {

std::string_view debug_name(SampleFormat format) noexcept {
  switch (format) {
    case SampleFormat::I8:
      return "I8";
    case SampleFormat::I16:
      return "I16";
    case SampleFormat::I24:
      return "I24";
    case SampleFormat::I32:
      return "I32";
    case SampleFormat::U8:
      return "U8";
    case SampleFormat::U16:
      return "U16";
    case SampleFormat::U24:
      return "U24";
    case SampleFormat::U32:
      return "U32";
    case SampleFormat::F32:
      return "F32";
    case SampleFormat::F64:
      return "F64";
  }
  // Reached only by a value outside the listed enumerators, for example one cast from an unlisted
  // integer.
  return "unknown";
}

}  // namespace velmora::audio::output
