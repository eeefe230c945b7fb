// Every hashed general model's memory and inputs per bit, in one table: what
// constructing it charges to the run (its maps and tables, at two levels, so
// that the sizes that follow mem_unit are seen to follow it), and how many
// Blender inputs each call adds when it is called from the first coded bit
// of a run on (none before the first byte boundary, when no context is set).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "gtest/gtest.h"
#include "model/core/blender.h"
#include "model/core/history_hash_map.h"
#include "model/core/model_context.h"
#include "model/general/marker_distance_model.h"
#include "model/general/record_length_model.h"
#include "model/general/skip_context_model.h"
#include "model/general/successor_history_model.h"
#include "model/general/word_context_model.h"
#include "model/general/x86_opcode_model.h"
#include "support/model_drive.h"

namespace kavrel {
namespace {

using test::bytes_of;

struct Footprint {
  uint64_t bytes = 0;       // charged by the constructor
  std::vector<int> inputs;  // added per bit
};

// Constructs a Model in ctx and calls it on every bit of text.
template <class Model, class Contribute>
Footprint measure(ModelContext& ctx, std::string_view text, Contribute contribute) {
  Footprint f;
  const uint64_t before = ctx.memory.total();
  Model model(ctx);
  f.bytes = ctx.memory.total() - before;
  f.inputs = test::inputs_per_bit(ctx, text, [&](Blender& b) { contribute(model, b); });
  return f;
}

uint64_t map_bytes(ModelContext& ctx, uint32_t size, int contexts) {
  return bytes_of<HistoryHashMap>(ctx, size, contexts);
}

struct Case {
  const char* name;
  Footprint (*measure)(ModelContext& ctx);
  uint64_t (*expected_bytes)(ModelContext& ctx);
  int inputs_per_bit;
};

const Case kCases[] = {
    {"marker-distance: one map of three contexts",
     [](ModelContext& ctx) {
       return measure<MarkerDistanceModel>(ctx, "a b\n", [](auto& m, Blender& b) { m.contribute(b); });
     },
     [](ModelContext& ctx) { return map_bytes(ctx, ctx.mem_unit, 3); }, 6 * 3},
    {"successor-history: one map of six contexts and its byte tables",
     [](ModelContext& ctx) {
       return measure<SuccessorHistoryModel>(ctx, "abab", [](auto& m, Blender& b) { m.contribute(b); });
     },
     [](ModelContext& ctx) { return map_bytes(ctx, ctx.mem_unit, 6) + 256 * 4 + 65536 * 2; }, 6 * 6},
    {"skip-context: one map of 48 contexts, 40 of them set",
     [](ModelContext& ctx) {
       return measure<SkipContextModel>(ctx, "a;b", [](auto& m, Blender& b) { m.contribute(b, 0, 0); });
     },
     [](ModelContext& ctx) { return map_bytes(ctx, 2 * ctx.mem_unit, 48); }, 6 * 40},
    {"word-context: one map of 20 contexts, 19 of them set",
     [](ModelContext& ctx) {
       return measure<WordContextModel>(ctx, "One two", [](auto& m, Blender& b) { m.contribute(b); });
     },
     [](ModelContext& ctx) { return map_bytes(ctx, 16 * ctx.mem_unit, 20); }, 6 * 19},
    {"record-length: four maps of three contexts and the record tables",
     [](ModelContext& ctx) {
       return measure<RecordLengthModel>(ctx, "\x01\x02\x03", [](auto& m, Blender& b) { m.contribute(b); });
     },
     [](ModelContext& ctx) {
       return map_bytes(ctx, 32768, 3) + map_bytes(ctx, 16384, 3) + map_bytes(ctx, 65536, 3) +
              map_bytes(ctx, ctx.mem_unit, 3) + 4 * 256 * 4 + 65536 * 4;
     },
     4 * 6 * 3},
    {"x86-opcode: one map of twelve hypotheses",
     [](ModelContext& ctx) {
       const std::string code = "\x8B\x45\x08\x0F\xB6\xC0\xC3\x90";
       return measure<X86OpcodeModel>(ctx, code + code + code, [](auto& m, Blender& b) { m.contribute(b); });
     },
     [](ModelContext& ctx) { return map_bytes(ctx, ctx.mem_unit, kX86Hypotheses); }, 6 * kX86Hypotheses},
};

TEST(GeneralModelFootprintTest, MemoryAndInputsPerBit) {
  for (const Case& c : kCases) {
    for (int level : {0, 2}) {
      SCOPED_TRACE(std::string(c.name) + ", level " + std::to_string(level));
      MemoryAccount memory;
      ModelContext ctx(memory, level);
      const uint64_t expected_bytes = c.expected_bytes(ctx);
      const Footprint f = c.measure(ctx);
      EXPECT_EQ(f.bytes, expected_bytes);
      EXPECT_EQ(f.inputs, test::expected_inputs(f.inputs.size(), c.inputs_per_bit));
    }
  }
}

}  // namespace
}  // namespace kavrel
