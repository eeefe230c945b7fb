#include "model/general/record_length_model.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "model/core/probability.h"
#include "model/general/record_contexts.h"
#include "support/byte_feed.h"
#include "support/test_support.h"

namespace kavrel {
namespace {

using test::ByteFeed;

struct RecordRun {
  explicit RecordRun(uint32_t start_pos = 0) : feed(4096, start_pos), contexts(feed.memory) {}

  void push(uint8_t b) {
    feed.push(b);
    contexts.update(feed.bits, values);
  }

  ByteFeed feed;
  RecordContexts contexts;
  RecordContexts::Values values{};
};

TEST(RecordContextsTest, TablesAreChargedToTheRun) {
  ByteFeed feed;
  const uint64_t ring = feed.memory.total();
  RecordContexts contexts(feed.memory);
  EXPECT_EQ(feed.memory.total() - ring, 4u * 256 * 4 + 65536u * 4);
}

TEST(RecordContextsTest, StartsWithRecordLengthTwo) {
  RecordRun run;
  const std::string text = "abcdefgh";
  for (char ch : text) {
    run.push(uint8_t(ch));
    const BitContext& bits = run.feed.bits;
    const uint32_t col = bits.hist_pos % 2;
    const uint32_t b1 = bits.recent_byte(1), b2 = bits.recent_byte(2), b4 = bits.recent_byte(4);
    EXPECT_EQ(run.values[2], 2 | b2 << 10 | b4 << 18) << ch;     // map_a slot 3
    EXPECT_EQ(run.values[3], (2u << 8 | (b2 << 8 | b1))) << ch;  // map_b slot 1
    EXPECT_EQ(run.values[8], b1 << 8 | b2) << ch;                // map_c slot 3
    EXPECT_EQ(run.values[9], 2 | b2 << 10 | col << 18) << ch;    // map_d slot 1
    EXPECT_EQ(run.values[10], b1 << 10 | 2 | col << 18) << ch;   // map_d slot 2
    EXPECT_EQ(run.values[11], col | 2u << 12) << ch;             // map_d slot 3
  }
  EXPECT_EQ(run.contexts.votes().record_len, 2u);
}

// The marker byte 0xAA every `spacing` bytes, first at position spacing - 1,
// the rest zeros (whose spacings 1 and 2 never make five equal ones).
// Returns the hist_pos of the first vote, or 0.
uint32_t first_vote(uint32_t spacing, uint32_t bytes) {
  RecordRun run;
  for (uint32_t pos = 0; pos < bytes; ++pos) {
    run.push(pos % spacing == spacing - 1 ? 0xAA : 0x00);
    const RecordLengthVotes& v = run.contexts.votes();
    if (v.votes1 + v.votes2 > 0) {
      EXPECT_EQ(v.cand1, spacing);
      EXPECT_EQ(v.votes1, 1u);
      return run.feed.bits.hist_pos;
    }
  }
  return 0;
}

TEST(RecordContextsTest, SpacingVotesOnceFiveOccurrencesAgreeAndShortOnesNeedSeven) {
  // The zeroed position tables count as an occurrence just before position
  // 0, so a long spacing votes at the fourth real occurrence (4 * spacing);
  // spacings up to 15 also need the occurrences 5 and 6 spacings back in
  // the history, i.e. the seventh real occurrence (7 * spacing).
  struct Case {
    uint32_t spacing, first_vote_pos;
  };
  const Case cases[] = {{3, 21}, {7, 49}, {15, 105}, {16, 64}, {40, 160}, {300, 1200}};
  for (const Case& c : cases) {
    EXPECT_EQ(first_vote(c.spacing, 8 * c.spacing), c.first_vote_pos) << c.spacing;
  }
}

TEST(RecordContextsTest, RunsNeverVote) {
  RecordRun run;
  for (int i = 0; i < 2000; ++i) run.push(i < 1000 ? 'a' : 0xFF);
  const RecordLengthVotes& v = run.contexts.votes();
  EXPECT_EQ(v.votes1, 0u);
  EXPECT_EQ(v.votes2, 0u);
  EXPECT_EQ(v.record_len, 2u);
}

TEST(RecordContextsTest, SixteenVotesForFortyMakeFortyTheRecordLength) {
  RecordRun run;
  uint32_t adopted_at = 0;
  for (uint32_t pos = 0; pos < 40 * 25; ++pos) {
    run.push(pos % 40 == 39 ? 0xAA : 0x00);
    if (adopted_at == 0 && run.contexts.votes().record_len == 40) adopted_at = run.feed.bits.hist_pos;
  }
  // Votes at the occurrences 4 .. 19; then six more with no effect.
  EXPECT_EQ(adopted_at, 19u * 40);
  const RecordLengthVotes& v = run.contexts.votes();
  EXPECT_EQ(v.cand1, 40u);
  EXPECT_EQ(v.votes1, 6u);

  // Right after the last marker (position 999): B(L) is the byte one record
  // before the one about to be coded, at column 0.
  EXPECT_EQ(run.values[3], 40u << 8 | 0x00AA);  // map_b slot 1: L << 8 | pair
  EXPECT_EQ(run.values[5], 40u << 8 | 0xAA);    // map_b slot 3
  EXPECT_EQ(run.values[8], 0xAAu << 8);         // map_c slot 3: B(1) << 8 | B(L)
  EXPECT_EQ(run.values[11], 0 | 40u << 12);     // map_d slot 3: col | L << 12

  // 39 bytes on, the next byte is in the markers' column.
  for (int i = 0; i < 39; ++i) run.push(0x00);
  const BitContext& bits = run.feed.bits;
  const uint32_t col = bits.hist_pos % 40;
  EXPECT_EQ(col, 39u);
  EXPECT_EQ(bits.recent_byte(40), 0xAAu);
  EXPECT_EQ(bits.recent_byte(80), 0xAAu);
  EXPECT_EQ(run.values[2], 40u | 0xAAu << 10 | 0xAAu << 18);  // map_a slot 3
  EXPECT_EQ(run.values[4], 40u << 16);                        // map_b slot 2: L << 16 | B(2)
  EXPECT_EQ(run.values[8], 0xAAu);
  EXPECT_EQ(run.values[9], 40u | 0xAAu << 10 | col << 18);  // map_d slot 1
  EXPECT_EQ(run.values[10], 40u | col << 18);               // map_d slot 2, B(1) = 0
  EXPECT_EQ(run.values[11], col | 40u << 12);
  EXPECT_EQ(run.contexts.votes().record_len, 40u);
}

TEST(RecordContextsTest, VotesChooseCandidatesAndAdoptAt16) {
  struct Case {
    const char* name;
    std::vector<std::pair<uint32_t, int>> votes;  // spacing, repeats
    RecordLengthVotes expected;
  };
  auto state = [](uint32_t len, uint32_t c1, uint32_t v1, uint32_t c2, uint32_t v2) {
    RecordLengthVotes s;
    s.record_len = len;
    s.cand1 = c1;
    s.votes1 = v1;
    s.cand2 = c2;
    s.votes2 = v2;
    return s;
  };
  const Case cases[] = {
      {"new spacing on a tie takes cand1", {{40, 1}}, state(2, 40, 1, 4, 0)},
      {"second spacing takes the weaker cand2", {{40, 2}, {50, 1}}, state(2, 40, 2, 50, 1)},
      {"third spacing on a tie replaces cand1", {{40, 1}, {50, 1}, {60, 1}}, state(2, 60, 1, 50, 1)},
      {"third spacing replaces the weaker cand2", {{40, 2}, {50, 1}, {60, 1}}, state(2, 40, 2, 60, 1)},
      {"the weaker candidate loses its votes", {{40, 1}, {50, 3}, {60, 1}}, state(2, 60, 1, 50, 3)},
      {"initial cand1 collects votes", {{3, 16}}, state(3, 3, 0, 4, 0)},
      {"initial cand2 collects votes", {{4, 16}}, state(4, 3, 0, 4, 0)},
      {"15 votes are not enough", {{40, 15}}, state(2, 40, 15, 4, 0)},
      {"16 votes adopt and restart the counts", {{40, 16}}, state(40, 40, 0, 4, 0)},
      {"votes for the record length change nothing", {{40, 16}, {40, 20}}, state(40, 40, 20, 4, 0)},
      {"cand2 takes over from a busy cand1", {{40, 16}, {40, 20}, {50, 16}}, state(50, 40, 0, 50, 0)},
  };
  for (const Case& c : cases) {
    RecordLengthVotes v;
    for (auto [d, n] : c.votes) {
      for (int i = 0; i < n; ++i) {
        v.vote(d);
        v.adopt();
      }
    }
    EXPECT_EQ(v.record_len, c.expected.record_len) << c.name;
    EXPECT_EQ(v.cand1, c.expected.cand1) << c.name;
    EXPECT_EQ(v.votes1, c.expected.votes1) << c.name;
    EXPECT_EQ(v.cand2, c.expected.cand2) << c.name;
    EXPECT_EQ(v.votes2, c.expected.votes2) << c.name;
  }
}

TEST(RecordContextsTest, PairAndByteDistances) {
  // Start deep into a run so that the distance from 0 spans several log ranges.
  for (uint32_t start : {0u, 1000u, 100000u, 0x12345678u, 0xFFFFFFF0u}) {
    RecordRun run(start);
    run.push('x');
    run.push('y');  // the pair "xy" and the byte 'y' are new: distances from 0
    const uint32_t pos = run.feed.bits.hist_pos;
    uint32_t g = wide_log(pos);
    uint32_t d = std::min<uint32_t>(pos, 255);
    EXPECT_EQ(run.values[0], uint32_t('y') << 8 | d >> 2) << start;
    EXPECT_EQ(run.values[1], uint32_t('x' << 8 | 'y') << 9 | g >> 2) << start;
    EXPECT_EQ(run.values[6], uint32_t('y') << 8 | d) << start;
    EXPECT_EQ(run.values[7], uint32_t('y') << 17 | uint32_t('x') << 9 | g >> 2) << start;

    for (char ch : std::string("abcdefghxy")) run.push(uint8_t(ch));
    g = wide_log(10);  // "xy" 10 bytes ago
    EXPECT_EQ(run.values[0], uint32_t('y') << 8 | 10 >> 2) << start;
    EXPECT_EQ(run.values[1], uint32_t('x' << 8 | 'y') << 9 | g >> 2) << start;
    EXPECT_EQ(run.values[6], uint32_t('y') << 8 | 10) << start;
  }
}

// The whole archiver at level 4 on data that takes the general models
// through their edges: records of 37 bytes (adopted as the record length),
// a text line longer than 255 bytes with mixed case and UTF-8 letters, NULs,
// spaces, CR LF and 0xFF markers, and a stretch of noise.
TEST(RecordLengthModelTest, ArchiverRoundTripsRecordsTextAndMarkers) {
  std::string data;
  for (int r = 0; r < 60; ++r) {
    std::string rec = {char(r >> 8), char(r), '\xFF', ' '};
    rec += "item-" + std::to_string(10000 + r * 7);
    rec.resize(33, ' ');
    rec += std::string("\0\0\r\n", 4);
    data += rec;
  }
  {
    ByteFeed feed(8192);
    RecordContexts records(feed.memory);
    RecordContexts::Values values;
    feed.push(data, [&] { records.update(feed.bits, values); });
    EXPECT_EQ(records.votes().record_len, 37u);
  }
  for (int i = 0; i < 40; ++i) data += (i % 3 ? "Word " : "caf\xC3\xA9 ") + std::to_string(i);
  data += "\nShort line.\nAnother LINE, with CAPS and digits 12345.\n";
  uint32_t x = 12345;
  for (int i = 0; i < 2000; ++i) {
    x = x * 1103515245u + 12345u;
    data += char(x >> 24);
  }
  test::TempDir dir;
  dir.write("in/mixed.bin", data);
  test::RunResult c = test::run_kavrel_in_process({"-4", dir / "in/mixed.bin"});
  ASSERT_EQ(c.status, kExitOk) << c.out << c.err;
  EXPECT_LT(test::read_file(dir / "in/mixed.bin.kavrel").size(), data.size());
  test::RunResult d = test::run_kavrel_in_process({"-d", dir / "in/mixed.bin.kavrel", dir / "out"});
  ASSERT_EQ(d.status, kExitOk) << d.out << d.err;
  EXPECT_EQ(test::read_file(dir / "out/mixed.bin"), data);
}

}  // namespace
}  // namespace kavrel
