#ifndef KAVREL_FRAMING_EXE_TRANSFORM_H_
#define KAVREL_FRAMING_EXE_TRANSFORM_H_

#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "common/memory_account.h"
#include "framing/frame_format.h"

namespace kavrel {

// Segment bytes are transformed in chunks of this size; an operand is
// converted only when its opcode lies in the same chunk.
inline constexpr int32_t kExeChunkBytes = 65536;

// Keeps the low 25 bits of a converted operand and copies bit 24 into bits
// 25..31, so that its top byte stays 00 or FF.
inline uint32_t exe_operand_sign_extend(uint32_t v) { return uint32_t(int32_t(v << 7) >> 7); }

// The 4 bytes of v in the opposite order.
inline uint32_t exe_reverse_bytes(uint32_t v) { return v >> 24 | (v >> 8 & 0xFF00) | (v << 8 & 0xFF0000) | v << 24; }

// Writes the body of an exe frame for the next length bytes of input: the
// exe body header (exe_body_header(length, begin)), then the bytes,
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

  // How many of the following calls of decode() are in the steady state,
  // where each reads exactly one source byte and returns one byte: the body
  // bytes still to be read once the window is full; 0 elsewhere (before a
  // body header, while the window fills, while it drains at a body's end).
  int32_t steady_remaining() const { return pending_ == 4 && offset_ < size_ ? size_ - offset_ : 0; }

  // The same as n calls of decode() in the steady state (n at most
  // steady_remaining()), on bytes in memory. bytes has room for n + 4
  // bytes, and bytes[4 .. n + 4) hold what the n calls would read from the
  // source, each as the low 8 bits of get_byte() (0xFF for a read at the
  // end). On return bytes[0 .. n) hold the n bytes those calls would return,
  // and the decoder is in the state they would leave.
  void decode_run(uint8_t* bytes, int32_t n);

  // The length and begin of the current body's header, once a call read it
  // (both 0 after a damaged header).
  int32_t body_size() const { return size_; }
  int32_t body_begin() const { return begin_; }

 private:
  // decode() away from the steady state: a new body header, filling the
  // window, or draining it at the body's end.
  template <class Source>
  int decode_edge(Source& source);

  // With a full window (opcode at offset_ - 5): undoes the conversion of the
  // operand in w3..w0 when the encoder made one there.
  void restore_operand();

  // The test of restore_operand: an opcode, an operand whose top byte (as
  // written) is 00 or FF, and the two in the same chunk, the top byte read
  // as body byte number offset (counted from 1).
  static bool converted_operand(uint32_t opcode, uint32_t top, int32_t offset) {
    return (opcode & 0xFE) == 0xE8 && (top == 0x00 || top == 0xFF) && ((offset - 1) ^ (offset - 5)) < kExeChunkBytes;
  }

  // The operand value the encoder had, from the converted one whose top
  // byte was read as body byte number offset.
  uint32_t restored(uint32_t converted, int32_t offset) const {
    return exe_operand_sign_extend(converted - uint32_t(offset) - uint32_t(begin_));
  }

  int32_t offset_ = 0;  // body bytes of the current segment read so far
  int32_t size_ = 0;    // from the current body header
  int32_t begin_ = 0;   // from the current body header
  int pending_ = 0;     // bytes read but not yet returned, 0..5
  // The last 5 bytes read, the last one lowest: bits 0..7 are w0 (an
  // operand's top byte), bits 8..31 w1..w3, bits 32..39 w4 (the opcode).
  uint64_t window_ = 0;
};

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
    size_ = int32_t(read_be32(source));
    begin_ = int32_t(read_be32(source));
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
  // at offset_ - 1.
  if (converted_operand(uint32_t(window_ >> 32) & 255, uint32_t(window_) & 255, offset_)) {
    // The operand w3 w2 w1 w0 is little-endian; the window holds it the
    // other way round.
    uint32_t v = restored(exe_reverse_bytes(uint32_t(window_)), offset_);
    window_ = (window_ & 0xFF00000000ull) | exe_reverse_bytes(v);
  }
}

inline void ExeDecoder::decode_run(uint8_t* bytes, int32_t n) {
  if (n <= 0) return;
  // bytes[0..3] become the pending window bytes w3..w0, so that the call
  // reading bytes[t + 4] sees the window bytes[t .. t + 4] (w4 = bytes[t],
  // the byte it returns) and may rewrite the operand bytes[t + 1 .. t + 4].
  // Each byte is thus final once the scan reaches it, as in decode().
  for (int k = 0; k < 4; ++k) bytes[k] = uint8_t(window_ >> (24 - 8 * k));
  const int32_t base = offset_;
  int32_t t = 0;
  while (t < n) {
    // Skip to the next possible opcode, 8 bytes at a time: a byte b is one
    // when (b ^ E8) & FE is zero; the lowest zero-byte flag is exact.
    constexpr uint64_t kOnes = 0x0101010101010101ull;
    constexpr uint64_t kHighs = 0x8080808080808080ull;
    while (t + 8 <= n) {
      uint64_t x;
      std::memcpy(&x, bytes + t, 8);
      const uint64_t y = (x ^ 0xE8E8E8E8E8E8E8E8ull) & 0xFEFEFEFEFEFEFEFEull;
      const uint64_t flags = (y - kOnes) & ~y & kHighs;
      if (flags == 0) {
        t += 8;
        continue;
      }
      if constexpr (std::endian::native == std::endian::little) {
        t += std::countr_zero(flags) / 8;
      } else {
        while ((bytes[t] & 0xFE) != 0xE8) ++t;
      }
      break;
    }
    while (t < n && (bytes[t] & 0xFE) != 0xE8) ++t;
    if (t == n) break;
    // The call that reads bytes[t + 4] leaves offset at base + t + 1.
    const int32_t offset = base + t + 1;
    if (converted_operand(bytes[t], bytes[t + 4], offset)) {
      uint8_t* operand = bytes + t + 1;
      uint32_t v = uint32_t(operand[0]) | uint32_t(operand[1]) << 8 | uint32_t(operand[2]) << 16 |
                   uint32_t(operand[3]) << 24;
      v = restored(v, offset);
      operand[0] = uint8_t(v);
      operand[1] = uint8_t(v >> 8);
      operand[2] = uint8_t(v >> 16);
      operand[3] = uint8_t(v >> 24);
    }
    ++t;
  }
  offset_ = base + n;
  window_ = uint64_t(bytes[n - 1]) << 32 | uint64_t(bytes[n]) << 24 | uint64_t(bytes[n + 1]) << 16 |
            uint64_t(bytes[n + 2]) << 8 | uint64_t(bytes[n + 3]);
}

}  // namespace kavrel

#endif  // KAVREL_FRAMING_EXE_TRANSFORM_H_
