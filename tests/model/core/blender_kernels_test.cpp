#include "model/core/blender_kernels.h"

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "common/memory_account.h"
#include "common/zeroed_array.h"
#include "gtest/gtest.h"
#include "model/core/blender_kernels_internal.h"

namespace kavrel {
namespace {

constexpr int kMaxLength = 800;

// Every kernel set this CPU can run, the scalar reference first.
std::vector<const BlenderKernels*> available_kernels() {
  std::vector<const BlenderKernels*> sets;
  for (const char* name : {"scalar", "sse2", "avx2"}) {
    if (const BlenderKernels* k = blender_kernels_named(name)) sets.push_back(k);
  }
  return sets;
}

// Kernel inputs laid out as the Blender lays them out: 16-byte aligned.
struct Buffers {
  MemoryAccount account;
  ZeroedArray<int16_t> inputs{account, kMaxLength, 16};
  ZeroedArray<int16_t> weights{account, kMaxLength, 16};

  void fill(const std::vector<int>& t, const std::vector<int>& w) {
    for (int i = 0; i < kMaxLength; ++i) {
      inputs[i] = int16_t(t.empty() ? 0 : t[i % t.size()]);
      weights[i] = int16_t(w.empty() ? 0 : w[i % w.size()]);
    }
  }
};

TEST(BlenderKernelsTest, NamesAndDispatch) {
  EXPECT_STREQ(scalar_blender_kernels().name, "scalar");
  EXPECT_EQ(blender_kernels_named("scalar"), &scalar_blender_kernels());
  EXPECT_EQ(blender_kernels_named("mmx"), nullptr);
  const BlenderKernels* sse2 = blender_kernels_named("sse2");
  const BlenderKernels* avx2 = blender_kernels_named("avx2");
#if KAVREL_X86_KERNELS
  EXPECT_EQ(__builtin_cpu_supports("sse2") != 0, sse2 != nullptr);
  EXPECT_EQ(__builtin_cpu_supports("avx2") != 0, avx2 != nullptr);
#else
  // Other targets, and builds without the x86 kernels, have only the scalar ones.
  EXPECT_EQ(sse2, nullptr);
  EXPECT_EQ(avx2, nullptr);
#endif
  if (sse2 != nullptr) {
    EXPECT_STREQ(sse2->name, "sse2");
  }
  const BlenderKernels& best = best_blender_kernels();
  EXPECT_EQ(&best, avx2 != nullptr ? avx2 : sse2 != nullptr ? sse2 : &scalar_blender_kernels());
  EXPECT_EQ(&best, &best_blender_kernels());
}

TEST(BlenderKernelsTest, WeightedSumShiftsEachPairAndRoundsTheLengthUp) {
  struct Case {
    const char* what;
    std::vector<int> t, w;  // repeated over the buffer
    int n;
    int32_t sum;
  };
  const Case cases[] = {
      {"one input", {256, 0, 0, 0, 0, 0, 0, 0}, {128}, 8, 128},
      {"pair sum, not products, is shifted", {128, 128}, {1}, 8, 4 * 1},
      {"pair remainder is dropped before adding", {1, 0}, {255}, 8, 0},
      {"arithmetic shift of a negative pair", {-1, 0}, {1}, 8, -4},
      {"length 3 counts as 8", {256}, {256}, 3, 4 * 512},
      {"length 0 is empty", {256}, {256}, 0, 0},
      // 400 pairs of 8388096 (or -8388352), summed modulo 2^32.
      {"largest positive pairs", {32767}, {32767}, 800, -939728896},
      {"largest negative pairs", {32767}, {-32768}, 800, 939626496},
      // 2 * 2^30 does not fit: the pair wraps to -2^31 as a packed
      // multiply-add gives it.
      {"pair of 2^31 wraps", {-32768}, {-32768}, 8, 4 * (INT32_MIN >> 8)},
  };
  Buffers b;
  for (const BlenderKernels* k : available_kernels()) {
    for (const Case& c : cases) {
      b.fill(c.t, c.w);
      EXPECT_EQ(k->weighted_sum(b.inputs.data(), b.weights.data(), c.n), c.sum) << k->name << ": " << c.what;
    }
  }
}

TEST(BlenderKernelsTest, TrainWeightsMovesByInputTimesErrorAndSaturates) {
  struct Case {
    int t, w, err, trained;
  };
  // err 14231 is bit 1 after an output of 2063.
  const Case cases[] = {
      {256, 128, 14231, 184},
      {-100, 128, 14231, 106},
      {0, 128, 14231, 128},
      {2047, 32767, 14231, 32767},
      {-2047, -32768, 14231, -32768},
      {2047, 32700, 14231, 32767},  // saturates instead of wrapping
      {-2047, 32767, 14231, 32322},
      {-32768, 0, 28672, -7168},  // 2 * t saturates to -32768
      {32767, 0, -28665, -7166},  // 2 * t saturates to 32767
      {-32768, 0, -28665, 7166},
      {1, 0, 1, 0},  // (2 * 1 * 1 >> 16) + 1 >> 1 rounds to 0
      {-1, 5, -1, 5},
      {-1, 5, 1, 5},  // -1 >> 16 is -1, then (-1 + 1) >> 1 = 0
      {-3, 5, 28672, 4},
      {100, 0, 14231 + 65536, 22},  // only the low 16 bits of err count
  };
  Buffers b;
  for (const BlenderKernels* k : available_kernels()) {
    for (const Case& c : cases) {
      b.fill({c.t}, {c.w});
      k->train_weights(b.inputs.data(), b.weights.data(), 8, c.err);
      for (int i = 0; i < 8; ++i) {
        ASSERT_EQ(b.weights[i], c.trained) << k->name << ": t=" << c.t << " w=" << c.w << " err=" << c.err;
      }
      EXPECT_EQ(b.weights[8], int16_t(c.w)) << k->name << ": trained past the rounded length";
    }
  }
}

// Value profiles for the randomized comparison.
enum class Profile { kUniform, kLogits, kExtremes };

int16_t draw(std::mt19937& rng, Profile p, bool weight) {
  static constexpr int16_t kExtremeInputs[] = {-32768, -32767, -2047, -1, 0, 1, 2047, 32767};
  static constexpr int16_t kExtremeWeights[] = {-32768, -32767, -1, 0, 1, 32766, 32767};
  switch (p) {
    case Profile::kUniform:
      return int16_t(rng());
    case Profile::kLogits:
      return weight ? int16_t(rng()) : int16_t(int(rng() % 4095) - 2047);
    case Profile::kExtremes:
      return weight ? kExtremeWeights[rng() % 7] : kExtremeInputs[rng() % 8];
  }
  return 0;
}

// Every length the Blender uses (1..7 count as 8) with random and extreme
// values and errors, including the saturation of 2 * t and of the weights,
// at both 16-byte alignments of each array within a 32-byte unit.
TEST(BlenderKernelsTest, SimdKernelsMatchTheScalarReferenceBitForBit) {
  const BlenderKernels& ref = scalar_blender_kernels();
  std::vector<const BlenderKernels*> simd = available_kernels();
  simd.erase(simd.begin());
  if (simd.empty()) GTEST_SKIP() << "this build has only the scalar kernels";

  std::vector<int> lengths = {1, 2, 3, 4, 5, 6, 7};
  for (int n = 8; n <= kMaxLength; n += 8) lengths.push_back(n);
  const int fixed_errors[] = {-28665, 28672, 1, -1, 7, -7, 14231, 65536 + 5, -65536 - 5};
  constexpr int kSize = kMaxLength + 8;
  constexpr size_t kBytes = kSize * sizeof(int16_t);

  std::mt19937 rng(20261222);
  MemoryAccount account;
  ZeroedArray<int16_t> t_block(account, kSize, 16);
  ZeroedArray<int16_t> w_block(account, kSize, 16);
  ZeroedArray<int16_t> w_ref(account, kSize, 16);
  ZeroedArray<int16_t> w_simd(account, kSize, 16);
  for (Profile p : {Profile::kUniform, Profile::kLogits, Profile::kExtremes}) {
    for (int n : lengths) {
      for (int round = 0; round < 4; ++round) {
        const int t_offset = round & 1 ? 8 : 0;  // 16 bytes
        const int w_offset = round & 2 ? 8 : 0;
        for (int i = 0; i < kSize; ++i) {
          t_block[i] = draw(rng, p, false);
          w_block[i] = draw(rng, p, true);
        }
        const int16_t* t = t_block.data() + t_offset;
        int err = round < 2 ? fixed_errors[rng() % 9] : int(rng() % (28672 + 28665 + 1)) - 28665;
        int32_t sum = ref.weighted_sum(t, w_block.data() + w_offset, n);
        std::memcpy(w_ref.data(), w_block.data(), kBytes);
        ref.train_weights(t, w_ref.data() + w_offset, n, err);
        for (const BlenderKernels* k : simd) {
          SCOPED_TRACE(std::string(k->name) + " profile " + std::to_string(int(p)) + " n=" + std::to_string(n) +
                       " err=" + std::to_string(err) + " offsets " + std::to_string(t_offset) + "," +
                       std::to_string(w_offset));
          ASSERT_EQ(k->weighted_sum(t, w_block.data() + w_offset, n), sum);
          std::memcpy(w_simd.data(), w_block.data(), kBytes);
          k->train_weights(t, w_simd.data() + w_offset, n, err);
          ASSERT_EQ(std::memcmp(w_simd.data(), w_ref.data(), kBytes), 0);
        }
      }
    }
  }
}

// weighted_sums of every kernel set gives, for each of 1..8 sets (distinct
// or repeated, at either 16-byte alignment), exactly the reference's
// weighted_sum of that set, at every length the Blender uses.
TEST(BlenderKernelsTest, WeightedSumsMatchOneSumPerSet) {
  const BlenderKernels& ref = scalar_blender_kernels();
  constexpr int kStride = kMaxLength + 8;
  std::mt19937 rng(31);
  MemoryAccount account;
  ZeroedArray<int16_t> t(account, kStride, 16);
  ZeroedArray<int16_t> w(account, int64_t(kStride) * kMaxWeightedSums, 16);
  std::vector<int> lengths = {1, 7, 8};
  for (int n = 16; n <= kMaxLength; n += 8) lengths.push_back(n);
  for (Profile p : {Profile::kUniform, Profile::kLogits, Profile::kExtremes}) {
    for (int i = 0; i < kStride; ++i) t[i] = draw(rng, p, false);
    for (int64_t i = 0; i < w.size(); ++i) w[i] = draw(rng, p, true);
    for (int n : lengths) {
      for (int count = 1; count <= kMaxWeightedSums; ++count) {
        const int16_t* sets[kMaxWeightedSums];
        for (int j = 0; j < count; ++j) {
          // Odd rounds repeat set 0 at every third place and shift the
          // others by 8 elements (16 bytes).
          const bool repeat = (n + count) % 2 == 1 && j % 3 == 2;
          sets[j] = repeat ? sets[0] : w.data() + size_t(j) * kStride + ((n + j) % 2 ? 8 : 0);
        }
        for (const BlenderKernels* k : available_kernels()) {
          int32_t sums[kMaxWeightedSums + 1];
          sums[count] = 0x5A5A5A5A;
          k->weighted_sums(t.data(), sets, count, n, sums);
          for (int j = 0; j < count; ++j) {
            ASSERT_EQ(sums[j], ref.weighted_sum(t.data(), sets[j], n))
                << k->name << " profile " << int(p) << " n=" << n << " count=" << count << " set " << j;
          }
          ASSERT_EQ(sums[count], 0x5A5A5A5A) << k->name << ": wrote past the last sum";
        }
      }
    }
  }
}

// train_weight_sets of every kernel set leaves, for each of 1..8 sets
// (distinct or one set named twice, at either 16-byte alignment, each with
// its own error), exactly the weights of the reference's train_weights
// called set by set in order, and touches nothing past the rounded length.
TEST(BlenderKernelsTest, TrainWeightSetsMatchOneTrainingPerSetInOrder) {
  const BlenderKernels& ref = scalar_blender_kernels();
  constexpr int kStride = kMaxLength + 16;
  constexpr size_t kBytes = size_t(kStride) * kMaxWeightedSums * sizeof(int16_t);
  std::mt19937 rng(12);
  MemoryAccount account;
  ZeroedArray<int16_t> t(account, kStride, 16);
  ZeroedArray<int16_t> start(account, int64_t(kStride) * kMaxWeightedSums, 16);
  ZeroedArray<int16_t> w_ref(account, int64_t(kStride) * kMaxWeightedSums, 16);
  ZeroedArray<int16_t> w_kernel(account, int64_t(kStride) * kMaxWeightedSums, 16);
  std::vector<int> lengths = {1, 7, 8, 16, 24};
  for (int n = 32; n <= kMaxLength; n += 56) lengths.push_back(n);
  lengths.push_back(kMaxLength);
  for (Profile p : {Profile::kUniform, Profile::kLogits, Profile::kExtremes}) {
    for (int i = 0; i < kStride; ++i) t[i] = draw(rng, p, false);
    for (int64_t i = 0; i < start.size(); ++i) start[i] = draw(rng, p, true);
    for (int n : lengths) {
      for (int count = 1; count <= kMaxWeightedSums; ++count) {
        // Odd rounds name set 0 again at every third place and shift the
        // others by 8 elements (16 bytes).
        const bool odd = (n + count) % 2 == 1;
        int errs[kMaxWeightedSums];
        size_t offsets[kMaxWeightedSums];
        for (int j = 0; j < count; ++j) {
          offsets[j] = odd && j % 3 == 2 ? offsets[0] : size_t(j) * kStride + ((n + j) % 2 ? 8 : 0);
          errs[j] = j == 1 ? -28665 : j == 2 ? 28672 : int(rng() % (28672 + 28665 + 1)) - 28665;
        }
        std::memcpy(w_ref.data(), start.data(), kBytes);
        for (int j = 0; j < count; ++j) ref.train_weights(t.data(), w_ref.data() + offsets[j], n, errs[j]);
        for (const BlenderKernels* k : available_kernels()) {
          std::memcpy(w_kernel.data(), start.data(), kBytes);
          int16_t* sets[kMaxWeightedSums];
          for (int j = 0; j < count; ++j) sets[j] = w_kernel.data() + offsets[j];
          k->train_weight_sets(t.data(), sets, errs, count, n);
          ASSERT_EQ(std::memcmp(w_kernel.data(), w_ref.data(), kBytes), 0)
              << k->name << " profile " << int(p) << " n=" << n << " count=" << count;
        }
      }
    }
  }
}

// Repeated training drives weights into both limits; the sets must agree on
// every step of the way, not just on one update.
TEST(BlenderKernelsTest, SimdTrainingAgreesThroughSaturation) {
  const BlenderKernels& ref = scalar_blender_kernels();
  std::mt19937 rng(7);
  MemoryAccount account;
  ZeroedArray<int16_t> t(account, kMaxLength, 16);
  for (int i = 0; i < kMaxLength; ++i) t[i] = int16_t(int(rng() % 4095) - 2047);
  for (const BlenderKernels* k : available_kernels()) {
    if (k == &ref) continue;
    ZeroedArray<int16_t> w_ref(account, kMaxLength, 16);
    ZeroedArray<int16_t> w_simd(account, kMaxLength, 16);
    for (int step = 0; step < 300; ++step) {
      int err = step < 150 ? 28672 : -28665;
      ref.train_weights(t.data(), w_ref.data(), kMaxLength, err);
      k->train_weights(t.data(), w_simd.data(), kMaxLength, err);
      ASSERT_EQ(std::memcmp(w_simd.data(), w_ref.data(), kMaxLength * sizeof(int16_t)), 0)
          << k->name << " step " << step;
      ASSERT_EQ(k->weighted_sum(t.data(), w_simd.data(), kMaxLength),
                ref.weighted_sum(t.data(), w_ref.data(), kMaxLength))
          << k->name << " step " << step;
      if (step == 149) {  // the fixture does reach the limits
        int saturated = 0;
        for (int i = 0; i < kMaxLength; ++i) saturated += w_ref[i] == 32767 || w_ref[i] == -32768;
        ASSERT_GT(saturated, kMaxLength / 2);
      }
    }
  }
}

}  // namespace
}  // namespace kavrel
