#ifndef KAVREL_MODEL_CORE_BIT_CONTEXT_H_
#define KAVREL_MODEL_CORE_BIT_CONTEXT_H_

#include <cstdint>

#include "common/zeroed_array.h"

namespace kavrel {

// The global bit context every model reads. The coder supplies last_bit;
// only BitPredictor::update writes the other fields, before any model runs
// for that bit. Models see it only through ModelContext::bits(), a const
// view.
struct BitContext {
  int32_t last_bit = 0;       // the bit just coded
  int32_t partial_byte = 1;   // bits of the current byte so far, below a leading 1 (1..255)
  int32_t bit_pos = 0;        // bits of the current byte coded so far (0..7)
  uint32_t last4 = 0;         // last four whole bytes, most recent in the low 8 bits
  uint32_t hist_pos = 0;      // whole bytes coded so far in the run; wraps modulo 2^32
  ZeroedArray<uint8_t> ring;  // the history ring: byte k of the run at index k & ring_mask
  uint32_t ring_mask = 0;     // ring size - 1 (the size is a power of two)

  // B(k): the k-th most recent whole byte (k >= 1); 0 before k bytes were coded.
  uint8_t recent_byte(uint32_t k) const { return ring[(hist_pos - k) & ring_mask]; }
  // H[p]: the ring byte at absolute position p (modulo the ring size).
  uint8_t at(uint32_t p) const { return ring[p & ring_mask]; }
  uint32_t ring_size() const { return ring_mask + 1; }

  // Header fields read out of the history (image and JPEG headers), all
  // ring-masked so they wrap around the ring's end like every other read.
  // The little-endian 32-bit value in B(k) .. B(k-3), lowest byte first
  // (k >= 4): the field whose first byte was coded k bytes ago.
  uint32_t le32_back(uint32_t k) const {
    return uint32_t(recent_byte(k)) | uint32_t(recent_byte(k - 1)) << 8 | uint32_t(recent_byte(k - 2)) << 16 |
           uint32_t(recent_byte(k - 3)) << 24;
  }
  // The big-endian 16-bit value in B(k), B(k-1) (k >= 2).
  uint32_t be16_back(uint32_t k) const { return uint32_t(recent_byte(k)) << 8 | recent_byte(k - 1); }
  // The same fields at absolute positions: H[p] first.
  uint32_t le16_at(uint32_t p) const { return uint32_t(at(p)) | uint32_t(at(p + 1)) << 8; }
  uint32_t le32_at(uint32_t p) const { return le16_at(p) | le16_at(p + 2) << 16; }
  uint32_t be16_at(uint32_t p) const { return uint32_t(at(p)) << 8 | at(p + 1); }
};

}  // namespace kavrel

#endif  // KAVREL_MODEL_CORE_BIT_CONTEXT_H_
