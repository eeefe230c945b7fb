#include "framing/segment_detect.h"

#include <sys/types.h>

#include <bit>
#include <cstring>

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

// The input is read in pieces of kChunkBytes into a local array that keeps
// the kHistory bytes before each piece, so that the 5 bytes ending at any
// index can be looked up directly.
constexpr int32_t kChunkBytes = 16384;
constexpr int32_t kHistory = 8;

// Every test of the rules fires only at an index whose byte, or a byte up to
// 4 places before it, is "interesting": E0..EF (an APPn marker after FF D8
// FF; it includes the opcodes E8 and E9, whose operands end 4 bytes later),
// and FF while a frame, scan or end marker can follow. Other bytes are
// skipped eight at a time. The end of code, due at a known index, bounds
// every skip.
inline bool interesting(uint8_t b, bool markers) { return (b & 0xF0) == 0xE0 || (markers && b == 0xFF); }

// Index of the first interesting byte in p[0..len), or len.
inline int32_t find_interesting(const uint8_t* p, int32_t len, bool markers) {
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  constexpr uint64_t kHighs = 0x8080808080808080ull;
  int32_t k = 0;
  for (; k + 8 <= len; k += 8) {
    uint64_t x;
    std::memcpy(&x, p + k, 8);
    // A zero byte in app (or in ff) marks an interesting byte. The classic
    // zero-byte test may raise false flags, but only above a true one, so
    // the lowest flag is exact.
    uint64_t app = (x & 0xF0F0F0F0F0F0F0F0ull) ^ 0xE0E0E0E0E0E0E0E0ull;
    uint64_t flags = (app - kOnes) & ~app & kHighs;
    if (markers) {
      uint64_t ff = ~x;
      flags |= (ff - kOnes) & ~ff & kHighs;
    }
    if (flags != 0) {
      if constexpr (std::endian::native == std::endian::little) return k + std::countr_zero(flags) / 8;
      for (int32_t j = k;; ++j) {
        if (interesting(p[j], markers)) return j;
      }
    }
  }
  for (; k < len; ++k) {
    if (interesting(p[k], markers)) return k;
  }
  return len;
}

// The types the detectors find (segment_types.h).
constexpr SegmentType kRest = segment_type_of(SegmentDetector::kRest);
constexpr SegmentType kJpeg = segment_type_of(SegmentDetector::kJpegMarkers);
constexpr SegmentType kCode = segment_type_of(SegmentDetector::kX86Calls);

