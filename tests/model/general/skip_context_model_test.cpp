#include "model/general/skip_context_model.h"

#include <cstdint>
#include <vector>

#include "gtest/gtest.h"
#include "model/general/skip_contexts.h"
#include "support/byte_feed.h"

namespace kavrel {
namespace {

using test::ByteFeed;

TEST(SkipContextsTest, OnlyOddBytesAreClassified) {
  struct Case {
    uint8_t byte;
    int klass;
  };
  const Case cases[] = {
      {0x61, 1}, {0x62, 0}, {0x41, 1}, {0x5A, 0}, {0x59, 1}, {0x7A, 0}, {0x79, 1},  // letters
      {0x20, 0}, {0x0D, 3}, {0x09, 3}, {0x0B, 3}, {0x0A, 0},                        // space
      {0x21, 2}, {0x2F, 2}, {0x3B, 2}, {0x3F, 2}, {0x5B, 2}, {0x5F, 2}, {0x7B, 2},  // punctuation
      {0x7D, 2}, {0x7E, 0}, {0x60, 0}, {0x40, 0},                                   //
      {0x31, 4}, {0x39, 4}, {0x30, 0},                                              // digits
      {0x01, 4}, {0x1F, 4}, {0x7F, 4}, {0x81, 4}, {0xC9, 4}, {0xFF, 4}, {0x80, 0},  // others
  };
  for (const Case& c : cases) EXPECT_EQ(skip_char_class(c.byte), c.klass) << std::hex << int(c.byte);
}

TEST(SkipContextsTest, FortyContextsInMapOrder) {
  // B(k) = 0x11 * k for k = 1..12, fed oldest first.
  ByteFeed feed;
  SkipContexts contexts;
  SkipContexts::Values values{};
  for (int k = 12; k >= 1; --k) {
    feed.push(uint8_t(0x11 * k));
    contexts.update(feed.bits, 0x5A, 7, values);
  }
  ASSERT_EQ(feed.bits.last4, 0x44332211u);
  // Classes oldest first: 0xCC 0, 0xBB 4, 0xAA 0, 0x99 4, 0x88 0, 0x77 1,
  // 0x66 0, 0x55 1, 0x44 0, 0x33 4, 0x22 0, 0x11 4; 36 bits, the top 4 lost.
  EXPECT_EQ(contexts.class_hist(), 0x04041104u);
  const SkipContexts::Values expected = {
      0x00302010, 0x40302011, 0x00302012, 0x40302013,  // masked last4
      0x00202004, 0x40202005, 0x00302017, 0x0000005A,  // masked last4, match_log
      0x00000007, 0x00330011, 0x44000011, 0x00005511,  // order_found, pairs with gaps
      0x00006611, 0x00006633, 0x00008844, 0x00002233,  // pairs with gaps; i = 1
      0x00002244, 0x0000115A, 0x00003344, 0x00003355,  // i = 1; i = 2
      0x0000225A, 0x00004455, 0x00004466, 0x0000335A,  // i = 2; i = 3
      0x00005566, 0x00005577, 0x0000445A, 0x00006677,  // i = 4; i = 5
      0x00006688, 0x0000555A, 0x00007788, 0x00007799,  // i = 5; i = 6
      0x0000665A, 0x00008899, 0x000088AA, 0x0000775A,  // i = 6; i = 7
      0x04041104, 0x04110411, 0x22082233, 0x60402104,  // classes; the shifts drop high bits
  };
  for (int slot = 0; slot < SkipContexts::kCount; ++slot) {
    EXPECT_EQ(values[slot], expected[slot]) << "slot " << slot + 1;
  }
}

TEST(SkipContextsTest, FirstBoundaryReadsTheZeroedHistory) {
  ByteFeed feed;
  SkipContexts contexts;
  SkipContexts::Values values{};
  feed.push(0x61);
  contexts.update(feed.bits, 0, 0, values);
  EXPECT_EQ(contexts.class_hist(), 1u);
  EXPECT_EQ(values[11], 0x61u);              // B(1) | B(5) << 8
  EXPECT_EQ(values[15], 0u);                 // i = 1: B(2) << 8 | B(3)
  EXPECT_EQ(values[17], 0x6100u);            // i = 1: match_log | B(1) << 8
  EXPECT_EQ(values[20], 0u);                 // i = 2: match_log | B(2) << 8
  EXPECT_EQ(values[37], 0x161u);             // class_hist << 8 | B(1)
  EXPECT_EQ(values[39], 0x1u | 0x60u << 9);  // last4 & 0xF0F0F0F0 << 9
}

}  // namespace
}  // namespace kavrel
