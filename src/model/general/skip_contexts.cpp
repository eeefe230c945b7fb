/*
 * Builds the skip contexts from masked views of the last four bytes, pairs of bytes and a running
 * history of character classes. The history must advance exactly once per byte, before the
 * contexts that use it are formed.
 */
#include "model/general/skip_contexts.h"

namespace kavrel {

int skip_char_class(uint8_t v) {
  // Parity is tested first, so 'B' (0x42) is class 0 while 'A' (0x41) is class 1.
  if ((v & 1) == 0) return 0;
  if ((v >= 0x41 && v <= 0x5A) || (v >= 0x61 && v <= 0x7A)) return 1;
  if ((v >= 0x21 && v <= 0x2F) || (v >= 0x3A && v <= 0x40) || (v >= 0x5B && v <= 0x60) || (v >= 0x7B && v <= 0x7E)) {
    return 2;
  }
  if ((v >= 0x09 && v <= 0x0D) || v == 0x20) return 3;
  return 4;
}

void SkipContexts::update(const BitContext& bits, int match_log, int order_found, Values& out) {
  const uint32_t w = bits.last4;
  const uint32_t ml = uint32_t(match_log);
  auto b = [&bits](uint32_t k) { return uint32_t(bits.recent_byte(k)); };

  int n = 0;
  out[n++] = w & 0x00F0F0F0;
  // The addends 1 to 5 fit in the bits their masks clear, so they tag each variant without a
  // carry.
  out[n++] = (w & 0xF0F0F0F0) + 1;
  out[n++] = (w & 0x00F8F8F8) + 2;
  out[n++] = (w & 0xF8F8F8F8) + 3;
  out[n++] = (w & 0x00E0E0E0) + 4;
  out[n++] = (w & 0xE0E0E0E0) + 5;
  out[n++] = (w & 0x00F0F0FF) + 6;
  out[n++] = ml;
  out[n++] = uint32_t(order_found);
  out[n++] = w & 0x00FF00FF;
  out[n++] = w & 0xFF0000FF;
  out[n++] = b(1) | b(5) << 8;
  out[n++] = b(1) | b(6) << 8;
  out[n++] = b(3) | b(6) << 8;
  out[n++] = b(4) | b(8) << 8;
  for (uint32_t i = 1; i <= 7; ++i) {
    out[n++] = b(i + 1) << 8 | b(i + 2);
    out[n++] = b(i + 1) << 8 | b(i + 3);
    out[n++] = ml | b(i) << 8;
  }
  class_hist_ = class_hist_ << 3 | uint32_t(skip_char_class(bits.recent_byte(1)));
  out[n++] = class_hist_;
  out[n++] = class_hist_ << 8 | b(1);
  // The shift by 17 leaves room for the newest five classes (15 bits) above the two bytes.
  out[n++] = class_hist_ << 17 | b(2) << 8 | b(3);
  out[n++] = (class_hist_ & 0x1FF) | (w & 0xF0F0F0F0) << 9;
}

}  // namespace kavrel
