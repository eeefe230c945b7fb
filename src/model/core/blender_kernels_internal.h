#ifndef KAVREL_MODEL_CORE_BLENDER_KERNELS_INTERNAL_H_
#define KAVREL_MODEL_CORE_BLENDER_KERNELS_INTERNAL_H_

#include "model/core/blender_kernels.h"

// The x86 kernel sets exist only in builds for x86 (32 or 64 bit); any
// other target runs the scalar kernels. Defining KAVREL_X86_KERNELS=0
// leaves them out of an x86 build as well (the build does so when the SIMD
// kernels are switched off).
#ifndef KAVREL_X86_KERNELS
#if defined(__x86_64__) || defined(__i386__)
#define KAVREL_X86_KERNELS 1
#else
#define KAVREL_X86_KERNELS 0
#endif
#endif

// The kernel sets, for the run-time dispatch only. Callers go through
// scalar_blender_kernels(), available_blender_kernels(),
// best_blender_kernels() or blender_kernels_named(), which never hand out a
// set the CPU lacks.
//
// Each set is defined by its own file, blender_kernels_<name>.cpp, as a
// pointer to its kernels, or nullptr when that file was built without its
// instruction set (not x86, the x86 kernels left out, or a compiler that
// does not take the set's flags). The scalar set is never nullptr.
//
// kBlenderKernelSets lists them slowest first: the dispatch offers those that
// exist and that the CPU runs, and the last of them is the best. A new set is
// its file plus its declaration and its entry here.
namespace kavrel::internal {

extern const BlenderKernels* const kScalarBlenderKernels;
extern const BlenderKernels* const kSse2BlenderKernels;
extern const BlenderKernels* const kAvx2BlenderKernels;
extern const BlenderKernels* const kAvx512BlenderKernels;

inline constexpr const BlenderKernels* const* kBlenderKernelSets[] = {&kScalarBlenderKernels, &kSse2BlenderKernels,
                                                                      &kAvx2BlenderKernels, &kAvx512BlenderKernels};

}  // namespace kavrel::internal

#endif  // KAVREL_MODEL_CORE_BLENDER_KERNELS_INTERNAL_H_
