// Blender kernels, scalar reference against the CPU's best packed set, and
// one whole bit of the main Blender.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "common/memory_account.h"
#include "common/zeroed_array.h"
#include "model/core/blender.h"
#include "model/core/blender_kernels.h"

namespace kavrel {
namespace {

const BlenderKernels& pick(bool simd) { return simd ? best_blender_kernels() : scalar_blender_kernels(); }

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

void BM_weighted_sum(benchmark::State& state, bool simd) {
  const BlenderKernels& k = pick(simd);
  const int n = int(state.range(0));
  KernelData d(n);
  for (auto _ : state) {
    benchmark::DoNotOptimize(k.weighted_sum(d.inputs.data(), d.weights.data(), n));
  }
  state.SetLabel(k.name);
  state.SetItemsProcessed(state.iterations() * n);
}

void BM_train_weights(benchmark::State& state, bool simd) {
  const BlenderKernels& k = pick(simd);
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

// learn + 800 adds + 7 selects + output on the main Blender, cycling
// through a fixed set of bits with their own inputs and selections.
void BM_blender_bit(benchmark::State& state, bool simd) {
  const BlenderKernels& k = pick(simd);
  constexpr int kInputs = 800;
  constexpr int kBits = 64;
  constexpr int kRanges[7] = {264, 256, 256, 256, 256, 256, 1536};
  MemoryAccount account;
  Blender blender(account, k, kInputs, 3088, 7, 128);
  std::vector<int16_t> inputs(size_t(kBits) * kInputs);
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
    const int16_t* in = &inputs[size_t(b) * kInputs];
    for (int i = 0; i < kInputs; ++i) blender.add(in[i]);
    for (int j = 0; j < 7; ++j) blender.select(selects[size_t(b) * 7 + j], kRanges[j]);
    benchmark::DoNotOptimize(blender.output());
    b = (b + 1) % kBits;
  }
  state.SetLabel(k.name);
}

BENCHMARK_CAPTURE(BM_weighted_sum, scalar, false)->Arg(64)->Arg(800);
BENCHMARK_CAPTURE(BM_weighted_sum, simd, true)->Arg(64)->Arg(800);
BENCHMARK_CAPTURE(BM_train_weights, scalar, false)->Arg(64)->Arg(800);
BENCHMARK_CAPTURE(BM_train_weights, simd, true)->Arg(64)->Arg(800);
BENCHMARK_CAPTURE(BM_blender_bit, scalar, false);
BENCHMARK_CAPTURE(BM_blender_bit, simd, true);

}  // namespace
}  // namespace kavrel
