#ifndef KAVREL_MODEL_IMAGE_PIXEL_MAPS_H_
#define KAVREL_MODEL_IMAGE_PIXEL_MAPS_H_

#include <array>
#include <cstddef>
#include <utility>

#include "common/memory_account.h"
#include "model/core/bit_context.h"
#include "model/core/blender.h"
#include "model/core/prob_maps.h"
#include "model/core/probability.h"

namespace kavrel {

// The DirectProbMaps of an image model, addressed by pixel predictions: N
// maps of 65536 entries (a row per low byte of the prediction), except map
// `wide`, which has 131072 (a row per 9-bit value).
template <size_t N>
std::array<DirectProbMap, N> make_pixel_maps(MemoryAccount& memory, size_t wide) {
  return [&]<size_t... k>(std::index_sequence<k...>) {
    return std::array<DirectProbMap, N>{DirectProbMap(memory, k == wide ? 131072 : 65536)...};
  }
  (std::make_index_sequence<N>());
}

// Adds each map's logit, in map order (every bit while the model is active).
template <size_t N>
void add_pixel_map_inputs(std::array<DirectProbMap, N>& maps, const BitContext& bits, Blender& blender) {
  for (DirectProbMap& m : maps) blender.add(logit_of_prob(m.predict(bits.partial_byte, bits.last_bit)));
}

}  // namespace kavrel

#endif  // KAVREL_MODEL_IMAGE_PIXEL_MAPS_H_
