#ifndef KAVREL_PREDICTOR_SEGMENT_TRACKER_H_
#define KAVREL_PREDICTOR_SEGMENT_TRACKER_H_

#include <cstdint>

#include "common/frame_format.h"
#include "model/core/bit_context.h"

namespace kavrel {

// Follows the framing of the coded stream (common/frame_format.h) byte by
// byte: a type byte, a 4-byte big-endian length and the body, which for an
// exe frame holds the transform's header beyond the length it states. The
// very first byte of a run is taken as a type byte.
//
// remaining() counts the body bytes of the current frame not yet completed;
// it is -1 .. -4 while the header is read, and reaches 0 after the last body
// byte, so that the next byte is taken as the next type. The count wraps as a
// 32-bit value, so a frame of 2^31 bytes or more is followed correctly too.
class SegmentTracker {
 public:
  // At a byte boundary (bit_pos 0), with the byte just completed in the ring.
  void on_byte(const BitContext& bits) {
    remaining_ = int32_t(uint32_t(remaining_) - 1);
    if (remaining_ == -1) type_ = bits.recent_byte(1);
    if (remaining_ == -kFrameHeaderBytes) {
      const uint8_t length[4] = {bits.recent_byte(4), bits.recent_byte(3), bits.recent_byte(2), bits.recent_byte(1)};
      remaining_ = int32_t(frame_body_bytes(type_, get_be32(length)));
    }
  }

  int type() const { return type_; }
  int32_t remaining() const { return remaining_; }

 private:
  int type_ = 0;
  int32_t remaining_ = 0;
};

}  // namespace kavrel

#endif  // KAVREL_PREDICTOR_SEGMENT_TRACKER_H_
