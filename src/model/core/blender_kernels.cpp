// Run-time choice of the Blender kernels from the CPU's features.

#include "model/core/blender_kernels.h"

#include <cstring>

#include "model/core/blender_kernels_internal.h"

namespace kavrel {
namespace {

#if KAVREL_X86_KERNELS
// SSE2 is part of the x86-64 baseline but not of 32-bit x86; AVX2 needs the
// CPU and the operating system to support it. __builtin_cpu_supports checks
// both.
bool cpu_has_sse2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("sse2");
}

bool cpu_has_avx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}

const BlenderKernels* sse2_kernels() { return cpu_has_sse2() ? &internal::kSse2BlenderKernels : nullptr; }
const BlenderKernels* avx2_kernels() { return cpu_has_avx2() ? &internal::kAvx2BlenderKernels : nullptr; }
#else
const BlenderKernels* sse2_kernels() { return nullptr; }
const BlenderKernels* avx2_kernels() { return nullptr; }
#endif

const BlenderKernels* fastest_kernels() {
  if (const BlenderKernels* avx2 = avx2_kernels()) return avx2;
  if (const BlenderKernels* sse2 = sse2_kernels()) return sse2;
  return &internal::kScalarBlenderKernels;
}

}  // namespace

const BlenderKernels& scalar_blender_kernels() { return internal::kScalarBlenderKernels; }

const BlenderKernels& best_blender_kernels() {
  static const BlenderKernels* const best = fastest_kernels();
  return *best;
}

const BlenderKernels* blender_kernels_named(const char* name) {
  if (std::strcmp(name, "scalar") == 0) return &internal::kScalarBlenderKernels;
  if (std::strcmp(name, "sse2") == 0) return sse2_kernels();
  if (std::strcmp(name, "avx2") == 0) return avx2_kernels();
  return nullptr;
}

}  // namespace kavrel
