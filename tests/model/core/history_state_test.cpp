#include "model/core/history_state.h"

#include <map>
#include <set>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "model/core/history_state_table_data.h"

namespace kavrel {
namespace {

std::pair<int, int> counts(int s) { return {zero_count(HistoryState(s)), one_count(HistoryState(s))}; }

// Every row of the library's table against the rows of the format's
// definition, written out separately in history_state_table_data.h.
TEST(HistoryStateTest, EveryRowMatchesTheDefinedTable) {
  for (int s = 0; s < kHistoryStateCount; ++s) {
    const test::HistoryStateRow& row = test::kHistoryStateRows[s];
    ASSERT_EQ(row.state, s);
    const HistoryStateEntry& entry = history_state_table[size_t(s)];
    EXPECT_EQ(entry.next[0], row.after_zero) << "state " << s;
    EXPECT_EQ(entry.next[1], row.after_one) << "state " << s;
    EXPECT_EQ(entry.zero_count, row.zeros) << "state " << s;
    EXPECT_EQ(entry.one_count, row.ones) << "state " << s;
  }
}

TEST(HistoryStateTest, Transitions) {
  struct Case {
    int state;
    int bit;
    int next;
  };
  // clang-format off
  const Case cases[] = {
      {0, 0, 1},     {0, 1, 2},     {249, 0, 249}, {252, 1, 252},  // start; saturated runs stay
      {249, 1, 135}, {252, 0, 140},                                // a long run is cut back sharply
      {93, 1, 69},   {1, 1, 5},     {41, 1, 43},
      // Transitions that bound the counts instead of adding the bit:
      // (5,3) -0-> (4,2), (4,4) -0-> (4,3), (12,2) -0-> (7,1),
      // (39,1) -1-> (7,1), (1,39) -0-> (1,7).
      {72, 0, 44},   {74, 0, 58},   {136, 0, 68},  {246, 1, 69},  {247, 0, 80},
      // (40,1) and (1,40) keep their state under their majority bit.
      {250, 0, 250}, {251, 1, 251},
  };
  // clang-format on
  for (const Case& c : cases) {
    EXPECT_EQ(next_state(HistoryState(c.state), c.bit), c.next) << "state " << c.state << " bit " << c.bit;
  }
  EXPECT_EQ(counts(93), std::make_pair(10, 0));
  EXPECT_EQ(counts(69), std::make_pair(7, 1));
  EXPECT_EQ(counts(135), std::make_pair(13, 1));
}

TEST(HistoryStateTest, InitialProbabilities) {
  struct Case {
    int state;
    int probability;
  };
  const Case cases[] = {{0, 32768},  {1, 992},     {2, 64543},   {4, 32768},   {5, 32768},   {15, 254},
                        {16, 21845}, {17, 21845},  {18, 21845},  {19, 21845},  {100, 54613}, {249, 24},
                        {250, 3048}, {252, 65511}, {253, 32768}, {254, 32768}, {255, 32768}};
  for (const Case& c : cases) EXPECT_EQ(initial_state_probability(c.state), c.probability) << "state " << c.state;
}

TEST(HistoryStateTest, InitialProbabilitiesFitSixteenBitsAndFollowTheCounts) {
  for (int s = 0; s < kHistoryStateCount; ++s) {
    int p = initial_state_probability(s);
    ASSERT_GE(p, 0);
    ASSERT_LE(p, 65535);
    auto [z, o] = counts(s);
    if (z > o) {
      EXPECT_LT(p, 32768) << "state " << s;
    } else if (z < o) {
      EXPECT_GT(p, 32768) << "state " << s;
    } else {
      EXPECT_EQ(p, 32768) << "state " << s;
    }
  }
}

TEST(HistoryStateTest, TransitionsStayInRangeAndAvoidTheTwoSpareStates) {
  std::set<int> reached = {0};
  std::vector<int> pending = {0};
  for (int s = 0; s < kHistoryStateCount; ++s) {
    for (int bit = 0; bit < 2; ++bit) {
      int next = next_state(HistoryState(s), bit);
      ASSERT_LT(next, kHistoryStateCount) << "state " << s << " bit " << bit;
      EXPECT_NE(next, 145) << "state " << s << " bit " << bit;
      EXPECT_NE(next, 146) << "state " << s << " bit " << bit;
    }
  }
  while (!pending.empty()) {
    int s = pending.back();
    pending.pop_back();
    for (int bit = 0; bit < 2; ++bit) {
      int next = next_state(HistoryState(s), bit);
      if (reached.insert(next).second) pending.push_back(next);
    }
  }
  // Every state except the two spare ones is in use.
  EXPECT_EQ(reached.size(), size_t(kHistoryStateCount - 2));
}

// Feeding every sequence of one to four bits from state 0 lands each in its
// own state: 1..2 for one bit, 3..6 for two, 7..14 for three, 15..30 for
// four, with the counts of the sequence.
TEST(HistoryStateTest, FirstStatesRecordExactShortHistories) {
  std::set<int> used;
  for (int length = 1; length <= 4; ++length) {
    const int first = (1 << length) - 1;
    for (int bits = 0; bits < (1 << length); ++bits) {
      int s = 0;
      int ones = 0;
      for (int k = length - 1; k >= 0; --k) {
        int bit = (bits >> k) & 1;
        ones += bit;
        s = next_state(HistoryState(s), bit);
      }
      EXPECT_GE(s, first) << "length " << length << " bits " << bits;
      EXPECT_LT(s, 2 * first + 1) << "length " << length << " bits " << bits;
      EXPECT_TRUE(used.insert(s).second) << "state " << s << " reached twice";
      EXPECT_EQ(counts(s), std::make_pair(length - ones, ones)) << "state " << s;
    }
  }
  EXPECT_EQ(used.size(), 30u);
}

// From state 31 on a pair of counts belongs to at most two states; when it
// belongs to two, the lower is entered only after a 0 and the higher only
// after a 1. Any state is entered only after a bit it has counted.
TEST(HistoryStateTest, SharedCountPairsRecordTheLastBit) {
  std::map<std::pair<int, int>, std::vector<int>> owners;
  for (int s = 31; s < kHistoryStateCount; ++s) owners[counts(s)].push_back(s);
  std::vector<std::set<int>> entered_after(kHistoryStateCount);
  for (int s = 0; s < kHistoryStateCount; ++s) {
    for (int bit = 0; bit < 2; ++bit) {
      int next = next_state(HistoryState(s), bit);
      entered_after[next].insert(bit);
      auto [z, o] = counts(next);
      EXPECT_GE(bit ? o : z, 1) << "state " << s << " bit " << bit;
    }
  }
  for (const auto& [pair, states] : owners) {
    ASSERT_LE(states.size(), 2u) << "counts (" << pair.first << ", " << pair.second << ")";
    if (states.size() < 2) continue;
    // (The spare states 145 and 146 are entered by nothing.)
    EXPECT_EQ(entered_after[states[0]].count(1), 0u) << "state " << states[0];
    EXPECT_EQ(entered_after[states[1]].count(0), 0u) << "state " << states[1];
  }
}

// A bit adds at most one to its own count and never raises the other count
// (which may be cut back); no count passes 41.
TEST(HistoryStateTest, CountsMoveOnlyTheWayTheBitSays) {
  for (int s = 0; s < kHistoryStateCount; ++s) {
    auto [z, o] = counts(s);
    EXPECT_LE(z, 41) << "state " << s;
    EXPECT_LE(o, 41) << "state " << s;
    auto [z0, o0] = counts(next_state(HistoryState(s), 0));
    EXPECT_LE(z0, z + 1) << "state " << s;
    EXPECT_LE(o0, o) << "state " << s;
    auto [z1, o1] = counts(next_state(HistoryState(s), 1));
    EXPECT_LE(z1, z) << "state " << s;
    EXPECT_LE(o1, o + 1) << "state " << s;
  }
}

// A run of n equal bits from state 0 counts min(n, 41) of them and ends, from
// 41 on, in the absorbing state 249 (zeros) or 252 (ones).
TEST(HistoryStateTest, RunsCountUpToFortyOneAndThenStay) {
  int zeros = 0, ones = 0;
  for (int n = 1; n <= 60; ++n) {
    zeros = next_state(HistoryState(zeros), 0);
    ones = next_state(HistoryState(ones), 1);
    int expected = n < 41 ? n : 41;
    EXPECT_EQ(counts(zeros), std::make_pair(expected, 0)) << "run of " << n << " zeros";
    EXPECT_EQ(counts(ones), std::make_pair(0, expected)) << "run of " << n << " ones";
  }
  EXPECT_EQ(zeros, 249);
  EXPECT_EQ(ones, 252);
}

// 204..252 are groups of four shaped (0,k) (k+1,0) (k,1) (1,k) for k = 29..40
// (252 opens the next group), and s - 4 has the shape of s with the larger
// count one lower.
TEST(HistoryStateTest, TopStatesComeInGroupsOfFour) {
  for (int k = 29; k <= 40; ++k) {
    int s = 204 + 4 * (k - 29);
    EXPECT_EQ(counts(s), std::make_pair(0, k)) << "state " << s;
    EXPECT_EQ(counts(s + 1), std::make_pair(k + 1, 0)) << "state " << s + 1;
    EXPECT_EQ(counts(s + 2), std::make_pair(k, 1)) << "state " << s + 2;
    EXPECT_EQ(counts(s + 3), std::make_pair(1, k)) << "state " << s + 3;
  }
  EXPECT_EQ(counts(252), std::make_pair(0, 41));
  for (int s = 204; s <= 252; ++s) {
    auto [z, o] = counts(s);
    auto lower = z > o ? std::make_pair(z - 1, o) : std::make_pair(z, o - 1);
    EXPECT_EQ(counts(s - 4), lower) << "state " << s;
  }
}

}  // namespace
}  // namespace kavrel

namespace kavrel {
namespace {

// A hashed context map can read a run record byte (up to 255) as a state
// when two contexts' checksums collide; such bytes must act like state 0.
TEST(HistoryStateTest, BytesAboveTheLastStateActLikeTheEmptyState) {
  for (int s = kHistoryStateCount; s < 256; ++s) {
    for (int bit = 0; bit < 2; ++bit) {
      EXPECT_EQ(next_state(HistoryState(s), bit), next_state(0, bit)) << "byte " << s;
    }
    EXPECT_EQ(zero_count(HistoryState(s)), 0);
    EXPECT_EQ(one_count(HistoryState(s)), 0);
  }
}

}  // namespace
}  // namespace kavrel
