#ifndef KAVREL_MODEL_CORE_BLENDER_KERNELS_H_
#define KAVREL_MODEL_CORE_BLENDER_KERNELS_H_

#include <cstdint>
#include <span>

#include "common/cpu_features.h"

namespace kavrel {

// The two hot loops of the Blender. Every implementation gives exactly the
// results of the scalar reference:
//  - weighted_sum: n raised to a multiple of 8; for each pair k the exact
//    value t[2k]*w[2k] + t[2k+1]*w[2k+1] shifted right by 8 (arithmetic),
//    summed modulo 2^32 and read as signed.
//  - train_weights: for each i below n rounded up to a multiple of 8, with e
//    the low 16 bits of err as a signed value and sat() clamping to 16 bits:
//    w[i] = sat(w[i] + (sat(((sat(2*t[i]) * e) >> 16) + 1) >> 1)).
//  - weighted_sums: sums[j] = weighted_sum(inputs, weights[j], n) for each
//    j below count (1..kMaxWeightedSums), in one pass over the inputs.
//  - train_weight_sets: train_weights(inputs, weights[j], n, errs[j]) for
//    each j below count (1..kMaxWeightedSums) in order, in one pass over the
//    inputs (a set named twice is trained twice).
// Arrays are 16-byte aligned and hold at least n rounded up to 8 elements.
using WeightedSumFn = int32_t (*)(const int16_t* inputs, const int16_t* weights, int n);
using TrainWeightsFn = void (*)(const int16_t* inputs, int16_t* weights, int n, int err);
using WeightedSumsFn = void (*)(const int16_t* inputs, const int16_t* const* weights, int count, int n, int32_t* sums);
using TrainWeightSetsFn = void (*)(const int16_t* inputs, int16_t* const* weights, const int* errs, int count, int n);

inline constexpr int kMaxWeightedSums = 8;

struct BlenderKernels {
  const char* name;                // instruction_set_name(instruction_set)
  InstructionSet instruction_set;  // what the CPU must support to run them
  WeightedSumFn weighted_sum;
  TrainWeightsFn train_weights;
  WeightedSumsFn weighted_sums;
  TrainWeightSetsFn train_weight_sets;
};

// The plain reference kernels.
const BlenderKernels& scalar_blender_kernels();
// Every kernel set this build has and this CPU runs (checked once at run
// time), the scalar reference first and the fastest last.
std::span<const BlenderKernels* const> available_blender_kernels();
// The fastest kernels this CPU supports: the last available set.
const BlenderKernels& best_blender_kernels();
// The available set of that name ("scalar", "sse2", "avx2", "avx512"), or
// nullptr when the build or the CPU lacks it; for tests and benchmarks.
const BlenderKernels* blender_kernels_named(const char* name);

}  // namespace kavrel

#endif  // KAVREL_MODEL_CORE_BLENDER_KERNELS_H_
