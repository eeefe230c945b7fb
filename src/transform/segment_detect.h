#ifndef KAVREL_TRANSFORM_SEGMENT_DETECT_H_
#define KAVREL_TRANSFORM_SEGMENT_DETECT_H_

#include <cstdint>
#include <cstdio>

namespace kavrel {

// Segment types carried by the frame headers.
enum SegmentType : int { kSegmentPlain = 0, kSegmentJpeg = 1, kSegmentExe = 2 };

// Reads forward from the input's position (at most n bytes). type is the
// type of the segment starting there. Returns the type of the following
// segment and leaves the input where it begins, or -1 when the input ended
// first (the input then stands at its end). Keeps nothing between calls.
int detect_segment(FILE* input, int32_t n, int type);

}  // namespace kavrel

#endif  // KAVREL_TRANSFORM_SEGMENT_DETECT_H_
