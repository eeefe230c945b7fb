// Blender kernels, every set this CPU runs (scalar reference first), over
// the input counts the Blenders use, and one whole bit of the main Blender.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "common/memory_account.h"
#include "common/zeroed_array.h"
#include "model/core/blender.h"
#include "model/core/blender_kernels.h"

namespace kavrel {
namespace {

// Logit-sized inputs and mixed-sign weights, as the main Blender sees them.
struct KernelData {
  explicit KernelData(int n) : inputs(account, n, 16), weights(account, n, 16) {
    uint32_t s = 1;
    for (int i = 0; i < n; ++i) {
      s = s * 1103515245u + 12345u;
      inputs[i] = int16_t(int(s >> 16) % 4095 - 2047);
      weights[i] = int16_t(s >> 8);
    }
  }
  MemoryAccount account;
  ZeroedArray<int16_t> inputs;
  ZeroedArray<int16_t> weights;
};

void BM_weighted_sum(benchmark::State& state, const BlenderKernels& k) {
  const int n = int(state.range(0));
  KernelData d(n);
  for (auto _ : state) {
    benchmark::DoNotOptimize(k.weighted_sum(d.inputs.data(), d.weights.data(), n));
  }
  state.SetLabel(k.name);
  state.SetItemsProcessed(state.iterations() * n);
}

void BM_train_weights(benchmark::State& state, const BlenderKernels& k) {
  const int n = int(state.range(0));
  KernelData d(n);
  int err = 14231;
  for (auto _ : state) {
    k.train_weights(d.inputs.data(), d.weights.data(), n, err);
    benchmark::ClobberMemory();
    err = -err;  // keeps the weights away from their limits
  }
  state.SetLabel(k.name);
  state.SetItemsProcessed(state.iterations() * n);
}

// learn, the inputs written as the hashed context maps write them (one
// reserved block), 7 selects and output on the main Blender: one bit's
// Blender work at the input count given (64 at levels 1 to 3, about 550 to
// 650 at level 5). The selections cycle through 4096 bits, so the weight
// sets come from all over the 4.9 MB of weights, as in a real run.
void BM_blender_bit(benchmark::State& state, const BlenderKernels& k) {
  const int n = int(state.range(0));
  constexpr int kRows = 64;
  constexpr int kBits = 4096;
  constexpr int kRanges[7] = {264, 256, 256, 256, 256, 256, 1536};
  MemoryAccount account;
  Blender blender(account, k, 800, 3088, 7, 128);
  std::vector<int16_t> inputs(size_t(kRows) * n);
  std::vector<int> selects(size_t(kBits) * 7);
  std::vector<int> bits(kBits);
  uint32_t s = 7;
  auto next = [&s] { return s = s * 1103515245u + 12345u, int(s >> 16); };
  for (auto& x : inputs) x = int16_t(next() % 4095 - 2047);
  for (int b = 0; b < kBits; ++b) {
    for (int j = 0; j < 7; ++j) selects[size_t(b) * 7 + j] = next() % kRanges[j];
    bits[b] = next() & 1;
  }
  int b = 0;
  for (auto _ : state) {
    blender.learn(bits[b]);
    const int16_t* in = &inputs[size_t(b % kRows) * n];
    std::copy(in, in + n, blender.reserve(n));
    for (int j = 0; j < 7; ++j) blender.select(selects[size_t(b) * 7 + j], kRanges[j]);
    benchmark::DoNotOptimize(blender.output());
    b = (b + 1) % kBits;
  }
  state.SetLabel(k.name);
}

// Seven sets at once and seven trained, as the main Blender does per bit.
void BM_weighted_sums7(benchmark::State& state, const BlenderKernels& k) {
  const int n = int(state.range(0));
  KernelData d(n * 7);
  const int16_t* sets[7];
  for (int j = 0; j < 7; ++j) sets[j] = d.weights.data() + size_t(j) * n;
  int32_t sums[7];
  for (auto _ : state) {
    k.weighted_sums(d.inputs.data(), sets, 7, n, sums);
    benchmark::DoNotOptimize(sums);
  }
  state.SetLabel(k.name);
  state.SetItemsProcessed(state.iterations() * n * 7);
}

void BM_train_weight_sets7(benchmark::State& state, const BlenderKernels& k) {
  const int n = int(state.range(0));
  KernelData d(n * 7);
  int16_t* sets[7];
  for (int j = 0; j < 7; ++j) sets[j] = d.weights.data() + size_t(j) * n;
  int errs[7] = {14231, -9000, 3000, -28665, 28672, 700, -7};
  for (auto _ : state) {
    k.train_weight_sets(d.inputs.data(), sets, errs, 7, n);
    benchmark::ClobberMemory();
    for (int& e : errs) e = -e;  // keeps the weights away from their limits
  }
  state.SetLabel(k.name);
  state.SetItemsProcessed(state.iterations() * n * 7);
}

// One benchmark per kernel set and input count: the second layer's 8, the
// small counts of the lower levels and the JPEG Blender, and the main
// Blender's up to 800.
bool register_benchmarks() {
  using Kernel = void (*)(benchmark::State&, const BlenderKernels&);
  const std::pair<const char*, Kernel> kernels[] = {{"weighted_sum", BM_weighted_sum},
                                                    {"train_weights", BM_train_weights},
                                                    {"weighted_sums7", BM_weighted_sums7},
                                                    {"train_weight_sets7", BM_train_weight_sets7}};
  for (const auto& [name, fn] : kernels) {
    for (const BlenderKernels* k : available_blender_kernels()) {
      auto* b = benchmark::RegisterBenchmark((std::string(name) + "/" + k->name).c_str(), fn, *k);
      for (int n : {8, 32, 64, 96, 128, 192, 256, 400, 800}) b->Arg(n);
    }
  }
  for (const BlenderKernels* k : available_blender_kernels()) {
    benchmark::RegisterBenchmark((std::string("blender_bit/") + k->name).c_str(), BM_blender_bit, *k)
        ->Arg(64)
        ->Arg(552)
        ->Arg(800);
  }
  return true;
}

[[maybe_unused]] const bool kRegistered = register_benchmarks();

}  // namespace
}  // namespace kavrel
