#ifndef KAVREL_TESTS_SUPPORT_FRAMES_H_
#define KAVREL_TESTS_SUPPORT_FRAMES_H_

// Writing and parsing frames of the coded stream in tests, on the product's
// own frame format (common/frame_format.h).

#include <cstdint>
#include <string>
#include <vector>

#include "framing/frame_format.h"

namespace kavrel::test {

// A frame header of type stating length, then body, whatever the body
// holds: for streams that break the format on purpose.
inline std::string frame_of_length(int type, uint32_t length, const std::string& body) {
  FrameHeader h = frame_header(type, length);
  return std::string(h.begin(), h.end()) + body;
}

// One frame as the stream carries it: header, then body. For an exe frame
// the body starts with its exe body header, which the header's length does
// not count.
inline std::string frame(int type, const std::string& body) {
  return frame_of_length(type, uint32_t(body.size()) - (type == kSegmentExe ? kExeBodyHeaderBytes : 0), body);
}

// An exe body: the header stating length and the file position begin, then
// bytes (of any length).
inline std::string exe_body(int32_t length, int32_t begin, const std::string& bytes) {
  ExeBodyHeader h = exe_body_header(length, begin);
  return std::string(h.begin(), h.end()) + bytes;
}

// The big-endian 32-bit value at s[at .. at + 3].
inline uint32_t be32_at(const std::string& s, int64_t at) {
  return get_be32(reinterpret_cast<const uint8_t*>(s.data()) + at);
}

struct ParsedFrame {
  int type;
  int64_t length;       // input bytes it stands for
  int64_t body;         // offset of its body in the stream
  int64_t input_start;  // offset in the bytes the frames stand for
};

// Splits a stream into frames from its first byte. end is where parsing
// stopped: stream.size() when the last frame ends exactly there, less when
// a header is cut off; a body running past the end gives end > size.
struct ParsedStream {
  std::vector<ParsedFrame> frames;
  int64_t end = 0;
};

inline ParsedStream parse_frames(const std::string& stream) {
  ParsedStream parsed;
  int64_t at = 0, input = 0;
  while (at + kFrameHeaderBytes <= int64_t(stream.size())) {
    ParsedFrame f{uint8_t(stream[size_t(at)]), int64_t(be32_at(stream, at + 1)), at + kFrameHeaderBytes, input};
    at = f.body + int64_t(frame_body_bytes(f.type, uint32_t(f.length)));
    input += f.length;
    parsed.frames.push_back(f);
  }
  parsed.end = at;
  return parsed;
}

}  // namespace kavrel::test

#endif  // KAVREL_TESTS_SUPPORT_FRAMES_H_
