// AVX2 kernels, sixteen 16-bit elements per instruction, with one 8-element
// step for a length that is not a multiple of 16. Same rule and the same
// instructions as the SSE2 set, on 256-bit registers.
//
// This file is compiled with -mavx2 and its code must only run after the
// CPU check in the dispatch, so it includes nothing that defines inline
// functions other translation units could share with it (the linker may keep
// any one copy of those).

#include <cstdint>

#include "model/core/blender_kernels.h"
#include "model/core/blender_kernels_internal.h"

#if KAVREL_X86_KERNELS

#include <immintrin.h>

namespace kavrel {
namespace {

__m256i load16(const int16_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
__m128i load8(const int16_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

__m256i shifted_pairs(const int16_t* t, const int16_t* w) {
  return _mm256_srai_epi32(_mm256_madd_epi16(load16(t), load16(w)), 8);
}

__m128i shifted_pairs8(const int16_t* t, const int16_t* w) {
  return _mm_srai_epi32(_mm_madd_epi16(load8(t), load8(w)), 8);
}

// The arrays are 16-byte aligned, so a 32-byte access may straddle two cache
// lines. When the weights start halfway into a 32-byte unit, one 8-element
// step first puts them (and inputs of the same offset) on whole units.
bool halfway(const int16_t* p) { return (reinterpret_cast<uintptr_t>(p) & 16) != 0; }

int32_t weighted_sum_avx2(const int16_t* t, const int16_t* w, int n) {
  n = (n + 7) & ~7;
  __m128i acc = _mm_setzero_si128();
  int i = 0;
  if (n >= 8 && halfway(w)) {
    acc = shifted_pairs8(t, w);
    i = 8;
  }
  __m256i acc0 = _mm256_setzero_si256();
  __m256i acc1 = _mm256_setzero_si256();
  for (; i + 32 <= n; i += 32) {
    acc0 = _mm256_add_epi32(acc0, shifted_pairs(t + i, w + i));
    acc1 = _mm256_add_epi32(acc1, shifted_pairs(t + i + 16, w + i + 16));
  }
  if (i + 16 <= n) {
    acc0 = _mm256_add_epi32(acc0, shifted_pairs(t + i, w + i));
    i += 16;
  }
  if (i < n) acc = _mm_add_epi32(acc, shifted_pairs8(t + i, w + i));
  acc0 = _mm256_add_epi32(acc0, acc1);
  acc = _mm_add_epi32(acc, _mm256_castsi256_si128(acc0));
  acc = _mm_add_epi32(acc, _mm256_extracti128_si256(acc0, 1));
  acc = _mm_add_epi32(acc, _mm_shuffle_epi32(acc, _MM_SHUFFLE(1, 0, 3, 2)));
  acc = _mm_add_epi32(acc, _mm_shuffle_epi32(acc, _MM_SHUFFLE(2, 3, 0, 1)));
  return _mm_cvtsi128_si32(acc);
}

// Four sets at a time: each block of inputs is loaded once for the four, and
// the four totals are folded together. The pair sums wrap modulo 2^32, so
// the order of the additions does not matter. A group of fewer than four
// repeats its last set and drops the extra totals.
void weighted_sums_avx2(const int16_t* t, const int16_t* const* w, int count, int n, int32_t* sums) {
  n = (n + 7) & ~7;
  for (int g = 0; g < count; g += 4) {
    const int16_t* w0 = w[g];
    const int16_t* w1 = w[g + 1 < count ? g + 1 : count - 1];
    const int16_t* w2 = w[g + 2 < count ? g + 2 : count - 1];
    const int16_t* w3 = w[g + 3 < count ? g + 3 : count - 1];
    __m256i a0 = _mm256_setzero_si256();
    __m256i a1 = _mm256_setzero_si256();
    __m256i a2 = _mm256_setzero_si256();
    __m256i a3 = _mm256_setzero_si256();
    int i = 0;
    for (; i + 16 <= n; i += 16) {
      const __m256i x = load16(t + i);
      a0 = _mm256_add_epi32(a0, _mm256_srai_epi32(_mm256_madd_epi16(x, load16(w0 + i)), 8));
      a1 = _mm256_add_epi32(a1, _mm256_srai_epi32(_mm256_madd_epi16(x, load16(w1 + i)), 8));
      a2 = _mm256_add_epi32(a2, _mm256_srai_epi32(_mm256_madd_epi16(x, load16(w2 + i)), 8));
      a3 = _mm256_add_epi32(a3, _mm256_srai_epi32(_mm256_madd_epi16(x, load16(w3 + i)), 8));
    }
    __m128i b0 = _mm_add_epi32(_mm256_castsi256_si128(a0), _mm256_extracti128_si256(a0, 1));
    __m128i b1 = _mm_add_epi32(_mm256_castsi256_si128(a1), _mm256_extracti128_si256(a1, 1));
    __m128i b2 = _mm_add_epi32(_mm256_castsi256_si128(a2), _mm256_extracti128_si256(a2, 1));
    __m128i b3 = _mm_add_epi32(_mm256_castsi256_si128(a3), _mm256_extracti128_si256(a3, 1));
    if (i < n) {
      const __m128i x = load8(t + i);
      b0 = _mm_add_epi32(b0, _mm_srai_epi32(_mm_madd_epi16(x, load8(w0 + i)), 8));
      b1 = _mm_add_epi32(b1, _mm_srai_epi32(_mm_madd_epi16(x, load8(w1 + i)), 8));
      b2 = _mm_add_epi32(b2, _mm_srai_epi32(_mm_madd_epi16(x, load8(w2 + i)), 8));
      b3 = _mm_add_epi32(b3, _mm_srai_epi32(_mm_madd_epi16(x, load8(w3 + i)), 8));
    }
    // Lane j of the result is the total of set g + j.
    const __m128i total = _mm_hadd_epi32(_mm_hadd_epi32(b0, b1), _mm_hadd_epi32(b2, b3));
    alignas(16) int32_t out[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(out), total);
    for (int j = 0; j < 4 && g + j < count; ++j) sums[g + j] = out[j];
  }
}

void train_weights_avx2(const int16_t* t, int16_t* w, int n, int err) {
  n = (n + 7) & ~7;
  const __m256i e = _mm256_set1_epi16(int16_t(err));
  const __m256i one = _mm256_set1_epi16(1);
  int i = 0;
  for (; i + 16 <= n; i += 16) {
    __m256i a = load16(t + i);
    a = _mm256_adds_epi16(a, a);
    __m256i d = _mm256_srai_epi16(_mm256_adds_epi16(_mm256_mulhi_epi16(a, e), one), 1);
    __m256i* out = reinterpret_cast<__m256i*>(w + i);
    _mm256_storeu_si256(out, _mm256_adds_epi16(_mm256_loadu_si256(out), d));
  }
  if (i < n) {
    __m128i a = load8(t + i);
    a = _mm_adds_epi16(a, a);
    __m128i d = _mm_srai_epi16(_mm_adds_epi16(_mm_mulhi_epi16(a, _mm256_castsi256_si128(e)),
                                              _mm256_castsi256_si128(one)),
                               1);
    __m128i* out = reinterpret_cast<__m128i*>(w + i);
    _mm_storeu_si128(out, _mm_adds_epi16(_mm_loadu_si128(out), d));
  }
}

}  // namespace

namespace internal {
const BlenderKernels kAvx2BlenderKernels = {"avx2", weighted_sum_avx2, train_weights_avx2, weighted_sums_avx2};
}  // namespace internal

}  // namespace kavrel

#endif  // KAVREL_X86_KERNELS
