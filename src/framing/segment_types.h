#ifndef KAVREL_FRAMING_SEGMENT_TYPES_H_
#define KAVREL_FRAMING_SEGMENT_TYPES_H_

// The segment types of the coded stream, in one table. Each row gives the
// type byte a frame carries, the type's name, the detector that finds such
// segments in a block (segment_detect.cpp) and the coder that turns a
// segment into its frame's body and back (segment_framing.*). Everything
// else that depends on the type (which values a frame may carry, how many
// body bytes follow a header, which detection rules run) is read from here.
//
// This header is a leaf: the predictor and the models include it for the
// type values alone.

#include <array>
#include <cstddef>
#include <cstdint>

namespace kavrel {

// The type byte of a frame.
enum SegmentType : int { kSegmentPlain = 0, kSegmentJpeg = 1, kSegmentExe = 2 };

// What finds a segment of a type in a block.
enum class SegmentDetector {
  kRest,         // what no other detector claims
  kJpegMarkers,  // a baseline JPEG image, from its FF D8 to the marker after its scan
  kX86Calls,     // x86 code: CALL and JMP instructions whose targets recur
};

// How a frame's body holds the bytes of its segment.
enum class SegmentCoder {
  kVerbatim,      // the bytes unchanged
  kExeTransform,  // encode_exe: a body header, then the bytes with branch targets made absolute
};

// The bytes an exe body holds before the segment's bytes: its length and
// its position in the file, each 4 bytes big-endian.
inline constexpr int32_t kExeBodyHeaderBytes = 8;

struct SegmentKind {
  SegmentType type;
  const char* name;
  SegmentDetector detector;
  SegmentCoder coder;
  int32_t body_header_bytes;  // body bytes beyond the L input bytes of the frame
};

// Indexed by type.
inline constexpr std::array<SegmentKind, 3> kSegmentKinds = {{
    {kSegmentPlain, "plain", SegmentDetector::kRest, SegmentCoder::kVerbatim, 0},
    {kSegmentJpeg, "jpeg", SegmentDetector::kJpegMarkers, SegmentCoder::kVerbatim, 0},
    {kSegmentExe, "exe", SegmentDetector::kX86Calls, SegmentCoder::kExeTransform, kExeBodyHeaderBytes},
}};

inline constexpr int kSegmentTypeCount = int(kSegmentKinds.size());

constexpr bool is_segment_type(int type) { return type >= 0 && type < kSegmentTypeCount; }

// The row of a type; type must be one (is_segment_type).
constexpr const SegmentKind& segment_kind(int type) { return kSegmentKinds[std::size_t(type)]; }

// The type found by a detector (the one row that names it).
constexpr SegmentType segment_type_of(SegmentDetector detector) {
  for (const SegmentKind& kind : kSegmentKinds) {
    if (kind.detector == detector) return kind.type;
  }
  return kSegmentPlain;
}

// The body header bytes of a frame of type; 0 for a value that is no type,
// which a damaged stream may carry.
constexpr int32_t segment_body_header_bytes(int type) {
  return is_segment_type(type) ? segment_kind(type).body_header_bytes : 0;
}

namespace segment_types_internal {
constexpr bool rows_in_type_order() {
  for (int i = 0; i < kSegmentTypeCount; ++i) {
    if (kSegmentKinds[std::size_t(i)].type != i) return false;
  }
  return true;
}
constexpr bool one_row_per_detector() {
  for (const SegmentKind& a : kSegmentKinds) {
    if (segment_type_of(a.detector) != a.type) return false;
  }
  return true;
}
}  // namespace segment_types_internal

static_assert(segment_types_internal::rows_in_type_order(), "row i of kSegmentKinds is type i");
static_assert(segment_types_internal::one_row_per_detector(), "each detector finds one type");
static_assert(segment_kind(kSegmentPlain).detector == SegmentDetector::kRest,
              "blocks start as type 0, the segment no detector claims");

}  // namespace kavrel

#endif  // KAVREL_FRAMING_SEGMENT_TYPES_H_
