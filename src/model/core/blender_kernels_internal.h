#ifndef KAVREL_MODEL_CORE_BLENDER_KERNELS_INTERNAL_H_
#define KAVREL_MODEL_CORE_BLENDER_KERNELS_INTERNAL_H_

#include "model/core/blender_kernels.h"

// The kernel sets of each instruction set, for the run-time dispatch only.
// Callers go through scalar_blender_kernels(), best_blender_kernels() or
// blender_kernels_named(), which never hand out a set the CPU lacks.
namespace kavrel::internal {

extern const BlenderKernels kScalarBlenderKernels;
extern const BlenderKernels kSse2BlenderKernels;
// Entered only after a run-time check that the CPU supports AVX2.
extern const BlenderKernels kAvx2BlenderKernels;

}  // namespace kavrel::internal

#endif  // KAVREL_MODEL_CORE_BLENDER_KERNELS_INTERNAL_H_
