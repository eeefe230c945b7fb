/*
 * Turns the relative operands of x86 CALL and JMP instructions into absolute targets, so that
 * calls to one place from different sites carry the same four bytes; the header goes out first
 * because ExeDecoder needs length and begin to reverse this.
 */
#include "transform/exe_transform.h"

#include "common/fatal_error.h"
#include "common/zeroed_array.h"

namespace kavrel {

namespace {

void put_int32_msb_first(FILE* output, int32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) putc_unlocked(int(uint32_t(value) >> shift) & 255, output);
}

}  // namespace

void encode_exe(FILE* input, FILE* output, int32_t length, int32_t begin, MemoryAccount& memory) {
  put_int32_msb_first(output, length);
  put_int32_msb_first(output, begin);

  ZeroedArray<uint8_t> chunk(memory, kExeChunkBytes);
  uint8_t* buf = chunk.data();
  for (int32_t off = 0; off < length; off += kExeChunkBytes) {
    // The last chunk may be shorter: length 70000 gives 65536, then 4464. One under five bytes
    // passes through unchanged.
    const int32_t m = length - off < kExeChunkBytes ? length - off : kExeChunkBytes;
    if (fread(buf, 1, size_t(m), input) != size_t(m)) fatal_error("encode_exe read error");

    // Backwards, so that the opcode byte tested at j is never one that a
    // conversion has already rewritten.
    for (int32_t j = m - 1; j >= 4; --j) {
      if ((buf[j - 4] == 0xE8 || buf[j - 4] == 0xE9) && (buf[j] == 0x00 || buf[j] == 0xFF)) {
        uint32_t v = uint32_t(buf[j - 3]) | uint32_t(buf[j - 2]) << 8 | uint32_t(buf[j - 1]) << 16 |
                     uint32_t(buf[j]) << 24;
        v += uint32_t(begin) + uint32_t(off) + uint32_t(j) + 1;  // the target's file position
        // Bit 24 decides the top byte: a sum of 0x01000000 becomes 0xFF000000, which the decoder's
        // test for 00 or FF still recognises.
        v = exe_operand_sign_extend(v);
        buf[j - 3] = uint8_t(v);
        buf[j - 2] = uint8_t(v >> 8);
        buf[j - 1] = uint8_t(v >> 16);
        buf[j] = uint8_t(v >> 24);
      }
    }
    fwrite(buf, 1, size_t(m), output);
  }
}

}  // namespace kavrel
