#include "model/general/word_context_model.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "model/general/word_contexts.h"
#include "support/byte_feed.h"

namespace kavrel {
namespace {

using test::ByteFeed;

// Slot numbers (0-based) of the contexts the tests look at.
constexpr int kH0 = 0;
constexpr int kWordCur = 1;
constexpr int kByteAbove = 16;  // B(1) << 8 | above
constexpr int kCol = 18;

struct WordRun {
  ByteFeed feed;
  WordContexts contexts;
  WordContexts::Values values{};

  void push(std::string_view text) {
    feed.push(text, [this] { contexts.update(feed.bits, values); });
  }
};

// Expected values below are worked out by hand from the rules: a word's hash
// is h * 8416 + c over its lower-cased bytes ("x" = 120), the text hash
// h * 15952 + c over every word byte, and a finished word is multiplied by
// 11, then by 13, 17, 19 and 23 as it moves back; all modulo 2^32.

TEST(WordContextsTest, CaseIsFoldedInWordsButNotInTheByteContext) {
  struct Case {
    std::string a, b;
  };
  const Case cases[] = {{"Kavrel", "kavrel"}, {"KAVREL", "kavrel"}, {"ZaZ", "zaz"}, {"AbC", "aBc"}};
  for (const Case& c : cases) {
    WordRun x, y;
    x.push(c.a);
    y.push(c.b);
    EXPECT_EQ(x.values[kWordCur], y.values[kWordCur]) << c.a;
    EXPECT_EQ(x.contexts.text_hash(), y.contexts.text_hash()) << c.a;
    EXPECT_NE(x.values[kWordCur], 0u) << c.a;
    // h0 adds the last byte as coded, so the spellings differ there unless
    // the last letters agree.
    EXPECT_EQ(x.values[kH0] == y.values[kH0], c.a.back() == c.b.back()) << c.a;
  }
}

TEST(WordContextsTest, LettersAndHighBytesAreWordCharactersOthersEndTheWord) {
  struct Case {
    uint8_t byte;
    uint32_t word_cur, word_prev1;  // after "x" and the byte
  };
  // A word byte c extends "x" to 120 * 8416 + c = 1009920 + c; any other
  // byte ends it, leaving "x" * 11 = 1320 as the previous word.
  const Case cases[] = {
      {'a', 1010017, 0},  {'z', 1010042, 0},  {'A', 1010017, 0}, {'Z', 1010042, 0}, {0x80, 1010048, 0},
      {0xC3, 1010115, 0}, {0xFF, 1010175, 0}, {'0', 0, 1320},    {'9', 0, 1320},    {'@', 0, 1320},
      {'[', 0, 1320},     {'`', 0, 1320},     {'{', 0, 1320},    {0x7F, 0, 1320},   {' ', 0, 1320},
      {'\n', 0, 1320},    {0x00, 0, 1320},    {'_', 0, 1320},
  };
  for (const Case& c : cases) {
    WordRun run;
    run.push("x");
    run.push(std::string(1, char(c.byte)));
    EXPECT_EQ(run.contexts.word_cur(), c.word_cur) << int(c.byte);
    EXPECT_EQ(run.contexts.word_prev(1), c.word_prev1) << int(c.byte);
  }
}

TEST(WordContextsTest, SeparatorRunShiftsTheWordsOnceWithTheirFactors) {
  WordRun run;
  run.push("one, -- \t\"two\" ... three");
  EXPECT_EQ(run.contexts.word_cur(), 37765317u);      // "three"
  EXPECT_EQ(run.contexts.word_prev(1), 194580005u);   // "two" * 11
  EXPECT_EQ(run.contexts.word_prev(2), 3415539755u);  // "one" * 11 * 13
  EXPECT_EQ(run.contexts.word_prev(3), 0u);

  // Seven one-letter words through the five slots: the oldest two fall out.
  WordRun seven;
  seven.push("a b c d e f g ");
  EXPECT_EQ(seven.contexts.word_cur(), 0u);
  EXPECT_EQ(seven.contexts.word_prev(1), 1133u);       // 'g' (103) * 11
  EXPECT_EQ(seven.contexts.word_prev(2), 14586u);      // 'f' (102) * 11 * 13
  EXPECT_EQ(seven.contexts.word_prev(3), 245531u);     // 'e' (101) * 11 * 13 * 17
  EXPECT_EQ(seven.contexts.word_prev(4), 4618900u);    // 'd' (100) * 11 * 13 * 17 * 19
  EXPECT_EQ(seven.contexts.word_prev(5), 105172353u);  // 'c' (99) * 11 * 13 * 17 * 19 * 23
  // The letters of all words stay in the text hash: that of "abcdefg".
  EXPECT_EQ(seven.contexts.text_hash(), 1179169095u);
}

// "red fox ran": word_cur = "ran" = 3780361550, w1 = "fox" * 11 =
// 2171066760, w2 = "red" * 11 * 13 = 3725602172, h0 = word_cur * 271 + 'n' =
// 2275763712 (0x87A56600), the text hash of "redfoxran" 0xC1E4BEBE.
TEST(WordContextsTest, WordContextsCombineTheWordHashesInSlotOrder) {
  WordRun run;
  run.push("red fox ran");
  const WordContexts::Values expected = {
      0x87A56600,                            // h0
      0xE153BD4E,                            // word_cur
      0x090D3F88,                            // h0 + w1
      0x8CE714C6,                            // w1 * 31 + word_cur
      0x30E26694,                            // h0 + w1 + w2 * 29
      0xE4BEBE,                              // text hash, 24 bits
      0x4BEBE,                               // text hash, 20 bits
      0x65B5937C,                            // h0 + w2
      0x87A56600,                            // h0 + w3: no third, fourth or fifth word yet
      0x87A56600,                            //
      0x87A56600,                            //
      uint32_t('n' | 'r' << 8 | 'x' << 16),  // B(1), B(3), B(5)
      uint32_t('a' | ' ' << 8 | 'o' << 16),  // B(2), B(4), B(6)
      0x090D3F88,                            // h0 + w1 + w3
      0x65B5937C,                            // h0 + w2 + w3
      // Before the first line feed the column is hist_pos + 2 = 13 and the
      // byte above is B(1).
      13u << 16 | 'n' << 8 | 'n',
      'n' << 8 | 'n',
      13u << 8 | 'n',
      13u,
  };
  EXPECT_EQ(run.values, expected);
}

TEST(WordContextsTest, BeforeTheFirstLineFeedColumnRunsFromTwoAndAboveIsTheLastByte) {
  WordRun run;
  for (uint32_t i = 0; i < 300; ++i) {
    uint8_t b = uint8_t('A' + i % 26);
    run.feed.push(b);
    run.contexts.update(run.feed.bits, run.values);
    const uint32_t pos = run.feed.bits.hist_pos;
    const uint32_t col = std::min<uint32_t>(pos + 2, 255);
    ASSERT_EQ(run.values[kCol], col) << pos;
    // Column 255 reads a fixed byte, H[-3 + 255]: byte 252, 'A' + 252 % 26.
    const uint32_t above = col < 255 ? b : uint32_t('S');
    ASSERT_EQ(run.values[kByteAbove], uint32_t(b) << 8 | above) << pos;
    ASSERT_EQ(run.values[15], col << 16 | uint32_t(b) << 8 | above) << pos;
    ASSERT_EQ(run.values[17], col << 8 | b) << pos;
  }
}

TEST(WordContextsTest, AboveIsTheSameColumnOfThePreviousLineUpTo255) {
  // Line 1 has 300 bytes; line 2 is as long, so its columns 1..254 see line 1
  // directly above and every column from 255 on sees line 1's column 255.
  std::string line1, line2;
  for (int i = 0; i < 300; ++i) {
    line1 += char(0x80 + i % 97);
    line2 += char('a' + i % 23);
  }
  WordRun run;
  run.push("head\n" + line1 + "\n");
  const uint32_t line1_start = run.feed.bits.hist_pos - 1 - 300 - 1;  // its line feed
  EXPECT_EQ(run.values[kCol], 1u);
  for (int i = 0; i < 300; ++i) {
    // At this boundary the byte about to be coded is line2[i], in column i + 1.
    const uint32_t col = std::min<uint32_t>(i + 1, 255);
    ASSERT_EQ(run.values[kCol], col) << i;
    const uint32_t above = uint8_t(line1[col - 1]);
    ASSERT_EQ(run.values[kByteAbove] & 0xFF, above) << i;
    ASSERT_EQ(above, run.feed.bits.at(line1_start + col));
    run.push(std::string(1, line2[i]));
  }
}

}  // namespace
}  // namespace kavrel
