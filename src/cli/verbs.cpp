// The list of verbs, from verbs.inc (to add a verb, write its file and add its line
// there).
#include "cli/verb.hpp"

namespace velmora::cli {

#define VELMORA_VERB(id) extern const Verb id##_verb;
#include "cli/verbs.inc"
#undef VELMORA_VERB

namespace {
#define VELMORA_VERB(id) &id##_verb,
constexpr const Verb* kVerbs[] = {
#include "cli/verbs.inc"
};
#undef VELMORA_VERB
}  // namespace

std::span<const Verb* const> verbs() { return kVerbs; }

}  // namespace velmora::cli
