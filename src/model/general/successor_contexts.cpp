/*
 * Keeps, for each byte value and byte pair, a shift register of the bytes that came next, and
 * forms contexts from the registers of the latest byte and pair.
 */
#include "model/general/successor_contexts.h"

namespace kavrel {

SuccessorContexts::SuccessorContexts(MemoryAccount& memory) : succ1_(memory, 256), succ2_(memory, 65536) {}

void SuccessorContexts::update(const BitContext& bits, Values& out) {
  const uint32_t b1 = bits.recent_byte(1);
  const uint32_t b2 = bits.recent_byte(2);
  const uint32_t b3 = bits.recent_byte(3);
  succ1_[b2] = succ1_[b2] << 8 | b1;
  uint16_t& older_pair = succ2_[b3 << 8 | b2];
  // The cast drops the oldest successor: 0x4142 followed by 0x43 becomes 0x4243.
  older_pair = uint16_t(older_pair << 8 | b1);

  const uint32_t pair = b2 << 8 | b1;
  const uint32_t t = succ1_[b1] << 8 | b1;
  const uint32_t u = uint32_t(succ2_[pair]) << 16 | pair;
  out = {t & 0xFFFF, t & 0xFFFFFF, t, t & 0xFF00, u & 0xFFFFFF, u};
}

}  // namespace kavrel
