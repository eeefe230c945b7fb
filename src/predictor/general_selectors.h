#ifndef KAVREL_PREDICTOR_GENERAL_SELECTORS_H_
#define KAVREL_PREDICTOR_GENERAL_SELECTORS_H_

#include <algorithm>
#include <cstdint>

#include "framing/segment_types.h"
#include "model/core/bit_context.h"

namespace kavrel {

// Contexts of the weight-set selectors of the general path that are more
// than a byte lookup. c1, c2, c3 are the last three whole bytes.

// 0..255: the order-n hit count above 2 (at most 7 with nine contexts),
// the top three bits of c1, whether c1 repeats c2, and whether the current
// frame holds x86 code.
inline int order_selector(int order_found, uint32_t c1, uint32_t c2, int segment_type) {
  return std::max(order_found - 2, 0) + 8 * int(c1 >> 5) + (c1 == c2 ? 64 : 0) +
         (segment_type == kSegmentExe ? 128 : 0);
}

// 0..1535. Within a byte (bit_pos > 0): the top three bits of c1 and c2, the
// bit position (saturated at 5) and the first two bits of the current byte,
// where at bit_pos 1 the missing second bit is the top bit of c3. At a byte
// boundary: the top nibble of c1, top two bits of c2 and top bits of c3 and
// of the byte before it (0..255).
inline int bit_selector(const BitContext& bits) {
  const uint32_t c1 = bits.recent_byte(1);
  const uint32_t c2 = bits.recent_byte(2);
  const uint32_t c3 = bits.recent_byte(3);
  const int bit_pos = bits.bit_pos;
  if (bit_pos == 0) {
    return int((c1 & 0xF0) + 4 * (c2 >> 6) + 2 * (bits.recent_byte(4) >> 7) + (c3 >> 7));
  }
  const uint32_t t = (uint32_t(bits.partial_byte) << (8 - bit_pos)) + (bit_pos == 1 ? c3 >> 1 : 0);
  return int((c1 >> 5) + 8 * (32 * uint32_t(std::min(bit_pos, 5)) + (c2 >> 5)) + (t & 0xC0));
}

}  // namespace kavrel

#endif  // KAVREL_PREDICTOR_GENERAL_SELECTORS_H_
