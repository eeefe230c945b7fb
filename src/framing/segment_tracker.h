#ifndef KAVREL_FRAMING_SEGMENT_TRACKER_H_
#define KAVREL_FRAMING_SEGMENT_TRACKER_H_

#include <cstdint>

#include "framing/frame_format.h"

namespace kavrel {

// Follows the framing of the coded stream (frame_format.h) byte by byte, as
// the predictor sees it: a type byte, a 4-byte big-endian length and the
// body, which for a type with a body header (segment_types.h) holds that
// header beyond the length it states. The very first byte of a run is taken
// as a type byte.
//
// remaining() counts the body bytes of the current frame not yet completed;
// it is -1 .. -4 while the header is read, and reaches 0 after the last body
// byte, so that the next byte is taken as the next type. The count wraps as a
// 32-bit value, so a frame of 2^31 bytes or more is followed correctly too.
class SegmentTracker {
 public:
  // After each whole byte; last4 holds the last four bytes of the stream,
  // the one just completed in the low 8 bits (bytes before the stream's
  // start count as 0).
  void on_byte(uint32_t last4) {
    remaining_ = int32_t(uint32_t(remaining_) - 1);
    if (remaining_ == -1) type_ = int(last4 & 0xFF);
    if (remaining_ == -kFrameHeaderBytes) remaining_ = int32_t(frame_body_bytes(type_, last4));
  }

  int type() const { return type_; }
  int32_t remaining() const { return remaining_; }

 private:
  int type_ = 0;
  int32_t remaining_ = 0;
};

}  // namespace kavrel

#endif  // KAVREL_FRAMING_SEGMENT_TRACKER_H_
