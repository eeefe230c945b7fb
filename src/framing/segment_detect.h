#ifndef KAVREL_FRAMING_SEGMENT_DETECT_H_
#define KAVREL_FRAMING_SEGMENT_DETECT_H_

#include <cstdint>
#include <cstdio>

#include "framing/segment_types.h"

namespace kavrel {

// The detectors of segment_types.h, in one scan. Finds where the segment
// starting at the input's position ends. Reads forward at most n bytes (the
// rest of the block), each once through the buffered stream; type is the
// type of the segment that starts there.
// Returns the type of the following segment and leaves the input where it
// begins: a baseline JPEG image (kSegmentJpeg) starts at the FF of its FF D8
// and ends just after the first marker that follows its scan start other
// than FF 00 and FF D0..D7; x86 code (kSegmentExe) starts one byte before
// the opcode of the earliest call whose target recurred and ends at the top
// operand byte of the last qualifying call once more than 4096 bytes pass
// without one. The returned position may equal the start (an empty segment,
// which framing skips). When n bytes pass without a change, returns type with
// the input n bytes on. Returns -1 when the input ended first; the input then
// stands at its end. Keeps nothing between calls.
int detect_segment(FILE* input, int32_t n, int type);

}  // namespace kavrel

#endif  // KAVREL_FRAMING_SEGMENT_DETECT_H_
