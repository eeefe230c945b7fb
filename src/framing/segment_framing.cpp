/*
 * Splits a block of input into typed frames. encode_segments scans ahead for the end of a segment,
 * seeks back and reads the same bytes again to write them, so the input must be seekable unless
 * plain is set. Each scan also names the type that the next segment is framed with.
 */
#include "framing/segment_framing.h"

#include <sys/types.h>

#include <cstring>

#include "framing/segment_detect.h"

namespace kavrel {

void write_frame_header(FILE* output, int type, int32_t length) {
  for (uint8_t b : frame_header(type, uint32_t(length))) putc_unlocked(b, output);
}

int32_t copy_bytes(FILE* input, FILE* output, int32_t n) {
  char buffer[1 << 15];
  int32_t read = 0;
  while (n > 0) {
    size_t want = n < int32_t(sizeof buffer) ? size_t(n) : sizeof buffer;
    size_t got = std::fread(buffer, 1, want, input);
    // The header already states the full length, so the body is padded to match it; the return
    // value leaves the padding out.
    if (got < want) std::memset(buffer + got, 0xFF, want - got);
    std::fwrite(buffer, 1, want, output);
    read += int32_t(got);
    n -= int32_t(want);
  }
  return read;
}

int32_t encode_segments(FILE* input, FILE* output, int32_t n, bool plain, MemoryAccount& memory) {
  if (plain) {
    if (n <= 0) return 0;
    write_frame_header(output, kSegmentPlain, n);
    return copy_bytes(input, output, n);
  }
  const int32_t total = n;
  off_t pos = ftello(input);
  int type = kSegmentPlain;
  while (n > 0) {
    int next = detect_segment(input, n, type);
    off_t end = ftello(input);
    fseeko(input, pos, SEEK_SET);
    int32_t length = int32_t(end - pos);
    // A block that opens with a JPEG image gives an empty plain segment here: no frame is written,
    // but type still changes.
    if (length > 0) {
      write_frame_header(output, type, length);
      switch (segment_kind(type).coder) {
        case SegmentCoder::kVerbatim:
          copy_bytes(input, output, length);
          break;
        case SegmentCoder::kExeTransform:
          encode_exe(input, output, length, int32_t(pos), memory);
          break;
      }
    }
    pos = end;
    n -= length;
    if (next < 0) break;  // the input ended before the block did
    type = next;
  }
  return total - n;
}

}  // namespace kavrel
