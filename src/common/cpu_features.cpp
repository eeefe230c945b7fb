/*
 * Tells at run time which kernels may be used, by the compiler's CPU checks on x86; other
 * processors get the scalar code only.
 */
#include "common/cpu_features.h"

namespace kavrel {

bool cpu_supports(InstructionSet set) {
#if defined(__x86_64__) || defined(__i386__)
  // __builtin_cpu_supports checks the CPU and that the operating system
  // saves the wider registers.
  __builtin_cpu_init();
  switch (set) {
    case InstructionSet::kScalar:
      return true;
    case InstructionSet::kSse2:
      return __builtin_cpu_supports("sse2");
    case InstructionSet::kAvx2:
      return __builtin_cpu_supports("avx2");
    case InstructionSet::kAvx512:
      // The AVX-512 extensions are reported separately and a CPU may have F without the others, so
      // one missing extension rules out the whole set.
      return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
             __builtin_cpu_supports("avx512cd") && __builtin_cpu_supports("avx512vl") &&
             __builtin_cpu_supports("avx512dq");
  }
  // Reached only by a value outside the enumerators, which is refused.
  return false;
#else
  return set == InstructionSet::kScalar;
#endif
}

const char* instruction_set_name(InstructionSet set) {
  switch (set) {
    case InstructionSet::kScalar:
      return "scalar";
    case InstructionSet::kSse2:
      return "sse2";
    case InstructionSet::kAvx2:
      return "avx2";
    case InstructionSet::kAvx512:
      return "avx512";
  }
  // A value outside the enumerators still gives a printable text, not a null pointer.
  return "?";
}

}  // namespace kavrel
