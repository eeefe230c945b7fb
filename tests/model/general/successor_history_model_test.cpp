/*
 * Feeds short strings to SuccessorContexts and compares its two history tables and its context
 * values with numbers worked out by hand. SuccessorRun ties a ByteFeed to the contexts, so state
 * carries over from one push to the next. succ1 is looked up by one byte and succ2 by a pair; an
 * entry lists the bytes that followed, newest in the low byte.
 */
#include "model/general/successor_history_model.h"

#include <cstdint>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "model/general/successor_contexts.h"
#include "support/byte_feed.h"

namespace kavrel {
namespace {

using test::ByteFeed;

struct SuccessorRun {
  SuccessorRun() : contexts(feed.memory) {}

  void push(std::string_view text) {
    feed.push(text, [this] { contexts.update(feed.bits, values); });
  }

  // Must stay ahead of contexts: members are built in declaration order, and contexts takes
  // feed.memory.
  ByteFeed feed;
  SuccessorContexts contexts;
  SuccessorContexts::Values values{};
};

TEST(SuccessorContextsTest, TablesAreChargedToTheRun) {
  ByteFeed feed;
  // Taken once the feed exists, so the difference covers just the tables.
  const uint64_t ring = feed.memory.total();
  SuccessorContexts contexts(feed.memory);
  EXPECT_EQ(feed.memory.total() - ring, 256u * 4 + 65536u * 2);
}

TEST(SuccessorContextsTest, AlternatingPairRemembersBothSuccessors) {
  SuccessorRun run;
  run.push("abab");
  EXPECT_EQ(run.contexts.succ1('a') & 0xFFFF, 0x6262u);
  EXPECT_EQ(run.contexts.succ1('b'), 0x61u);
  // t = succ1['b'] << 8 | 'b'; u = succ2['a', 'b'] << 16 | "ab".
  const SuccessorContexts::Values expected = {0x6162, 0x6162, 0x6162, 0x6100, 0x616162, 0x00616162};
  EXPECT_EQ(run.values, expected);
}

TEST(SuccessorContextsTest, RepeatedByteSeesThisBoundarysUpdate) {
  SuccessorRun run;
  run.push("aa");
  EXPECT_EQ(run.values[2], 0x6161u);  // succ1['a'] already holds the second 'a'
  EXPECT_EQ(run.values[3], 0x6100u);
  run.push("a");
  EXPECT_EQ(run.values[2], 0x616161u);
  // succ2['a', 'a'] got its first 'a' at this boundary too.
  EXPECT_EQ(run.values[5], 0x00616161u);
}

TEST(SuccessorContextsTest, HistoriesKeepTheLatestFourAndTwoBytes) {
  struct Case {
    const char* text;
    char x, y;  // the single byte x and the pair x, y
    uint32_t succ1;
    uint16_t succ2;
  };
  // In the first row five digits follow 'a', so '1' is shifted out of the 32-bit entry; in the
  // second, '1' leaves the 16-bit entry the same way.
  const Case cases[] = {
      {"a1a2a3a4a5", 'a', '1', 0x32333435, 0x61},
      {"xa1xa2xa3", 'x', 'a', 0x616161, 0x3233},
      {"pq", 'p', 'q', 0x71, 0},
      {"pqrpqs", 'q', 'r', 0x7273, 0x70},
  };
  for (const Case& c : cases) {
    SuccessorRun run;
    run.push(c.text);
    EXPECT_EQ(run.contexts.succ1(uint8_t(c.x)), c.succ1) << c.text;
    EXPECT_EQ(run.contexts.succ2(uint8_t(c.x), uint8_t(c.y)), c.succ2) << c.text;
  }
}

}  // namespace
}  // namespace kavrel
