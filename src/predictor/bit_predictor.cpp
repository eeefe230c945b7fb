#include "predictor/bit_predictor.h"

#include "predictor/model_combiner.h"
#include "predictor/refine_chain.h"

namespace kavrel {

void advance_bit_context(BitContext& bits, int bit) {
  bits.last_bit = bit;
  bits.partial_byte = bits.partial_byte * 2 + bit;
  if (bits.partial_byte >= 256) {
    const uint32_t byte = uint32_t(bits.partial_byte) & 255;
    bits.ring[bits.hist_pos & bits.ring_mask] = uint8_t(byte);
    ++bits.hist_pos;
    bits.last4 = (bits.last4 << 8) + byte;
    bits.partial_byte = 1;
  }
  bits.bit_pos = (bits.bit_pos + 1) & 7;
}

BitPredictor::BitPredictor(ModelContext& context) : ctx_(&context) {}
BitPredictor::~BitPredictor() = default;
BitPredictor::BitPredictor(BitPredictor&&) noexcept = default;

void BitPredictor::update(int bit) {
  BitContext& bits = ctx_->mutable_bits();
  advance_bit_context(bits, bit);
  if (!combiner_) {
    // The first bit is already in last_bit, so the first calls below train
    // with it.
    combiner_ = std::make_unique<ModelCombiner>(*ctx_);
    refine_ = std::make_unique<RefineChain>(ctx_->memory, bits);
  }
  // The refinement rows are spread over megabytes; their loads overlap the
  // model combination.
  refine_->prefetch(bits);
  const int pm = combiner_->combine();
  probability_ = refine_->refine(pm, bits);
}

}  // namespace kavrel
