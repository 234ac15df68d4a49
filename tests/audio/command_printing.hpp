#pragma once
// Lets GoogleTest name a command in a failure message instead of dumping its bytes.
#include <ostream>

#include "audio/commands.hpp"

namespace velmora::audio {

inline void PrintTo(const Command& command, std::ostream* os) { *os << command.name(); }

}  // namespace velmora::audio
