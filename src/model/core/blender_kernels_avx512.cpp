// AVX-512 kernels (the BW extension's 16-bit operations), thirty-two 16-bit
// elements per instruction. Same rule and the same instructions as the SSE2
// and AVX2 sets on 512-bit registers, with 8- and 16-element steps on the
// narrower ones where a length is not a multiple of 32 and to bring the
// weights onto whole cache lines. (Masked loads and stores would do those
// steps in one, but measured slower here: several times so for short
// lengths, where stores to nearby weights precede them.)
//
// This file is compiled with the AVX-512 flags and its code must only run
// after the CPU check in the dispatch, so it includes nothing that defines
// inline functions other translation units could share with it (the linker
// may keep any one copy of those). Built without those flags, it defines the
// set as nullptr.

#include <cstddef>
#include <cstdint>

#include "model/core/blender_kernels.h"
#include "model/core/blender_kernels_internal.h"

#if KAVREL_X86_KERNELS && defined(__AVX512F__) && defined(__AVX512BW__) && defined(__AVX512VL__)

#include <immintrin.h>

namespace kavrel {
namespace {

// Below this many inputs the 512-bit steps stop paying (the steps up to a
// cache line, the tail and the wider reduction cost as much as they save;
// measured with bench/blender_bench.cpp), and the AVX2 kernels run instead:
// the second layer's 8 inputs and levels 1 to 3 (64 inputs) go there.
constexpr int kWideFrom = 96;

// The AVX2 set for the short lengths; a compiler that takes the AVX-512
// flags takes -mavx2 too, but without it these kernels do every length.
const BlenderKernels* short_kernels(int n) { return n < kWideFrom ? internal::kAvx2BlenderKernels : nullptr; }

// The loops over the K sets of a group are unrolled so that each set's
// accumulators, pointer and error stay in registers (GCC otherwise keeps
// such arrays on the stack).

__m512i load32(const int16_t* p) { return _mm512_loadu_si512(p); }
__m256i load16(const int16_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
__m128i load8(const int16_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// Some unmasked forms (the shift, the cast to 256 bits) fill their unused
// operand with an "undefined" register that GCC 12 warns about; the zero-
// masked forms with every lane chosen compile to the same instructions.
constexpr __mmask16 kAllDwords = 0xFFFF;

// The pair sums of 32, 16 or 8 elements, each shifted before it is
// accumulated.
__m512i shifted_pairs(__m512i t, __m512i w) { return _mm512_maskz_srai_epi32(kAllDwords, _mm512_madd_epi16(t, w), 8); }
__m256i shifted_pairs(__m256i t, __m256i w) { return _mm256_srai_epi32(_mm256_madd_epi16(t, w), 8); }
__m128i shifted_pairs(__m128i t, __m128i w) { return _mm_srai_epi32(_mm_madd_epi16(t, w), 8); }

// Four 32-bit lanes whose sum is that of the sixteen of a and the eight of
// b, modulo 2^32.
__m128i folded(__m512i a, __m256i b) {
  const __m256i half = _mm256_add_epi32(b, _mm256_add_epi32(_mm512_maskz_extracti64x4_epi64(0xF, a, 0),
                                                            _mm512_maskz_extracti64x4_epi64(0xF, a, 1)));
  return _mm_add_epi32(_mm256_castsi256_si128(half), _mm256_extracti128_si256(half, 1));
}

// The number of elements (0, 8, 16 or 24) that, done in one 8- and one
// 16-element step, bring p to a 64-byte boundary: the arrays are 16-byte
// aligned, and a 64-byte access that straddles two cache lines costs more.
int to_line(const int16_t* p) { return int((-reinterpret_cast<uintptr_t>(p) & 63) / 2); }

// K sets in one pass over the inputs (K = 1 is weighted_sum): 8- and
// 16-element steps until the first set's weights reach a cache line, 32
// at a time, then 16 and 8 for the rest. The pair sums wrap modulo 2^32, so
// the order of the additions does not matter. n is a multiple of 8.
template <int K>
void weighted_sums_group(const int16_t* t, const int16_t* const* sets, int n, int32_t* sums) {
  const int16_t* w[K];
  __m512i wide[K];
  __m256i narrow[K];
#pragma GCC unroll 8
  for (int j = 0; j < K; ++j) {
    w[j] = sets[j];
    wide[j] = _mm512_setzero_si512();
    narrow[j] = _mm256_setzero_si256();
  }
  auto step8 = [&](int i) {
    const __m128i x = load8(t + i);
#pragma GCC unroll 8
    for (int j = 0; j < K; ++j) {
      narrow[j] = _mm256_add_epi32(narrow[j], _mm256_zextsi128_si256(shifted_pairs(x, load8(w[j] + i))));
    }
  };
  auto step16 = [&](int i) {
    const __m256i x = load16(t + i);
#pragma GCC unroll 8
    for (int j = 0; j < K; ++j) narrow[j] = _mm256_add_epi32(narrow[j], shifted_pairs(x, load16(w[j] + i)));
  };
  const int head = to_line(w[0]) < n ? to_line(w[0]) : n;
  int i = 0;
  if (head & 8) step8(i), i += 8;
  if (head & 16) step16(i), i += 16;
  for (; i + 32 <= n; i += 32) {
    const __m512i x = load32(t + i);
#pragma GCC unroll 8
    for (int j = 0; j < K; ++j) wide[j] = _mm512_add_epi32(wide[j], shifted_pairs(x, load32(w[j] + i)));
  }
  if (i + 16 <= n) step16(i), i += 16;
  if (i < n) step8(i);
    // Four sets at a time: lane j of the horizontal adds is the total of set j.
#pragma GCC unroll 8
  for (int g = 0; g < K; g += 4) {
    __m128i f[4];
#pragma GCC unroll 8
    for (int j = 0; j < 4; ++j) f[j] = g + j < K ? folded(wide[g + j], narrow[g + j]) : _mm_setzero_si128();
    const __m128i total = _mm_hadd_epi32(_mm_hadd_epi32(f[0], f[1]), _mm_hadd_epi32(f[2], f[3]));
    alignas(16) int32_t out[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(out), total);
#pragma GCC unroll 8
    for (int j = 0; j < 4; ++j) {
      if (g + j < K) sums[g + j] = out[j];
    }
  }
}

int32_t weighted_sum_avx512(const int16_t* t, const int16_t* w, int n) {
  if (const BlenderKernels* k = short_kernels(n)) return k->weighted_sum(t, w, n);
  int32_t sum;
  weighted_sums_group<1>(t, &w, (n + 7) & ~7, &sum);
  return sum;
}

void weighted_sums_avx512(const int16_t* t, const int16_t* const* w, int count, int n, int32_t* sums) {
  if (const BlenderKernels* k = short_kernels(n)) return k->weighted_sums(t, w, count, n, sums);
  using Group = void (*)(const int16_t*, const int16_t* const*, int, int32_t*);
  static constexpr Group kGroups[kMaxWeightedSums] = {weighted_sums_group<1>, weighted_sums_group<2>,
                                                      weighted_sums_group<3>, weighted_sums_group<4>,
                                                      weighted_sums_group<5>, weighted_sums_group<6>,
                                                      weighted_sums_group<7>, weighted_sums_group<8>};
  n = (n + 7) & ~7;
  for (int g = 0; g < count; g += kMaxWeightedSums) {
    const int k = count - g < kMaxWeightedSums ? count - g : kMaxWeightedSums;
    kGroups[k - 1](t, w + g, n, sums + g);
  }
}

// The moves of 32, 16 or 8 weights for doubled inputs a and the broadcast
// error e: sat(((a * e) >> 16) + 1) >> 1.
__m512i weight_moves(__m512i a, __m512i e) {
  return _mm512_srai_epi16(_mm512_adds_epi16(_mm512_mulhi_epi16(a, e), _mm512_set1_epi16(1)), 1);
}
__m256i weight_moves(__m256i a, __m256i e) {
  return _mm256_srai_epi16(_mm256_adds_epi16(_mm256_mulhi_epi16(a, e), _mm256_set1_epi16(1)), 1);
}
__m128i weight_moves(__m128i a, __m128i e) {
  return _mm_srai_epi16(_mm_adds_epi16(_mm_mulhi_epi16(a, e), _mm_set1_epi16(1)), 1);
}

// Each block of inputs is loaded and doubled once for all K sets; the sets
// are updated in their order within the block, so a set named twice is
// trained twice, as by K calls of train_weights. The blocks are cut as in
// weighted_sums_group, so that the stores of the first set land on whole
// cache lines. n is a multiple of 8.
template <int K>
void train_weight_sets_group(const int16_t* t, int16_t* const* sets, const int* errs, int n) {
  int16_t* w[K];
  __m512i e[K];
#pragma GCC unroll 8
  for (int j = 0; j < K; ++j) {
    w[j] = sets[j];
    e[j] = _mm512_set1_epi16(int16_t(errs[j]));
  }
  auto step8 = [&](int i) {
    __m128i a = load8(t + i);
    a = _mm_adds_epi16(a, a);
#pragma GCC unroll 8
    for (int j = 0; j < K; ++j) {
      __m128i* out = reinterpret_cast<__m128i*>(w[j] + i);
      _mm_storeu_si128(out, _mm_adds_epi16(_mm_loadu_si128(out), weight_moves(a, _mm_set1_epi16(int16_t(errs[j])))));
    }
  };
  auto step16 = [&](int i) {
    __m256i a = load16(t + i);
    a = _mm256_adds_epi16(a, a);
#pragma GCC unroll 8
    for (int j = 0; j < K; ++j) {
      __m256i* out = reinterpret_cast<__m256i*>(w[j] + i);
      _mm256_storeu_si256(out, _mm256_adds_epi16(_mm256_loadu_si256(out),
                                                 weight_moves(a, _mm256_set1_epi16(int16_t(errs[j])))));
    }
  };
  const int head = to_line(w[0]) < n ? to_line(w[0]) : n;
  int i = 0;
  if (head & 8) step8(i), i += 8;
  if (head & 16) step16(i), i += 16;
  for (; i + 32 <= n; i += 32) {
    __m512i a = load32(t + i);
    a = _mm512_adds_epi16(a, a);
#pragma GCC unroll 8
    for (int j = 0; j < K; ++j) {
      _mm512_storeu_si512(w[j] + i, _mm512_adds_epi16(load32(w[j] + i), weight_moves(a, e[j])));
    }
  }
  if (i + 16 <= n) step16(i), i += 16;
  if (i < n) step8(i);
}

void train_weights_avx512(const int16_t* t, int16_t* w, int n, int err) {
  if (const BlenderKernels* k = short_kernels(n)) return k->train_weights(t, w, n, err);
  train_weight_sets_group<1>(t, &w, &err, (n + 7) & ~7);
}

// Up to eight sets in one pass: K broadcast errors, the doubled inputs and
// the constant take K + 2 of the thirty-two registers.
void train_weight_sets_avx512(const int16_t* t, int16_t* const* w, const int* errs, int count, int n) {
  if (const BlenderKernels* k = short_kernels(n)) return k->train_weight_sets(t, w, errs, count, n);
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

const BlenderKernels kAvx512Set = {"avx512",
                                   InstructionSet::kAvx512,
                                   weighted_sum_avx512,
                                   train_weights_avx512,
                                   weighted_sums_avx512,
                                   train_weight_sets_avx512};

}  // namespace

namespace internal {
const BlenderKernels* const kAvx512BlenderKernels = &kAvx512Set;
}  // namespace internal

}  // namespace kavrel

#else

namespace kavrel::internal {
const BlenderKernels* const kAvx512BlenderKernels = nullptr;
}  // namespace kavrel::internal

#endif
