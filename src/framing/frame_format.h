#ifndef KAVREL_FRAMING_FRAME_FORMAT_H_
#define KAVREL_FRAMING_FRAME_FORMAT_H_

// The frame format of the coded stream, in one place for everything that
// writes, reads or follows it: the framing and its decoder, the fallback
// frame of a block that failed verification, the segment tracker, the x86
// transform and the tests.
//
// Every block of input is stored as frames, each a header of
// kFrameHeaderBytes bytes and a body:
//
//   offset 0  1 byte   segment type (segment_types.h)
//   offset 1  4 bytes  L >= 1, the number of input bytes the frame stands
//                      for, most significant byte first
//   offset 5           the body: the type's body header, if it has one (for
//                      exe frames kExeBodyHeaderBytes bytes: L and the
//                      segment's position in its file, both most
//                      significant byte first), and then L bytes
//
// Frames follow one another without gaps through the whole stream, so the
// byte after a body is always the next type byte.

#include <array>
#include <cstdint>

#include "framing/segment_types.h"

namespace kavrel {

inline constexpr int kFrameHeaderBytes = 5;

// Stores v at out[0..3], most significant byte first.
inline void put_be32(uint8_t* out, uint32_t v) {
  out[0] = uint8_t(v >> 24);
  out[1] = uint8_t(v >> 16);
  out[2] = uint8_t(v >> 8);
  out[3] = uint8_t(v);
}

// The value stored at in[0..3], most significant byte first.
inline uint32_t get_be32(const uint8_t* in) {
  return uint32_t(in[0]) << 24 | uint32_t(in[1]) << 16 | uint32_t(in[2]) << 8 | uint32_t(in[3]);
}

// The next four bytes of source, most significant first. Source has
// int get_byte(): 0..255, or -1 at end of input; a -1 read sets all bits of
// the value read so far, so a value read at an end has its top bit set.
template <class Source>
uint32_t read_be32(Source& source) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v = v << 8 | uint32_t(source.get_byte());
  return v;
}

using FrameHeader = std::array<uint8_t, kFrameHeaderBytes>;
using ExeBodyHeader = std::array<uint8_t, kExeBodyHeaderBytes>;

// The header of a frame of type standing for length input bytes (the low 8
// bits of type).
inline FrameHeader frame_header(int type, uint32_t length) {
  FrameHeader h;
  h[0] = uint8_t(type);
  put_be32(h.data() + 1, length);
  return h;
}

// The header of an exe body for a segment of length bytes at file position
// begin.
inline ExeBodyHeader exe_body_header(int32_t length, int32_t begin) {
  ExeBodyHeader h;
  put_be32(h.data(), uint32_t(length));
  put_be32(h.data() + 4, uint32_t(begin));
  return h;
}

// How many body bytes follow the header of a frame of type whose header
// gives length; modulo 2^32, as the stream is followed with 32-bit counts.
inline uint32_t frame_body_bytes(int type, uint32_t length) {
  return length + uint32_t(segment_body_header_bytes(type));
}

}  // namespace kavrel

#endif  // KAVREL_FRAMING_FRAME_FORMAT_H_
