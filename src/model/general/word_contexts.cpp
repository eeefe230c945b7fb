/*
 * Rolls the latest byte into word and line state, then derives the contexts from the result. A
 * word character extends the current hash; the first other byte after a word pushes that hash into
 * the list of previous words, and further separators leave the list alone.
 */
#include "model/general/word_contexts.h"

#include <algorithm>

namespace kavrel {

void WordContexts::update(const BitContext& bits, Values& out) {
  const uint32_t b1 = bits.recent_byte(1);
  uint32_t c = b1;
  if (c >= 0x41 && c <= 0x5A) c += 32;
  if ((c >= 0x61 && c <= 0x7A) || c >= 128) {
    word_cur_ = word_cur_ * 8416 + c;
    text_hash_ = text_hash_ * 15952 + c;
  } else if (word_cur_ != 0) {
    // The oldest slot is written first, so that each hash is moved on before it is overwritten.
    word_prev_[4] = word_prev_[3] * 23;
    word_prev_[3] = word_prev_[2] * 19;
    word_prev_[2] = word_prev_[1] * 17;
    word_prev_[1] = word_prev_[0] * 13;
    word_prev_[0] = word_cur_ * 11;
    word_cur_ = 0;
  }
  if (c == 0x0A) {
    prev_line_start_ = line_start_;
    line_start_ = bits.hist_pos - 1;
  }
  // Just after a line feed col is 1, so above is the first byte of the previous line.
  const uint32_t col = std::min<uint32_t>(bits.hist_pos - line_start_, 255);
  const uint32_t above = bits.at(prev_line_start_ + col);
  const uint32_t h0 = word_cur_ * 271 + b1;
  const uint32_t w1 = word_prev_[0], w2 = word_prev_[1], w3 = word_prev_[2];

  out = {h0,
         word_cur_,
         h0 + w1,
         w1 * 31 + word_cur_,
         h0 + w1 + w2 * 29,
         text_hash_ & 0xFFFFFF,
         text_hash_ & 0xFFFFF,
         h0 + w2,
         h0 + w3,
         h0 + word_prev_[3],
         h0 + word_prev_[4],
         b1 | uint32_t(bits.recent_byte(3)) << 8 | uint32_t(bits.recent_byte(5)) << 16,
         uint32_t(bits.recent_byte(2)) | uint32_t(bits.recent_byte(4)) << 8 | uint32_t(bits.recent_byte(6)) << 16,
         h0 + w1 + w3,
         h0 + w2 + w3,
         col << 16 | b1 << 8 | above,
         b1 << 8 | above,
         col << 8 | b1,
         col};
}

}  // namespace kavrel
