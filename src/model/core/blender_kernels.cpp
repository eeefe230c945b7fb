// Run-time choice of the Blender kernels from the CPU's features.

#include "model/core/blender_kernels.h"

#include <cstring>

#include "model/core/blender_kernels_internal.h"

namespace kavrel {
namespace {

// SSE2 is part of the x86-64 baseline; AVX2 needs the CPU and the operating
// system to support it, which __builtin_cpu_supports checks.
bool cpu_has_avx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}

}  // namespace

const BlenderKernels& scalar_blender_kernels() { return internal::kScalarBlenderKernels; }

const BlenderKernels& best_blender_kernels() {
  static const BlenderKernels* const best =
      cpu_has_avx2() ? &internal::kAvx2BlenderKernels : &internal::kSse2BlenderKernels;
  return *best;
}

const BlenderKernels* blender_kernels_named(const char* name) {
  if (std::strcmp(name, "scalar") == 0) return &internal::kScalarBlenderKernels;
  if (std::strcmp(name, "sse2") == 0) return &internal::kSse2BlenderKernels;
  if (std::strcmp(name, "avx2") == 0) return cpu_has_avx2() ? &internal::kAvx2BlenderKernels : nullptr;
  return nullptr;
}

}  // namespace kavrel
