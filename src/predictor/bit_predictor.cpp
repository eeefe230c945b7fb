#include "predictor/bit_predictor.h"

// Stand-in until the model combination lands: a constant prediction of 2048
// that still advances the global bit context.
namespace kavrel {

class ModelCombiner {};
class RefineChain {};

BitPredictor::BitPredictor(ModelContext& context) : ctx_(&context) {}
BitPredictor::~BitPredictor() = default;
BitPredictor::BitPredictor(BitPredictor&&) noexcept = default;

void BitPredictor::update(int bit) {
  BitContext& b = ctx_->bits;
  b.last_bit = bit;
  b.partial_byte = b.partial_byte * 2 + bit;
  if (b.partial_byte >= 256) {
    uint32_t byte = uint32_t(b.partial_byte) & 255;
    b.ring[b.hist_pos & b.ring_mask] = uint8_t(byte);
    ++b.hist_pos;
    b.last4 = (b.last4 << 8) + byte;
    b.partial_byte = 1;
  }
  b.bit_pos = (b.bit_pos + 1) & 7;
  probability_ = 2048;
}

}  // namespace kavrel
