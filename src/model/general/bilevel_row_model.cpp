#include "model/general/bilevel_row_model.h"

#include "model/core/probability.h"

namespace kavrel {

std::array<uint32_t, 3> bilevel_row_contexts(const BilevelRegisters& r) {
  return {
      // The three previous pixels, the three around the one above, and the
      // two left of the one two rows up.
      (r.here & 7) | ((r.up1 >> 4) & 0x38) | ((r.up2 >> 3) & 0xC0),
      // The previous pixel, five pixels of the row above, and the pixels
      // directly above two and three rows up.
      (r.here & 1) | ((r.up1 >> 4) & 0x3E) | ((r.up2 >> 2) & 0x40) | ((r.up3 >> 1) & 0x80) | 0x100,
      // A 16-bit mixture of wider neighbourhoods.
      ((r.here & 0x3F) ^ (r.up1 & 0x3FFE) ^ ((r.up2 << 2) & 0x7F00) ^ ((r.up3 << 5) & 0xF800)) + 0x200,
  };
}

BilevelRowModel::BilevelRowModel(ModelContext& context)
    : ctx_(context),
      histories_(context.memory, kBilevelHistories),
      row_maps_{{StateProbMap(context.memory), StateProbMap(context.memory), StateProbMap(context.memory)}} {}

BilevelRowModel::~BilevelRowModel() = default;

void BilevelRowModel::contribute(Blender& blender) {
  const BitContext& bits = ctx_.bits();
  const int bit = bits.last_bit;
  for (uint32_t i : row_ctx_) histories_[i] = next_state(histories_[i], bit);

  // The pixel coded next is bit s of its byte; the bytes 215, 431 and 647
  // back hold the pixels eight places after the ones above it.
  const int s = 7 - bits.bit_pos;
  regs_.here = regs_.here << 1 | uint32_t(bit);
  regs_.up1 = regs_.up1 << 1 | uint32_t(bits.recent_byte(kBilevelRowBytes - 1) >> s & 1);
  regs_.up2 = regs_.up2 << 1 | uint32_t(bits.recent_byte(2 * kBilevelRowBytes - 1) >> s & 1);
  regs_.up3 = regs_.up3 << 1 | uint32_t(bits.recent_byte(3 * kBilevelRowBytes - 1) >> s & 1);

  row_ctx_ = bilevel_row_contexts(regs_);
  for (int k = 0; k < 3; ++k) blender.add(logit_of_prob(row_maps_[k].predict(histories_[row_ctx_[k]], bit)));
}

}  // namespace kavrel
