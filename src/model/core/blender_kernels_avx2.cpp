// AVX2 kernels, sixteen 16-bit elements per instruction, with one 8-element
// step for a length that is not a multiple of 16. Same rule and the same
// instructions as the SSE2 set, on 256-bit registers.
//
// This file is compiled with -mavx2 and its code must only run after the
// CPU check in the dispatch, so it includes nothing that defines inline
// functions other translation units could share with it (the linker may keep
// any one copy of those). Built without -mavx2, it defines the set as
// nullptr.

#include <cstdint>

#include "model/core/blender_kernels.h"
#include "model/core/blender_kernels_internal.h"

#if KAVREL_X86_KERNELS && defined(__AVX2__)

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

// Up to four sets at a time: each block of inputs is loaded once for the K
// sets of a group, and their totals are folded together. The pair sums wrap
// modulo 2^32, so the order of the additions does not matter. A count that
// is not a multiple of four ends with a group of its own size (seven sets:
// four, then three), so no set is summed twice.
template <int K>
void weighted_sums_group(const int16_t* t, const int16_t* const* sets, int n, int32_t* sums) {
  const int16_t* w[K];
  for (int j = 0; j < K; ++j) w[j] = sets[j];
  __m256i a[K];
  for (int j = 0; j < K; ++j) a[j] = _mm256_setzero_si256();
  int i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m256i x = load16(t + i);
    for (int j = 0; j < K; ++j) {
      a[j] = _mm256_add_epi32(a[j], _mm256_srai_epi32(_mm256_madd_epi16(x, load16(w[j] + i)), 8));
    }
  }
  __m128i b[4];
  for (int j = 0; j < K; ++j) b[j] = _mm_add_epi32(_mm256_castsi256_si128(a[j]), _mm256_extracti128_si256(a[j], 1));
  if (i < n) {
    const __m128i x = load8(t + i);
    for (int j = 0; j < K; ++j) b[j] = _mm_add_epi32(b[j], _mm_srai_epi32(_mm_madd_epi16(x, load8(w[j] + i)), 8));
  }
  for (int j = K; j < 4; ++j) b[j] = b[K - 1];
  // Lane j of the result is the total of set j.
  const __m128i total = _mm_hadd_epi32(_mm_hadd_epi32(b[0], b[1]), _mm_hadd_epi32(b[2], b[3]));
  alignas(16) int32_t out[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(out), total);
  for (int j = 0; j < K; ++j) sums[j] = out[j];
}

void weighted_sums_avx2(const int16_t* t, const int16_t* const* w, int count, int n, int32_t* sums) {
  n = (n + 7) & ~7;
  int g = 0;
  for (; g + 4 <= count; g += 4) weighted_sums_group<4>(t, w + g, n, sums + g);
  switch (count - g) {
    case 3:
      weighted_sums_group<3>(t, w + g, n, sums + g);
      break;
    case 2:
      weighted_sums_group<2>(t, w + g, n, sums + g);
      break;
    case 1:
      weighted_sums_group<1>(t, w + g, n, sums + g);
      break;
    default:
      break;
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

// Each block of inputs is loaded and doubled once for all K sets; the sets
// are updated in their order within the block, so a set named twice is
// trained twice, as by K calls of train_weights.
template <int K>
void train_weight_sets_group(const int16_t* t, int16_t* const* sets, const int* errs, int n) {
  int16_t* w[K];
  __m256i e[K];
  for (int j = 0; j < K; ++j) {
    w[j] = sets[j];
    e[j] = _mm256_set1_epi16(int16_t(errs[j]));
  }
  const __m256i one = _mm256_set1_epi16(1);
  int i = 0;
  for (; i + 16 <= n; i += 16) {
    __m256i a = load16(t + i);
    a = _mm256_adds_epi16(a, a);
    for (int j = 0; j < K; ++j) {
      const __m256i d = _mm256_srai_epi16(_mm256_adds_epi16(_mm256_mulhi_epi16(a, e[j]), one), 1);
      __m256i* out = reinterpret_cast<__m256i*>(w[j] + i);
      _mm256_storeu_si256(out, _mm256_adds_epi16(_mm256_loadu_si256(out), d));
    }
  }
  if (i < n) {
    __m128i a = load8(t + i);
    a = _mm_adds_epi16(a, a);
    for (int j = 0; j < K; ++j) {
      const __m128i d = _mm_srai_epi16(_mm_adds_epi16(_mm_mulhi_epi16(a, _mm256_castsi256_si128(e[j])),
                                                      _mm256_castsi256_si128(one)),
                                       1);
      __m128i* out = reinterpret_cast<__m128i*>(w[j] + i);
      _mm_storeu_si128(out, _mm_adds_epi16(_mm_loadu_si128(out), d));
    }
  }
}

// Up to eight sets in one pass: K broadcast errors, the doubled inputs and
// the constant take K + 2 of the sixteen registers.
void train_weight_sets_avx2(const int16_t* t, int16_t* const* w, const int* errs, int count, int n) {
  using Group = void (*)(const int16_t*, int16_t* const*, const int*, int);
  static constexpr Group kGroups[kMaxWeightedSums] = {train_weight_sets_group<1>, train_weight_sets_group<2>,
                                                      train_weight_sets_group<3>, train_weight_sets_group<4>,
                                                      train_weight_sets_group<5>, train_weight_sets_group<6>,
                                                      train_weight_sets_group<7>, train_weight_sets_group<8>};
  n = (n + 7) & ~7;
  for (int g = 0; g < count; g += kMaxWeightedSums) {
    const int k = count - g < kMaxWeightedSums ? count - g : kMaxWeightedSums;
    kGroups[k - 1](t, w + g, errs + g, n);
  }
}

const BlenderKernels kAvx2Set = {
    "avx2", InstructionSet::kAvx2, weighted_sum_avx2, train_weights_avx2, weighted_sums_avx2, train_weight_sets_avx2};

}  // namespace

namespace internal {
const BlenderKernels* const kAvx2BlenderKernels = &kAvx2Set;
}  // namespace internal

}  // namespace kavrel

#else

namespace kavrel::internal {
const BlenderKernels* const kAvx2BlenderKernels = nullptr;
}  // namespace kavrel::internal

#endif
