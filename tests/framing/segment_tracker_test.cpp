/*
 * The tracker is fed a framed stream byte by byte and must report, after each one, the current
 * frame type and how many body bytes remain. Negative counts -1 to -4 mark progress through the
 * header, and the fifth header byte replaces them with the length.
 */
#include "framing/segment_tracker.h"

#include <climits>
#include <cstdint>
#include <vector>

#include "gtest/gtest.h"

namespace kavrel {
namespace {

TEST(SegmentTrackerTest, FollowsFrameHeaders) {
  struct Step {
    int byte;
    int32_t remaining;  // after the byte
    int type;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"plain frame of 3 bytes, then the next type",
       {{0, -1, 0}, {0, -2, 0}, {0, -3, 0}, {0, -4, 0}, {3, 3, 0}, {'a', 2, 0}, {'b', 1, 0}, {'c', 0, 0}, {2, -1, 2}}},
      {"x86 frame: 8 header bytes beyond the stated length",
       {{2, -1, 2}, {0, -2, 2}, {0, -3, 2}, {1, -4, 2}, {0, 256 + 8, 2}}},
      {"empty frame: the next byte is a type again",
       {{0, -1, 0}, {0, -2, 0}, {0, -3, 0}, {0, -4, 0}, {0, 0, 0}, {1, -1, 1}}},
      {"big-endian length", {{0, -1, 0}, {0x12, -2, 0}, {0x34, -3, 0}, {0x56, -4, 0}, {0x78, 0x12345678, 0}}},
  };
  for (const Case& c : cases) {
    uint32_t last4 = 0;
    SegmentTracker tracker;
    for (size_t i = 0; i < c.steps.size(); ++i) {
      // The new byte must be shifted in before the call, because the length is taken from the last
      // four bytes: 12 34 56 78 yields 0x12345678 once 78 arrives.
      last4 = last4 << 8 | uint32_t(c.steps[i].byte);
      tracker.on_byte(last4);
      EXPECT_EQ(tracker.remaining(), c.steps[i].remaining) << c.name << ", byte " << i;
      EXPECT_EQ(tracker.type(), c.steps[i].type) << c.name << ", byte " << i;
    }
  }
}

// A level-9 block can be one frame of 2^31 bytes; its count passes below
// INT32_MIN's neighbour without overflow and still ends at 0.
TEST(SegmentTrackerTest, CountsFramesOfTwoGigabytes) {
  uint32_t last4 = 0;
  SegmentTracker tracker;
  for (uint32_t byte : {0, 0x80, 0, 0, 0}) {
    last4 = last4 << 8 | byte;
    tracker.on_byte(last4);
  }
  // 0x80000000 reads as INT32_MIN, here a body count and not a header position; one body byte
  // later it is 0x7FFFFFFF, INT32_MAX.
  EXPECT_EQ(tracker.remaining(), INT32_MIN);
  last4 = last4 << 8 | 'x';
  tracker.on_byte(last4);
  EXPECT_EQ(tracker.remaining(), INT32_MAX);
}

}  // namespace
}  // namespace kavrel
