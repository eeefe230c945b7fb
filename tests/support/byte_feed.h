#ifndef KAVREL_TESTS_SUPPORT_BYTE_FEED_H_
#define KAVREL_TESTS_SUPPORT_BYTE_FEED_H_

// Feeding coded bytes to what models read, bit by bit, the way the coder and
// the predictor do: the bits of a byte most significant first, each through
// the predictor's own step (advance_bit_context).

#include <cstdint>
#include <string_view>

#include "common/memory_account.h"
#include "model/core/bit_context.h"
#include "predictor/bit_predictor.h"

namespace kavrel::test {

// Calls bit(b) for the eight bits of byte, most significant first.
template <class F>
void for_each_bit(int byte, F&& bit) {
  for (int k = 7; k >= 0; --k) bit((byte >> k) & 1);
}

// Codes byte through a predictor: its update for each bit.
inline void feed_byte(BitPredictor& predictor, int byte) {
  for_each_bit(byte, [&predictor](int bit) { predictor.update(bit); });
}

// A bit context advanced byte by byte: either its own (a ring of ring_size
// bytes, a power of two, charged to memory; hist_pos starting at start_pos)
// or one it is given, such as a ModelContext's mutable_bits().
class ByteFeed {
 public:
  explicit ByteFeed(uint32_t ring_size = 4096, uint32_t start_pos = 0) : bits(own_) {
    own_.ring.create(memory, ring_size);
    own_.ring_mask = ring_size - 1;
    own_.hist_pos = start_pos;
  }
  explicit ByteFeed(BitContext& driven) : bits(driven) {}

  ByteFeed(const ByteFeed&) = delete;
  ByteFeed& operator=(const ByteFeed&) = delete;

  // Codes the byte's bits; after_bit() runs after each one, when the bit
  // context stands as the models see it for the next bit (after the last
  // one: at the next byte boundary).
  template <class F>
  void push(uint8_t byte, F&& after_bit) {
    for_each_bit(byte, [&](int bit) {
      advance_bit_context(bits, bit);
      after_bit();
    });
  }
  void push(uint8_t byte) {
    push(byte, [] {});
  }

  // Pushes each byte of text and calls at_boundary() after each one.
  template <class F>
  void push(std::string_view text, F&& at_boundary) {
    for (char ch : text) {
      push(uint8_t(ch));
      at_boundary();
    }
  }
  // Pushes every byte of bytes: a string or a container of byte values.
  template <class Bytes>
  void push_all(const Bytes& bytes) {
    for (auto b : bytes) push(uint8_t(b));
  }

  MemoryAccount memory;  // holds the own ring
  BitContext& bits;

 private:
  BitContext own_;
};

}  // namespace kavrel::test

#endif  // KAVREL_TESTS_SUPPORT_BYTE_FEED_H_
