#include "transform/segment_detect.h"

#include <sys/types.h>

namespace kavrel {

namespace {

// Farthest a frame marker and a scan marker may lie after the start of
// image, and a scan marker after its frame marker, for them to belong to one
// baseline image.
constexpr int32_t kMaxMarkerSpan = 65535;
constexpr int32_t kMaxScanAfterFrame = 4095;

// A call qualifies only when the previous call with the same target lies at
// most this far back; a code segment ends after more than kMaxCallGap bytes
// without a qualifying call.
constexpr int32_t kMaxTargetDistance = 4095;
constexpr int32_t kMaxCallGap = 4096;

// More than this many consecutive qualifying calls start a code segment.
constexpr int32_t kCallsToStart = 3;

// Call indices at or below this are too close to the start to begin a
// segment one byte before their opcode.
constexpr int32_t kMinCallIndex = 5;

// The byte k places back in the window (0 is the byte just read).
inline int window_byte(uint64_t window, int k) { return int(window >> (8 * k)) & 255; }

}  // namespace

int detect_segment(FILE* input, int32_t n, int type) {
  const off_t start = ftello(input);

  // i indexes the byte just read, counted from start; every other index below
  // is one of those values, 0 meaning none.
  uint64_t window = 0;  // the last 8 bytes, the byte just read lowest
  int32_t soi = 0, sof = 0, sos = 0;
  int32_t by_target[256] = {};  // index of the last call by low target byte
  int32_t by_offset[256] = {};  // index of the last call by low operand byte
  int32_t count = 0, first = 0, last = 0;

  for (int32_t i = 0; i < n; ++i) {
    int c = getc_unlocked(input);
    if (c == EOF) return -1;
    window = (window << 8) | uint64_t(c);
    const int b0 = c;
    const int b1 = window_byte(window, 1);
    const int b4 = window_byte(window, 4);

    // Start of image: FF D8 FF followed by an APPn marker.
    if (i >= 3 && (window & 0xFFFFFFF0u) == 0xFFD8FFE0u) soi = i;

    // Baseline frame: FF C0, two length bytes, precision 8.
    if (soi != 0 && i - soi <= kMaxMarkerSpan && b4 == 0xFF && window_byte(window, 3) == 0xC0 &&
        b0 == 0x08) {
      sof = i;
    }

    // Start of scan.
    if (soi != 0 && sof != 0 && soi < sof && i - soi <= kMaxMarkerSpan &&
        i - sof <= kMaxScanAfterFrame && b1 == 0xFF && b0 == 0xDA) {
      sos = i;
      if (type != kSegmentJpeg) {
        fseeko(input, start + soi - 3, SEEK_SET);  // the FF of FF D8
        return kSegmentJpeg;
      }
    }

    // End of the image: the first marker after the scan start that is
    // neither a stuffed FF 00 nor a restart marker. It stays in the segment.
    if (type == kSegmentJpeg && sos != 0 && i > sos && b1 == 0xFF && b0 != 0x00 &&
        (b0 < 0xD0 || b0 > 0xD7)) {
      return kSegmentPlain;
    }

    // A CALL or JMP whose 32-bit operand has top byte 00 or FF.
    if ((b4 == 0xE8 || b4 == 0xE9) && (b0 == 0x00 || b0 == 0xFF)) {
      const int r = window_byte(window, 3);  // operand's low byte
      const int a = (r + int(uint32_t(i) & 255)) & 255;  // target's low byte
      const int32_t since_target = i - by_target[a];
      if (since_target < i - by_offset[r] && since_target <= kMaxTargetDistance &&
          by_target[a] > kMinCallIndex) {
        ++count;
        last = i;
        if (first == 0 || by_target[a] < first) first = by_target[a];
      } else {
        count = 0;
      }
      if (type != kSegmentExe && count > kCallsToStart && first > kMinCallIndex) {
        fseeko(input, start + first - 5, SEEK_SET);  // one byte before the opcode
        return kSegmentExe;
      }
      by_target[a] = i;
      by_offset[r] = i;
    }

    // End of code: the top operand byte of the last qualifying call begins
    // the following segment.
    if (type == kSegmentExe && i - last > kMaxCallGap) {
      fseeko(input, start + last, SEEK_SET);
      return kSegmentPlain;
    }
  }
  return type;
}

}  // namespace kavrel
