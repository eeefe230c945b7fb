#ifndef KAVREL_TRANSFORM_EXE_TRANSFORM_H_
#define KAVREL_TRANSFORM_EXE_TRANSFORM_H_

#include <cstdint>
#include <cstdio>

#include "common/memory_account.h"

namespace kavrel {

// Writes the body of a type-2 frame for the next length bytes of input: an
// 8-byte header (length, begin; most significant byte first) and the bytes
// with near-branch operands turned into target positions, in 65536-byte
// chunks. begin is the segment's position in its file. A short read ends the
// run with "encode_exe read error".
void encode_exe(FILE* input, FILE* output, int32_t length, int32_t begin, MemoryAccount& memory);

// Restores type-2 bodies one byte at a time. Its state lives for the whole
// run and carries over between frames, blocks and files.
class ExeDecoder {
 public:
  // Source has int get_byte() (a byte 0..255, or -1 at end of input).
  template <class Source>
  int decode(Source& source);

  // Back to the start state (before a body header); used before the
  // verification of a block so that a failed block cannot disturb the next.
  void reset() { *this = ExeDecoder(); }

 private:
  int32_t offset_ = 0;
  int32_t size_ = 0;
  int32_t begin_ = 0;
  int pending_ = 0;
  uint8_t window_[5] = {0, 0, 0, 0, 0};  // window_[0] is the byte read last
};

template <class Source>
int ExeDecoder::decode(Source& source) {
  // Stand-in until the transform lands: bodies pass through after their header.
  if (offset_ == size_ && pending_ == 0) {
    offset_ = 0;
    size_ = 0;
    for (int i = 0; i < 4; ++i) size_ = int32_t(uint32_t(size_) << 8 | uint32_t(source.get_byte()));
    for (int i = 0; i < 4; ++i) begin_ = int32_t(uint32_t(begin_) << 8 | uint32_t(source.get_byte()));
  }
  ++offset_;
  return source.get_byte() & 255;
}

}  // namespace kavrel

#endif  // KAVREL_TRANSFORM_EXE_TRANSFORM_H_
