/*
 * Cuts a block into typed segments and writes each as a frame. Detection reads ahead to find a
 * segment's end, then the input is sought back and the same bytes are framed, so input must be
 * seekable unless plain is set.
 */
#include "driver/segment_framing.h"

#include <sys/types.h>

#include "transform/segment_detect.h"

namespace kavrel {

void write_frame_header(FILE* output, int type, int32_t length) {
  // High byte first: a length of 258 gives 0, 0, 1, 2.
  uint32_t l = uint32_t(length);
  putc_unlocked(type & 255, output);
  putc_unlocked(int(l >> 24) & 255, output);
  putc_unlocked(int(l >> 16) & 255, output);
  putc_unlocked(int(l >> 8) & 255, output);
  putc_unlocked(int(l) & 255, output);
}

int32_t copy_bytes(FILE* input, FILE* output, int32_t n) {
  int32_t read = 0;
  for (int32_t i = 0; i < n; ++i) {
    int c = getc_unlocked(input);
    if (c != EOF) ++read;
    putc_unlocked(c & 255, output);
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
    // The return value is the type after the segment just passed: stopping 300 bytes into n = 1000
    // frames 300 as type and leaves 700.
    int next = detect_segment(input, n, type);
    off_t end = ftello(input);
    fseeko(input, pos, SEEK_SET);
    int32_t length = int32_t(end - pos);
    // An empty frame would make FrameDecoder report a corrupted archive.
    if (length > 0) {
      write_frame_header(output, type, length);
      if (type == kSegmentExe) {
        encode_exe(input, output, length, int32_t(pos), memory);
      } else {
        copy_bytes(input, output, length);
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
