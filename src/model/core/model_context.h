#ifndef KAVREL_MODEL_CORE_MODEL_CONTEXT_H_
#define KAVREL_MODEL_CORE_MODEL_CONTEXT_H_

#include <cstdint>

#include "common/memory_account.h"
#include "model/core/bit_context.h"
#include "model/core/blender_kernels.h"
#include "model/core/lagged_random.h"
#include "model/core/model_id.h"
#include "model/core/model_messages.h"

namespace kavrel {

// The table unit of level 0; level n uses kLevel0MemUnit << n bytes. Fuzz
// builds may define KAVREL_SMALL_TABLES (CMake option KAVREL_FUZZ_SMALL_TABLES)
// to make every model table 256 times smaller (and fold the tables of fixed
// size, the Blender's weight sets, the direct and refinement maps, onto a
// few KB), so that an input sets up a whole run's models in milliseconds
// and the fuzzer's time goes to coding. The code run is the same; the
// archives are not kavrel's format (they are extracted by the same build
// alone).
#ifdef KAVREL_SMALL_TABLES
inline constexpr uint32_t kLevel0MemUnit = 0x100;
#else
inline constexpr uint32_t kLevel0MemUnit = 0x10000;
#endif

// Switches for benchmarks and tests only; the command line never sets them.
// Switching a model off changes the archive format; forcing the scalar
// kernels or any other set does not (every kernel set computes the same values).
struct ModelOptions {
  // Bit model_bit(id) set: the model with that id is not called (ablation runs).
  uint32_t disabled_models = 0;
  // The Blender kernels to use instead of the CPU's best (for instance
  // &scalar_blender_kernels() or blender_kernels_named("sse2")); nullptr
  // picks the best. Every set gives the same archives.
  const BlenderKernels* kernel_set = nullptr;
};

// Everything a model shares with the rest of one run: the level and its
// table unit, the memory account, the global bit context (read only: only
// the predictor advances it), the one random generator, the Blender kernels
// and the message sink. One object per run; models keep a reference to it.
// Constructing it sizes the history ring (bits().ring) to 8 * mem_unit.
//
// The random generator is drawn from, in the fixed order of the model
// combination, by the HistoryHashMaps (slot replacement) and nothing else:
// any new draw changes the archive format.
class ModelContext {
 public:
  ModelContext(MemoryAccount& memory, int level, ModelOptions options = {}, ModelMessages messages = ModelMessages())
      : memory(memory),
        level(level),
        mem_unit(kLevel0MemUnit << level),
        options(options),
        kernels(options.kernel_set != nullptr ? *options.kernel_set : best_blender_kernels()),
        messages(messages) {
    bits_.ring.create(memory, int64_t(mem_unit) * 8);
    bits_.ring_mask = mem_unit * 8 - 1;
  }

  ModelContext(const ModelContext&) = delete;
  ModelContext& operator=(const ModelContext&) = delete;

  bool model_enabled(ModelId id) const { return (options.disabled_models & model_bit(id)) == 0; }

  // The global bit context and history, as every model sees them.
  const BitContext& bits() const { return bits_; }
  // For the predictor's advance step (and test drivers that play its part).
  BitContext& mutable_bits() { return bits_; }

  MemoryAccount& memory;
  const int level;          // 0..9
  const uint32_t mem_unit;  // kLevel0MemUnit << level bytes
  const ModelOptions options;
  const BlenderKernels& kernels;
  const ModelMessages messages;
  LaggedRandom random;

 private:
  BitContext bits_;
};

}  // namespace kavrel

#endif  // KAVREL_MODEL_CORE_MODEL_CONTEXT_H_
