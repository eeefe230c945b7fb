// SSE2 kernels (the x86-64 baseline), eight 16-bit elements per instruction.
// _mm_madd_epi16 forms the exact pair sums t[2k]*w[2k] + t[2k+1]*w[2k+1]
// (modulo 2^32), each shifted before it is accumulated as the rule demands;
// training uses the saturating adds and the high-half multiply the rule is
// written in. Loads are unaligned so that callers' 16-byte alignment is a
// speed matter only. Built without SSE2 (or with the x86 kernels left out),
// this file defines the set as nullptr.

#include <cstdint>

#include "model/core/blender_kernels.h"
#include "model/core/blender_kernels_internal.h"

#if KAVREL_X86_KERNELS && defined(__SSE2__)

#include <emmintrin.h>

namespace kavrel {
namespace {

__m128i load8(const int16_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

__m128i shifted_pairs(const int16_t* t, const int16_t* w) {
  return _mm_srai_epi32(_mm_madd_epi16(load8(t), load8(w)), 8);
}

int32_t weighted_sum_sse2(const int16_t* t, const int16_t* w, int n) {
  n = (n + 7) & ~7;
  __m128i acc0 = _mm_setzero_si128();
  __m128i acc1 = _mm_setzero_si128();
  int i = 0;
  for (; i + 16 <= n; i += 16) {
    acc0 = _mm_add_epi32(acc0, shifted_pairs(t + i, w + i));
    acc1 = _mm_add_epi32(acc1, shifted_pairs(t + i + 8, w + i + 8));
  }
  if (i < n) acc0 = _mm_add_epi32(acc0, shifted_pairs(t + i, w + i));
  __m128i acc = _mm_add_epi32(acc0, acc1);
  acc = _mm_add_epi32(acc, _mm_shuffle_epi32(acc, _MM_SHUFFLE(1, 0, 3, 2)));
  acc = _mm_add_epi32(acc, _mm_shuffle_epi32(acc, _MM_SHUFFLE(2, 3, 0, 1)));
  return _mm_cvtsi128_si32(acc);
}

// The inputs stay in L1 between the sets; one call saves the per-set calls.
void weighted_sums_sse2(const int16_t* t, const int16_t* const* w, int count, int n, int32_t* sums) {
  for (int j = 0; j < count; ++j) sums[j] = weighted_sum_sse2(t, w[j], n);
}

void train_weights_sse2(const int16_t* t, int16_t* w, int n, int err) {
  n = (n + 7) & ~7;
  const __m128i e = _mm_set1_epi16(int16_t(err));
  const __m128i one = _mm_set1_epi16(1);
  for (int i = 0; i < n; i += 8) {
    __m128i a = load8(t + i);
    a = _mm_adds_epi16(a, a);
    __m128i d = _mm_srai_epi16(_mm_adds_epi16(_mm_mulhi_epi16(a, e), one), 1);
    __m128i* out = reinterpret_cast<__m128i*>(w + i);
    _mm_storeu_si128(out, _mm_adds_epi16(_mm_loadu_si128(out), d));
  }
}

// Each block of inputs is loaded and doubled once for all the sets, which
// are updated in their order within the block.
void train_weight_sets_sse2(const int16_t* t, int16_t* const* w, const int* errs, int count, int n) {
  n = (n + 7) & ~7;
  const __m128i one = _mm_set1_epi16(1);
  __m128i e[kMaxWeightedSums];
  for (int j = 0; j < count; ++j) e[j] = _mm_set1_epi16(int16_t(errs[j]));
  for (int i = 0; i < n; i += 8) {
    __m128i a = load8(t + i);
    a = _mm_adds_epi16(a, a);
    for (int j = 0; j < count; ++j) {
      __m128i d = _mm_srai_epi16(_mm_adds_epi16(_mm_mulhi_epi16(a, e[j]), one), 1);
      __m128i* out = reinterpret_cast<__m128i*>(w[j] + i);
      _mm_storeu_si128(out, _mm_adds_epi16(_mm_loadu_si128(out), d));
    }
  }
}

const BlenderKernels kSse2Set = {
    "sse2", InstructionSet::kSse2, weighted_sum_sse2, train_weights_sse2, weighted_sums_sse2, train_weight_sets_sse2};

}  // namespace

namespace internal {
const BlenderKernels* const kSse2BlenderKernels = &kSse2Set;
}  // namespace internal

}  // namespace kavrel

#else

namespace kavrel::internal {
const BlenderKernels* const kSse2BlenderKernels = nullptr;
}  // namespace kavrel::internal

#endif
