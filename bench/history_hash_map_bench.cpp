// Throughput of the hashed context maps as the order-n path drives them: a
// HistoryHashMap with nine order contexts (orders 0..6, 8, 14) and three
// RunPredictors (orders 7, 10, 12), over 4 MB of text. Reported as
// context-bytes per second (one context coded through its eight bits).
// The argument is the map's size in KiB: 32 MiB as at level 5 (where the
// order map has 64 MiB), and 64 KiB, which stays in cache and so shows the
// cost of the work apart from the memory latency.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "common/memory_account.h"
#include "model/core/blender.h"
#include "model/core/history_hash_map.h"
#include "model/core/model_context.h"
#include "predictor/bit_predictor.h"

namespace kavrel {
namespace {

constexpr size_t kInputBytes = 4 << 20;

// Text of the corpus next to the source tree when present, else generated
// text-like bytes (words of a skewed vocabulary, punctuation, line breaks).
const std::string& input_text() {
  static const std::string text = [] {
    std::string s;
    std::string root = __FILE__;
    root = root.substr(0, root.rfind('/'));
    root = root.substr(0, root.rfind('/'));
    for (const char* name : {"prose.txt", "src.h", "page.html"}) {
      std::FILE* f = std::fopen((root + "/../shared/corpus/" + name).c_str(), "rb");
      if (f == nullptr) continue;
      char buffer[1 << 16];
      size_t got;
      while (s.size() < kInputBytes && (got = std::fread(buffer, 1, sizeof buffer, f)) > 0) s.append(buffer, got);
      std::fclose(f);
    }
    uint32_t r = 2463534242u;
    std::vector<std::string> words;
    for (int w = 0; w < 4000; ++w) {
      std::string word;
      r = r * 1664525u + 1013904223u;
      const int length = 1 + int(r >> 29) + int(r >> 27 & 3);
      for (int k = 0; k < length; ++k) {
        r = r * 1664525u + 1013904223u;
        word += char('a' + (r >> 24) % 26);
      }
      words.push_back(word);
    }
    while (s.size() < kInputBytes) {
      r = r * 1664525u + 1013904223u;
      const uint32_t u = r >> 16;
      s += words[(u * u >> 16) % words.size()];  // skewed toward low ranks
      s += (r & 15) == 0 ? ".\n" : (r & 7) == 1 ? ", " : " ";
    }
    s.resize(kInputBytes);
    return s;
  }();
  return text;
}

void BM_OrderMap(benchmark::State& state) {
  const std::string& text = input_text();
  for (auto _ : state) {
    state.PauseTiming();
    MemoryAccount memory;
    ModelContext ctx(memory, 5);
    HistoryHashMap map(ctx, uint32_t(state.range(0)) << 10, 9);
    RunPredictor runs[3] = {{ctx, ctx.mem_unit / 4}, {ctx, ctx.mem_unit / 4}, {ctx, ctx.mem_unit / 4}};
    Blender blender(memory, ctx.kernels, 64, 1, 1, 0);
    uint32_t order_hash[16] = {};
    int found = 0;
    state.ResumeTiming();

    for (unsigned char byte : text) {
      for (int k = 7; k >= 0; --k) {
        if (ctx.bits().bit_pos == 0) {
          const uint32_t c1 = ctx.bits().recent_byte(1);
          for (int o = 15; o > 0; --o) order_hash[o] = order_hash[o - 1] * 257u + c1 + 1;
          for (int o = 0; o <= 6; ++o) map.set_context(order_hash[o]);
          runs[0].set_context(order_hash[7]);
          map.set_context(order_hash[8]);
          runs[1].set_context(order_hash[10]);
          runs[2].set_context(order_hash[12]);
          map.set_context(order_hash[14]);
        }
        found += map.contribute(blender);
        for (RunPredictor& run : runs) run.contribute(blender);
        blender.learn(ctx.bits().last_bit);
        advance_bit_context(ctx.mutable_bits(), byte >> k & 1);
      }
    }
    benchmark::DoNotOptimize(found);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(text.size()) * 9);
  state.SetLabel("items: order contexts x bytes (9 per byte), 3 run predictors alongside");
}
BENCHMARK(BM_OrderMap)->Arg(32 << 10)->Arg(64)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
}  // namespace kavrel