// The scan from the start of a segment found by the detector kCurrent; a
// template argument so that the per-byte tests carry no test of it. The
// other detectors' start rules run, and kCurrent's end rule.
template <SegmentDetector kCurrent>
int scan(FILE* input, int32_t n) {
  const off_t start = ftello(input);

  // i indexes the byte under test, counted from start; every other index
  // below is one of those values, 0 meaning none.
  int32_t soi = 0, sof = 0, sos = 0;
  int32_t by_target[256] = {};  // index of the last call by low target byte
  int32_t by_offset[256] = {};  // index of the last call by low operand byte
  int32_t count = 0, first = 0, last = 0;

  uint8_t buf[kHistory + kChunkBytes];
  std::memset(buf, 0, kHistory);  // before index 0 the bytes count as 0
  int32_t chunk_base = 0;         // index of buf[kHistory]
  int32_t chunk_end = 0;          // index after the last byte read
  int32_t slow_until = -1;        // indices up to this get every test

  for (int32_t i = 0; i < n;) {
    if (i == chunk_end) {
      std::memmove(buf, buf + (chunk_end - chunk_base), kHistory);
      const int32_t want = n - i < kChunkBytes ? n - i : kChunkBytes;
      const int32_t got = int32_t(fread(buf + kHistory, 1, size_t(want), input));
      if (got == 0) return -1;  // the input stands at its end
      chunk_base = i;
      chunk_end = i + got;
    }
    const uint8_t* at = buf + kHistory + (i - chunk_base);  // at[-k] is the byte k places back
    const bool markers = kCurrent == SegmentDetector::kJpegMarkers || (soi != 0 && i - soi <= kMaxMarkerSpan);

    if (i > slow_until) {
      int32_t limit = chunk_end;
      if (kCurrent == SegmentDetector::kX86Calls && last + kMaxCallGap + 1 < limit) limit = last + kMaxCallGap + 1;
      i += find_interesting(at, limit - i, markers);
      if (i == chunk_end) continue;
      at = buf + kHistory + (i - chunk_base);
    }

    const int b0 = at[0];
    const int b1 = at[-1];
    const int b4 = at[-4];

    // Start of image: FF D8 FF followed by an APPn marker.
    if ((b0 & 0xF0) == 0xE0 && b1 == 0xFF && at[-2] == 0xD8 && at[-3] == 0xFF && i >= 3) soi = i;

    if (soi != 0) {
      // Baseline frame: FF C0, two length bytes, precision 8.
      if (b0 == 0x08 && b4 == 0xFF && at[-3] == 0xC0 && i - soi <= kMaxMarkerSpan) sof = i;

      // Start of scan.
      if (b0 == 0xDA && b1 == 0xFF && sof != 0 && soi < sof && i - soi <= kMaxMarkerSpan &&
          i - sof <= kMaxScanAfterFrame) {
        sos = i;
        if (kCurrent != SegmentDetector::kJpegMarkers) {
          fseeko(input, start + soi - 3, SEEK_SET);  // the FF of FF D8
          return kJpeg;
        }
      }

      // End of the image: the first marker after the scan start that is
      // neither a stuffed FF 00 nor a restart marker. It stays in the segment.
      if (kCurrent == SegmentDetector::kJpegMarkers && sos != 0 && i > sos && b1 == 0xFF && b0 != 0x00 &&
          (b0 < 0xD0 || b0 > 0xD7)) {
        fseeko(input, start + i + 1, SEEK_SET);
        return kRest;
      }
    }

    // A CALL or JMP whose 32-bit operand has top byte 00 or FF.
    if ((b4 & 0xFE) == 0xE8 && (b0 == 0x00 || b0 == 0xFF)) {
      const int r = at[-3];                              // operand's low byte
      const int a = (r + int(uint32_t(i) & 255)) & 255;  // target's low byte
      const int32_t since_target = i - by_target[a];
      if (since_target < i - by_offset[r] && since_target <= kMaxTargetDistance && by_target[a] > kMinCallIndex) {
        ++count;
        last = i;
        if (first == 0 || by_target[a] < first) first = by_target[a];
      } else {
        count = 0;
      }
      if (kCurrent != SegmentDetector::kX86Calls && count > kCallsToStart && first > kMinCallIndex) {
        fseeko(input, start + first - 5, SEEK_SET);  // one byte before the opcode
        return kCode;
      }
      by_target[a] = i;
      by_offset[r] = i;
    }

    // End of code: the top operand byte of the last qualifying call begins
    // the following segment.
    if (kCurrent == SegmentDetector::kX86Calls && i - last > kMaxCallGap) {
      fseeko(input, start + last, SEEK_SET);
      return kRest;
    }

    // An opcode, or an FF that may begin a marker, takes part in tests up to
    // 4 indices later: those get every test. (The other interesting bytes
    // matter only at their own index; a start of image just recognised
    // gets the same margin for the markers it enables.)
    if ((b0 & 0xFE) == 0xE8 || soi == i ||
        (b0 == 0xFF && (kCurrent == SegmentDetector::kJpegMarkers || (soi != 0 && i - soi <= kMaxMarkerSpan)))) {
      slow_until = i + 4;
    }
    ++i;
  }
  return segment_type_of(kCurrent);  // pieces end at n, so the input stands at start + n
}

}  // namespace

int detect_segment(FILE* input, int32_t n, int type) {
  switch (is_segment_type(type) ? segment_kind(type).detector : SegmentDetector::kRest) {
    case SegmentDetector::kJpegMarkers:
      return scan<SegmentDetector::kJpegMarkers>(input, n);
    case SegmentDetector::kX86Calls:
      return scan<SegmentDetector::kX86Calls>(input, n);
    case SegmentDetector::kRest:
      break;
  }
  return scan<SegmentDetector::kRest>(input, n);
}

}  // namespace kavrel
