#include "model/general/long_match_model.h"

#include <algorithm>

#include "model/core/probability.h"

namespace kavrel {

namespace {
constexpr uint32_t kMaxBackwardLength = 65534;  // the backward count stops here
constexpr uint32_t kMaxLength = 65534;          // cap of the length the inputs see
}  // namespace

LongMatchModel::LongMatchModel(ModelContext& context)
    : ctx_(context),
      hash_mask_(context.mem_unit - 1),
      positions_(context.memory, int64_t(context.mem_unit)),
      bit_map_(context.memory, 65536) {}

// Byte boundary: extend the match being followed, or look one up.
void LongMatchModel::on_byte() {
  const BitContext& b = ctx_.bits();
  hash_ = (hash_ * 7976u + b.recent_byte(1) + 1u) & hash_mask_;
  if (match_len_ > 0) {
    ++match_ptr_;
    ++match_len_;
  } else {
    match_ptr_ = positions_[hash_];
    if (match_ptr_ != 0 && b.hist_pos - match_ptr_ < b.ring_size()) {
      while (match_len_ < kMaxBackwardLength &&
             b.at(match_ptr_ - match_len_ - 1) == b.at(b.hist_pos - match_len_ - 1)) {
        ++match_len_;
      }
    }
  }
  positions_[hash_] = b.hist_pos;
  len_at_byte_ = match_len_;
  bit_map_.set_base(b.hist_pos);
}

int LongMatchModel::contribute(Blender& blender) {
  const BitContext& b = ctx_.bits();
  if (b.bit_pos == 0) on_byte();
  if (match_len_ > kMaxLength) match_len_ = kMaxLength;

  int sign = 0;
  if (match_len_ > 0) {
    const uint32_t predicted = b.at(match_ptr_);
    if (b.at(match_ptr_ - 1) == b.recent_byte(1) && int((predicted + 256) >> (8 - b.bit_pos)) == b.partial_byte) {
      sign = ((predicted >> (7 - b.bit_pos)) & 1) ? 1 : -1;
    } else {
      match_len_ = 0;  // lost until the next byte boundary
    }
  }
  blender.add(sign * int(log_table[match_len_]) * 4);
  blender.add(sign * int(std::min(match_len_, 32u)) * 64);
  blender.add(logit_of_prob(bit_map_.predict(b.partial_byte, b.last_bit)));

  if (b.bit_pos == 7 && match_len_ == 0) {
    // The next boundary looks the table up at one of two slots.
    const uint32_t next = (uint32_t(b.partial_byte) << 1) & 255;
    __builtin_prefetch(&positions_[(hash_ * 7976u + next + 1u) & hash_mask_]);
    __builtin_prefetch(&positions_[(hash_ * 7976u + next + 2u) & hash_mask_]);
  }
  return int(len_at_byte_);
}

}  // namespace kavrel
