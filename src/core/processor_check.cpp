// The processor check of a portable build.
//
// A portable build is compiled for x86-64-v3 (AVX2, FMA, BMI2 and their kin) and would
// die of an illegal instruction somewhere deep in the first block of sound on an older
// processor. This file alone is compiled for plain x86-64, and its check runs as the
// program is loaded, before any static constructor of the other files: on a processor
// without the instruction set it prints what is missing and how to build for that
// machine, and ends the program with status 1. Every program that links velmora_core
// carries it (the build asks the linker for `velmora_processor_check`).
#include <cstdio>
#include <cstdlib>

extern "C" {

// Referenced by the link so that the check is never left out of a program.
extern const int velmora_processor_check;
const int velmora_processor_check = 1;

}  // extern "C"

#if defined(VELMORA_REQUIRED_LEVEL) && (defined(__x86_64__) || defined(__i386__))

namespace {

// Priority 101 runs ahead of every constructor without a priority.
__attribute__((constructor(101))) void refuse_an_unfit_processor() {
  __builtin_cpu_init();
  if (__builtin_cpu_supports(VELMORA_REQUIRED_LEVEL)) return;
  std::fputs("velmora: this program was built for " VELMORA_REQUIRED_LEVEL
             " processors (AVX2 and FMA), and this processor lacks them;\n"
             "velmora: build it from source on this machine without -DVELMORA_PORTABLE=ON\n",
             stderr);
  std::_Exit(1);
}

}  // namespace

#endif
