#include "framing/exe_transform.h"

#include <bit>
#include <cstring>

#include "common/fatal_error.h"
#include "common/zeroed_array.h"

namespace kavrel {

namespace {

// The largest index k <= p with buf[k] E8 or E9, or -1.
int32_t last_opcode_at_or_before(const uint8_t* buf, int32_t p) {
  constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;
  for (; p >= 7; p -= 8) {
    uint64_t x;
    std::memcpy(&x, buf + p - 7, 8);
    // y has a zero byte exactly where x has E8 or E9; z flags those bytes
    // with their top bit (exact for every byte, unlike the borrow trick).
    const uint64_t y = (x ^ 0xE8E8E8E8E8E8E8E8ull) & 0xFEFEFEFEFEFEFEFEull;
    const uint64_t z = ~(((y & kLow7) + kLow7) | y | kLow7);
    if (z != 0) {
      if constexpr (std::endian::native == std::endian::little) return p - 7 + (63 - std::countl_zero(z)) / 8;
      break;  // the byte loop below finds it
    }
  }
  for (; p >= 0; --p) {
    if ((buf[p] & 0xFE) == 0xE8) return p;
  }
  return -1;
}

}  // namespace

void encode_exe(FILE* input, FILE* output, int32_t length, int32_t begin, MemoryAccount& memory) {
  for (uint8_t b : exe_body_header(length, begin)) putc_unlocked(b, output);

  ZeroedArray<uint8_t> chunk(memory, kExeChunkBytes);
  uint8_t* buf = chunk.data();
  for (int32_t off = 0; off < length; off += kExeChunkBytes) {
    const int32_t m = length - off < kExeChunkBytes ? length - off : kExeChunkBytes;
    if (fread(buf, 1, size_t(m), input) != size_t(m)) fatal_error("encode_exe read error");

    // Backwards, so that the opcode byte tested at j is never one that a
    // conversion has already rewritten (those change bytes from j - 2 on).
    // Stretches without an opcode are skipped 8 bytes at a time.
    int32_t j = m - 1;
    while (j >= 4) {
      const int32_t opcode = last_opcode_at_or_before(buf, j - 4);
      if (opcode < 0) break;
      j = opcode + 4;
      if (buf[j] == 0x00 || buf[j] == 0xFF) {
        uint32_t v = uint32_t(buf[j - 3]) | uint32_t(buf[j - 2]) << 8 | uint32_t(buf[j - 1]) << 16 |
                     uint32_t(buf[j]) << 24;
        v += uint32_t(begin) + uint32_t(off) + uint32_t(j) + 1;  // the target's file position
        v = exe_operand_sign_extend(v);
        buf[j - 3] = uint8_t(v);
        buf[j - 2] = uint8_t(v >> 8);
        buf[j - 1] = uint8_t(v >> 16);
        buf[j] = uint8_t(v >> 24);
      }
      --j;
    }
    fwrite(buf, 1, size_t(m), output);
  }
}

}  // namespace kavrel
