#ifndef KAVREL_MODEL_GENERAL_MARKER_CONTEXTS_H_
#define KAVREL_MODEL_GENERAL_MARKER_CONTEXTS_H_

#include <array>
#include <cstdint>

#include "model/core/bit_context.h"

namespace kavrel {

// The byte-boundary state of MarkerDistanceModel: the positions just after
// the last NUL, the last space and the last line-end byte (0xFF, 0x0D or
// 0x0A). All start at 0, so before the first marker the distance runs from
// the start of the run. Kept apart from the hash map so that the contexts
// can be checked on their own.
class MarkerContexts {
 public:
  static constexpr int kCount = 3;
  using Values = std::array<uint32_t, kCount>;

  // At bit_pos 0: takes B(1) into the positions and writes the three
  // distances (at most 255), each with B(1), to out.
  void update(const BitContext& bits, Values& out);

 private:
  uint32_t pos_nul_ = 0;
  uint32_t pos_space_ = 0;
  uint32_t pos_line_ = 0;
};

}  // namespace kavrel

#endif  // KAVREL_MODEL_GENERAL_MARKER_CONTEXTS_H_
