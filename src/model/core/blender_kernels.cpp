// Run-time choice of the Blender kernels from the CPU's features.

#include "model/core/blender_kernels.h"

#include <array>
#include <cstring>

#include "common/cpu_features.h"
#include "model/core/blender_kernels_internal.h"

namespace kavrel {
namespace {

constexpr size_t kSetCount = std::size(internal::kBlenderKernelSets);

// The sets of kBlenderKernelSets that this build has and this CPU runs, in
// their order; found once.
struct AvailableSets {
  AvailableSets() {
    for (const BlenderKernels* const* entry : internal::kBlenderKernelSets) {
      const BlenderKernels* set = *entry;
      if (set != nullptr && cpu_supports(set->instruction_set)) sets[count++] = set;
    }
  }
  std::array<const BlenderKernels*, kSetCount> sets{};
  size_t count = 0;
};

const AvailableSets& available_sets() {
  static const AvailableSets available;
  return available;
}

}  // namespace

const BlenderKernels& scalar_blender_kernels() { return *internal::kScalarBlenderKernels; }

std::span<const BlenderKernels* const> available_blender_kernels() {
  const AvailableSets& available = available_sets();
  return {available.sets.data(), available.count};
}

const BlenderKernels& best_blender_kernels() { return *available_blender_kernels().back(); }

const BlenderKernels* blender_kernels_named(const char* name) {
  for (const BlenderKernels* set : available_blender_kernels()) {
    if (std::strcmp(set->name, name) == 0) return set;
  }
  return nullptr;
}

}  // namespace kavrel
