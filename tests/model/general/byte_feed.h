#ifndef KAVREL_TESTS_MODEL_GENERAL_BYTE_FEED_H_
#define KAVREL_TESTS_MODEL_GENERAL_BYTE_FEED_H_

#include <cstdint>
#include <string_view>

#include "common/memory_account.h"
#include "model/core/bit_context.h"

namespace kavrel {

// A BitContext driven by hand from one byte boundary to the next, as the
// predictor leaves it after completing each byte: the byte in the ring,
// hist_pos advanced, last4 shifted, bit_pos 0.
class ByteFeed {
 public:
  // ring_size: a power of two.
  explicit ByteFeed(uint32_t ring_size = 4096, uint32_t start_pos = 0) {
    bits.ring.create(memory, ring_size);
    bits.ring_mask = ring_size - 1;
    bits.hist_pos = start_pos;
  }

  void push(uint8_t b) {
    bits.ring[bits.hist_pos & bits.ring_mask] = b;
    bits.hist_pos += 1;
    bits.last4 = bits.last4 << 8 | b;
    bits.partial_byte = 1;
    bits.bit_pos = 0;
  }

  // Pushes each byte of text and calls at_boundary() after each one.
  template <class F>
  void push(std::string_view text, F&& at_boundary) {
    for (char ch : text) {
      push(uint8_t(ch));
      at_boundary();
    }
  }

  MemoryAccount memory;
  BitContext bits;
};

}  // namespace kavrel

#endif  // KAVREL_TESTS_MODEL_GENERAL_BYTE_FEED_H_
