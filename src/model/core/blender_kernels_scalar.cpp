// The reference kernels: one element at a time, in plain integer arithmetic.
// Every other kernel set must match these bit for bit.
//
// They are also the baseline the packed kernels are timed against, so the
// compiler is told not to vectorise them: a vectorised "reference" would
// both hide the cost of the plain rule and stop being the independent
// statement of it that the equivalence tests compare against.

#include <cstdint>

#include "model/core/blender_kernels.h"
#include "model/core/blender_kernels_internal.h"

namespace kavrel {
namespace {

#if defined(__GNUC__) && !defined(__clang__)
#define KAVREL_NO_VECTORIZE __attribute__((optimize("no-tree-vectorize")))
#else
#define KAVREL_NO_VECTORIZE
#endif

int32_t saturate16(int32_t x) { return x < -32768 ? -32768 : x > 32767 ? 32767 : x; }

KAVREL_NO_VECTORIZE int32_t weighted_sum_scalar(const int16_t* t, const int16_t* w, int n) {
  n = (n + 7) & ~7;
  uint32_t sum = 0;
  for (int i = 0; i < n; i += 2) {
    // Each product fits in 32 bits; their sum wraps modulo 2^32 exactly like
    // a packed multiply-add (only -32768 * -32768 twice reaches 2^31).
    uint32_t pair = uint32_t(int32_t(t[i]) * w[i]) + uint32_t(int32_t(t[i + 1]) * w[i + 1]);
    sum += uint32_t(int32_t(pair) >> 8);
  }
  return int32_t(sum);
}

void weighted_sums_scalar(const int16_t* t, const int16_t* const* w, int count, int n, int32_t* sums) {
  for (int j = 0; j < count; ++j) sums[j] = weighted_sum_scalar(t, w[j], n);
}

KAVREL_NO_VECTORIZE void train_weights_scalar(const int16_t* t, int16_t* w, int n, int err) {
  n = (n + 7) & ~7;
  const int32_t e = int16_t(err);
  for (int i = 0; i < n; ++i) {
    int32_t a = saturate16(int32_t(t[i]) * 2);
    int32_t b = (a * e) >> 16;  // |a * e| <= 2^30
    int32_t d = saturate16(b + 1) >> 1;
    w[i] = int16_t(saturate16(w[i] + d));
  }
}

void train_weight_sets_scalar(const int16_t* t, int16_t* const* w, const int* errs, int count, int n) {
  for (int j = 0; j < count; ++j) train_weights_scalar(t, w[j], n, errs[j]);
}

const BlenderKernels kScalarSet = {"scalar",
                                   InstructionSet::kScalar,
                                   weighted_sum_scalar,
                                   train_weights_scalar,
                                   weighted_sums_scalar,
                                   train_weight_sets_scalar};

}  // namespace

namespace internal {
const BlenderKernels* const kScalarBlenderKernels = &kScalarSet;
}  // namespace internal

}  // namespace kavrel
