#include "model/core/run_predictor.h"

#include "model/core/probability.h"

namespace kavrel {

RunPredictor::RunPredictor(ModelContext& context, uint32_t count)
    : ctx_(context), table_(context.memory, 4, count), current_(table_.find(0)) {}

void RunPredictor::set_context(uint32_t h) {
  uint8_t* e = current();
  const uint8_t b = ctx_.bits.recent_byte(1);
  if (e[2] != 0 && e[3] == b) {
    if (e[2] != 255) ++e[2];
  } else {
    e[2] = 1;
    e[3] = b;
  }
  pending_hash_ = h;
  pending_ = true;
  table_.prefetch(h);
}

void RunPredictor::contribute(Blender& blender) {
  const uint8_t* e = current();
  const int count = e[2];
  const int byte = e[3];
  const int bit_pos = ctx_.bits.bit_pos;
  const int v = 8 * log_table[count + 1];
  const int signed_v = ((byte >> (7 - bit_pos)) & 1) != 0 ? v : -v;
  blender.add(((byte + 256) >> (8 - bit_pos)) == ctx_.bits.partial_byte ? signed_v : 0);
}

}  // namespace kavrel
