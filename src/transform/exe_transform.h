#ifndef KAVREL_TRANSFORM_EXE_TRANSFORM_H_
#define KAVREL_TRANSFORM_EXE_TRANSFORM_H_

#include <cstdint>
#include <cstdio>

#include "common/memory_account.h"

namespace kavrel {

// Segment bytes are transformed in chunks of this size; an operand is
// converted only when its opcode lies in the same chunk.
inline constexpr int32_t kExeChunkBytes = 65536;

// Keeps the low 25 bits of a converted operand and copies bit 24 into bits
// 25..31, so that its top byte stays 00 or FF.
inline uint32_t exe_operand_sign_extend(uint32_t v) { return uint32_t(int32_t(v << 7) >> 7); }

// The 4 bytes of v in the opposite order.
inline uint32_t exe_reverse_bytes(uint32_t v) {
  return v >> 24 | (v >> 8 & 0xFF00) | (v << 8 & 0xFF0000) | v << 24;
}

// Writes the body of a type-2 frame for the next length bytes of input: an
// 8-byte header (length, begin; most significant byte first), then the bytes,
// in chunks of kExeChunkBytes, with the 4-byte little-endian operand of every
// E8/E9 whose top byte is 00 or FF replaced by operand + the file position of
// the byte after it (begin + index + 5), reduced as exe_operand_sign_extend.
// begin is the segment's position in its file. Each chunk is read and written
// with one call each through a buffer charged to memory for the duration of
// the call; a short read ends the run with "encode_exe read error".
void encode_exe(FILE* input, FILE* output, int32_t length, int32_t begin, MemoryAccount& memory);

// Restores type-2 bodies one byte at a time, holding five bytes and no
// buffer. Its state lives for the whole run and carries over between frames,
// blocks and files: after the last byte of a body the next call reads a new
// body header.
//
// A damaged header (size 0 or negative, as zero-filled or exhausted input
// gives) is read at most once per call: that call returns 0xFF and the
// decoder goes back to its start state, so the next call reads a header
// again. Every call thus returns after a bounded number of reads.
class ExeDecoder {
 public:
  // Source has int get_byte() (a byte 0..255, or -1 at end of input).
  // Returns the next untransformed byte, 0..255.
  template <class Source>
  int decode(Source& source);

  // Back to the start state (before a body header); used before the
  // verification of a block so that a failed block cannot disturb the next.
  void reset() { *this = ExeDecoder(); }

 private:
  // decode() away from the steady state: a new body header, filling the
  // window, or draining it at the body's end.
  template <class Source>
  int decode_edge(Source& source);

  // With a full window (opcode at offset_ - 5): undoes the conversion of the
  // operand in w3..w0 when the encoder made one there.
  void restore_operand();

  template <class Source>
  static int32_t read_int32_msb_first(Source& source);

  int32_t offset_ = 0;  // body bytes of the current segment read so far
  int32_t size_ = 0;    // from the current body header
  int32_t begin_ = 0;   // from the current body header
  int pending_ = 0;     // bytes read but not yet returned, 0..5
  // The last 5 bytes read, the last one lowest: bits 0..7 are w0 (an
  // operand's top byte), bits 8..31 w1..w3, bits 32..39 w4 (the opcode).
  uint64_t window_ = 0;
};

template <class Source>
int32_t ExeDecoder::read_int32_msb_first(Source& source) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v = v << 8 | uint32_t(source.get_byte());  // -1 sets all high bits
  return int32_t(v);
}

template <class Source>
inline int ExeDecoder::decode(Source& source) {
  // Inside a body, once the window is full, each call reads one byte and
  // returns the oldest one.
  if (pending_ == 4 && offset_ < size_) {
    window_ = (window_ << 8 | uint64_t(source.get_byte() & 255)) & 0xFFFFFFFFFFull;
    ++offset_;
    restore_operand();
    return int(window_ >> 32) & 255;
  }
  return decode_edge(source);
}

template <class Source>
int ExeDecoder::decode_edge(Source& source) {
  if (offset_ == size_ && pending_ == 0) {
    offset_ = 0;
    size_ = read_int32_msb_first(source);
    begin_ = read_int32_msb_first(source);
    if (size_ <= 0) {  // never written by encode_exe
      reset();
      return 0xFF;
    }
  }
  while (offset_ < size_ && pending_ < 5) {
    window_ = (window_ << 8 | uint64_t(source.get_byte() & 255)) & 0xFFFFFFFFFFull;
    ++offset_;
    ++pending_;
  }
  if (pending_ == 5) restore_operand();
  --pending_;
  return int(window_ >> (8 * pending_)) & 255;
}

inline void ExeDecoder::restore_operand() {
  // The opcode lies at segment index offset_ - 5 and the operand's top byte
  // at offset_ - 1; both must lie in one chunk.
  const uint32_t w0 = uint32_t(window_) & 255;
  if ((uint32_t(window_ >> 32) & 0xFE) == 0xE8 && (w0 == 0x00 || w0 == 0xFF) &&
      ((offset_ - 1) ^ (offset_ - 5)) < kExeChunkBytes) {
    // The operand w3 w2 w1 w0 is little-endian; the window holds it the
    // other way round.
    uint32_t v = exe_reverse_bytes(uint32_t(window_));
    v = exe_operand_sign_extend(v - uint32_t(offset_) - uint32_t(begin_));
    window_ = (window_ & 0xFF00000000ull) | exe_reverse_bytes(v);
  }
}

}  // namespace kavrel

#endif  // KAVREL_TRANSFORM_EXE_TRANSFORM_H_
