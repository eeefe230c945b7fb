#include "model/general/marker_contexts.h"

#include <algorithm>

namespace kavrel {

void MarkerContexts::update(const BitContext& bits, Values& out) {
  const uint32_t pos = bits.hist_pos;
  const uint32_t c = bits.recent_byte(1);
  if (c == 0x00) {
    pos_nul_ = pos;
  } else if (c == 0x20) {
    pos_space_ = pos;
  }
  if (c == 0xFF || c == 0x0D || c == 0x0A) pos_line_ = pos;

  auto distance = [pos](uint32_t from) { return std::min<uint32_t>(pos - from, 255); };
  // The line context adds its constant to the shifted byte before the
  // distance is or-ed in; the carry from the addition is part of the key.
  out = {distance(pos_nul_) | c << 8, distance(pos_space_) | c << 8, distance(pos_line_) | ((c << 8) + 234567)};
}

}  // namespace kavrel
