#ifndef KAVREL_MODEL_CORE_BLENDER_KERNELS_INTERNAL_H_
#define KAVREL_MODEL_CORE_BLENDER_KERNELS_INTERNAL_H_

#include "model/core/blender_kernels.h"

// The SSE2 and AVX2 kernel sets exist only in builds for x86 (32 or 64 bit);
// any other target runs the scalar kernels. Defining KAVREL_X86_KERNELS=0
// leaves them out of an x86 build as well.
#ifndef KAVREL_X86_KERNELS
#if defined(__x86_64__) || defined(__i386__)
#define KAVREL_X86_KERNELS 1
#else
#define KAVREL_X86_KERNELS 0
#endif
#endif

// The kernel sets of each instruction set, for the run-time dispatch only.
// Callers go through scalar_blender_kernels(), best_blender_kernels() or
// blender_kernels_named(), which never hand out a set the CPU lacks.
namespace kavrel::internal {

extern const BlenderKernels kScalarBlenderKernels;
#if KAVREL_X86_KERNELS
// Entered only after a run-time check that the CPU supports SSE2 (always
// true on x86-64) or AVX2.
extern const BlenderKernels kSse2BlenderKernels;
extern const BlenderKernels kAvx2BlenderKernels;
#endif

}  // namespace kavrel::internal

#endif  // KAVREL_MODEL_CORE_BLENDER_KERNELS_INTERNAL_H_
