#ifndef KAVREL_MODEL_CORE_MODEL_CONTEXT_H_
#define KAVREL_MODEL_CORE_MODEL_CONTEXT_H_

#include <cstdint>

#include "common/memory_account.h"
#include "model/core/bit_context.h"
#include "model/core/blender_kernels.h"
#include "model/core/lagged_random.h"

namespace kavrel {

// Switches for benchmarks and tests only; the command line never sets them.
// Any switch other than the defaults changes the archive format.
struct ModelOptions {
  // Bit i set: the general model with ModelId i is not called (ablation runs).
  uint32_t disabled_models = 0;
  // Use the plain scalar Blender kernels instead of the CPU's best.
  bool force_scalar_kernels = false;
};

// Identifiers of the switchable models, in the order of the model combination.
enum class ModelId : uint32_t {
  kLongMatch = 0,
  kSkipContext,
  kMarkerDistance,
  kBilevelRow,
  kRecordLength,
  kWordContext,
  kSuccessorHistory,
  kMarkovGraph,
  kX86Opcode,
};

// Everything a model shares with the rest of one run: the level and its
// table unit, the memory account, the global bit context, the one random
// generator and the Blender kernels. One object per run; models keep a
// reference to it. Constructing it sizes the HistoryRing to 8 * mem_unit.
class ModelContext {
 public:
  ModelContext(MemoryAccount& memory, int level, ModelOptions options = {})
      : memory(memory),
        level(level),
        mem_unit(uint32_t(0x10000) << level),
        options(options),
        kernels(options.force_scalar_kernels ? scalar_blender_kernels() : best_blender_kernels()) {
    bits.ring.create(memory, int64_t(mem_unit) * 8);
    bits.ring_mask = mem_unit * 8 - 1;
  }

  ModelContext(const ModelContext&) = delete;
  ModelContext& operator=(const ModelContext&) = delete;

  bool model_enabled(ModelId id) const { return (options.disabled_models >> uint32_t(id) & 1) == 0; }

  MemoryAccount& memory;
  const int level;          // 0..9
  const uint32_t mem_unit;  // 0x10000 << level bytes
  const ModelOptions options;
  const BlenderKernels& kernels;
  BitContext bits;
  LaggedRandom random;
};

}  // namespace kavrel

#endif  // KAVREL_MODEL_CORE_MODEL_CONTEXT_H_
