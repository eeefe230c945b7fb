#include "model/core/blender_kernels.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "common/cpu_features.h"
#include "common/memory_account.h"
#include "common/zeroed_array.h"
#include "gtest/gtest.h"
#include "model/core/blender_kernels_internal.h"

namespace kavrel {
namespace {

constexpr int kMaxLength = 800;

// Every kernel set this CPU can run, the scalar reference first.
std::vector<const BlenderKernels*> available_kernels() {
  std::span<const BlenderKernels* const> sets = available_blender_kernels();
  return {sets.begin(), sets.end()};
}

// The instruction sets whose kernels this build compiled with their flags
// (the build's list, comma-separated).
std::vector<std::string> sets_built() {
  std::vector<std::string> names;
  std::string list = KAVREL_SIMD_SETS;
  for (size_t start = 0; start < list.size();) {
    size_t end = list.find(',', start);
    if (end == std::string::npos) end = list.size();
    names.push_back(list.substr(start, end - start));
    start = end + 1;
  }
  return names;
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
  std::span<const BlenderKernels* const> sets = available_blender_kernels();
  ASSERT_FALSE(sets.empty());
  EXPECT_EQ(sets.front(), &scalar_blender_kernels());
  EXPECT_EQ(&best_blender_kernels(), sets.back());
  for (size_t i = 0; i < sets.size(); ++i) {
    const BlenderKernels* k = sets[i];
    EXPECT_STREQ(k->name, instruction_set_name(k->instruction_set));
    EXPECT_TRUE(cpu_supports(k->instruction_set)) << k->name;
    EXPECT_EQ(blender_kernels_named(k->name), k);
    // Slowest first: each set needs a later instruction set than the one before.
    if (i > 0) {
      EXPECT_GT(k->instruction_set, sets[i - 1]->instruction_set) << k->name;
    }
  }
  // Every instruction set the build compiled kernels for is offered exactly
  // where the CPU has it; a build without them offers the scalar set alone.
  std::vector<std::string> built = sets_built();
#if KAVREL_X86_KERNELS
  EXPECT_FALSE(built.empty());
#else
  EXPECT_TRUE(built.empty());
  EXPECT_EQ(sets.size(), 1u);
#endif
  for (const std::string& name : built) {
    InstructionSet set = InstructionSet::kScalar;
    for (InstructionSet s : {InstructionSet::kSse2, InstructionSet::kAvx2, InstructionSet::kAvx512}) {
      if (name == instruction_set_name(s)) set = s;
    }
    ASSERT_NE(set, InstructionSet::kScalar) << "unknown instruction set " << name;
    EXPECT_EQ(blender_kernels_named(name.c_str()) != nullptr, cpu_supports(set)) << name;
  }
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
// at each 16-byte offset of each array within a 64-byte cache line (the
// packed kernels step up to a line, which moves where each step falls).
TEST(BlenderKernelsTest, SimdKernelsMatchTheScalarReferenceBitForBit) {
  const BlenderKernels& ref = scalar_blender_kernels();
  std::vector<const BlenderKernels*> simd = available_kernels();
  simd.erase(simd.begin());
  if (simd.empty()) GTEST_SKIP() << "this build has only the scalar kernels";

  std::vector<int> lengths = {1, 2, 3, 4, 5, 6, 7};
  for (int n = 8; n <= kMaxLength; n += 8) lengths.push_back(n);
  const int fixed_errors[] = {-28665, 28672, 1, -1, 7, -7, 14231, 65536 + 5, -65536 - 5};
  constexpr int kSize = kMaxLength + 24;
  constexpr size_t kBytes = kSize * sizeof(int16_t);

  std::mt19937 rng(20261222);
  MemoryAccount account;
  ZeroedArray<int16_t> t_block(account, kSize, 16);
  ZeroedArray<int16_t> w_block(account, kSize, 16);
  ZeroedArray<int16_t> w_ref(account, kSize, 16);
  ZeroedArray<int16_t> w_simd(account, kSize, 16);
  for (Profile p : {Profile::kUniform, Profile::kLogits, Profile::kExtremes}) {
    for (int n : lengths) {
      for (int round = 0; round < 8; ++round) {
        // Steps of 8 elements (16 bytes): each array at every offset
        // within a 64-byte line.
        const int t_offset = 8 * (round % 4);
        const int w_offset = 8 * (round / 2 % 4);
        for (int i = 0; i < kSize; ++i) {
          t_block[i] = draw(rng, p, false);
          w_block[i] = draw(rng, p, true);
        }
        const int16_t* t = t_block.data() + t_offset;
        int err = round % 2 == 0 ? fixed_errors[rng() % 9] : int(rng() % (28672 + 28665 + 1)) - 28665;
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
// or repeated, at every 16-byte offset in a cache line), exactly the reference's
// weighted_sum of that set, at every length the Blender uses.
TEST(BlenderKernelsTest, WeightedSumsMatchOneSumPerSet) {
  const BlenderKernels& ref = scalar_blender_kernels();
  constexpr int kStride = kMaxLength + 24;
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
          // Odd rounds repeat set 0 at every third place; the others
          // start 0, 8, 16 or 24 elements (16-byte steps) into their row.
          const bool repeat = (n + count) % 2 == 1 && j % 3 == 2;
          sets[j] = repeat ? sets[0] : w.data() + size_t(j) * kStride + 8 * ((n / 8 + j) % 4);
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
// (distinct or one set named twice, at every 16-byte offset in a cache
// line, each with
// its own error), exactly the weights of the reference's train_weights
// called set by set in order, and touches nothing past the rounded length.
TEST(BlenderKernelsTest, TrainWeightSetsMatchOneTrainingPerSetInOrder) {
  const BlenderKernels& ref = scalar_blender_kernels();
  constexpr int kStride = kMaxLength + 32;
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
        // Odd rounds name set 0 again at every third place; the others
        // start 0, 8, 16 or 24 elements (16-byte steps) into their row.
        const bool odd = (n + count) % 2 == 1;
        int errs[kMaxWeightedSums];
        size_t offsets[kMaxWeightedSums];
        for (int j = 0; j < count; ++j) {
          offsets[j] = odd && j % 3 == 2 ? offsets[0] : size_t(j) * kStride + 8 * ((n / 8 + j) % 4);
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

// Inputs and weights that end exactly at an inaccessible page, or start
// right after one: every kernel set reads and writes nothing outside the
// rounded length (a full-width step past a short tail, or a step back to a
// cache line, would fault here), with the reference's results.
TEST(BlenderKernelsTest, KernelsStayInsideTheRoundedLength) {
  const size_t page = size_t(sysconf(_SC_PAGESIZE));
  ASSERT_GE(page, kMaxLength * sizeof(int16_t));
  // Two usable pages, each between inaccessible ones: inputs, then weights.
  const size_t bytes = 5 * page;
  void* map = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(map, MAP_FAILED);
  char* base = static_cast<char*>(map);
  for (size_t guard : {size_t(0), 2 * page, 4 * page}) ASSERT_EQ(mprotect(base + guard, page, PROT_NONE), 0);
  int16_t* t_page = reinterpret_cast<int16_t*>(base + page);
  int16_t* w_page = reinterpret_cast<int16_t*>(base + 3 * page);
  const int per_page = int(page / sizeof(int16_t));
  std::mt19937 rng(5);
  std::vector<int16_t> w_start(per_page);
  for (int i = 0; i < per_page; ++i) {
    t_page[i] = int16_t(int(rng() % 4095) - 2047);
    w_start[i] = int16_t(rng());
  }
  const BlenderKernels& ref = scalar_blender_kernels();
  std::vector<int16_t> w_ref(per_page);
  for (int n = 8; n <= kMaxLength; n += 8) {
    for (bool at_end : {true, false}) {
      const int first = at_end ? per_page - n : 0;
      const int16_t* t = t_page + first;
      const int errs[3] = {14231, -28665, 28672};
      std::copy(w_start.begin(), w_start.end(), w_ref.begin());
      const int32_t sum = ref.weighted_sum(t, w_ref.data() + first, n);
      for (int err : errs) ref.train_weights(t, w_ref.data() + first, n, err);
      for (const BlenderKernels* k : available_kernels()) {
        SCOPED_TRACE(std::string(k->name) + " n=" + std::to_string(n) + (at_end ? " at the end" : " at the start"));
        std::copy(w_start.begin(), w_start.end(), w_page);
        int16_t* w = w_page + first;
        ASSERT_EQ(k->weighted_sum(t, w, n), sum);
        const int16_t* sets[3] = {w, w, w};
        int32_t sums[3];
        k->weighted_sums(t, sets, 3, n, sums);
        for (int32_t s : sums) ASSERT_EQ(s, sum);
        k->train_weights(t, w, n, errs[0]);
        int16_t* trained[2] = {w, w};
        k->train_weight_sets(t, trained, errs + 1, 2, n);
        ASSERT_TRUE(std::equal(w_ref.begin(), w_ref.end(), w_page));
      }
    }
  }
  munmap(map, bytes);
}

}  // namespace
}  // namespace kavrel
