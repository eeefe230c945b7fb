#ifndef KAVREL_COMMON_CPU_FEATURES_H_
#define KAVREL_COMMON_CPU_FEATURES_H_

#include <cstdint>

namespace kavrel {

// The instruction sets kavrel has kernels for. The source files of a set
// are named *_sse2.cpp, *_avx2.cpp or *_avx512.cpp and are the only ones
// compiled with its flags (CMakeLists.txt); AVX-512 stands for the
// F, BW, CD, VL and DQ extensions together. Code of such a file runs only
// after cpu_supports() has said yes for its set.
enum class InstructionSet : uint8_t { kScalar, kSse2, kAvx2, kAvx512 };

// True when this CPU and its operating system run every instruction of the
// set (always for kScalar; never for the x86 sets on other processors).
bool cpu_supports(InstructionSet set);

// "scalar", "sse2", "avx2" or "avx512".
const char* instruction_set_name(InstructionSet set);

}  // namespace kavrel

#endif  // KAVREL_COMMON_CPU_FEATURES_H_
