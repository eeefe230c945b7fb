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

uint32_t word_hash(std::string_view lower) {
  uint32_t h = 0;
  for (char ch : lower) h = h * 8416 + uint8_t(ch);
  return h;
}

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
    bool word;
  };
  const Case cases[] = {
      {'a', true},  {'z', true},   {'A', true},  {'Z', true},   {0x80, true},  {0xC3, true},
      {0xFF, true}, {'0', false},  {'9', false}, {'@', false},  {'[', false},  {'`', false},
      {'{', false}, {0x7F, false}, {' ', false}, {'\n', false}, {0x00, false}, {'_', false},
  };
  for (const Case& c : cases) {
    WordRun run;
    run.push("x");
    run.push(std::string(1, char(c.byte)));
    if (c.word) {
      uint32_t folded = (c.byte >= 'A' && c.byte <= 'Z') ? c.byte + 32u : c.byte;
      EXPECT_EQ(run.contexts.word_cur(), word_hash("x") * 8416 + folded) << int(c.byte);
      EXPECT_EQ(run.contexts.word_prev(1), 0u) << int(c.byte);
    } else {
      EXPECT_EQ(run.contexts.word_cur(), 0u) << int(c.byte);
      EXPECT_EQ(run.contexts.word_prev(1), word_hash("x") * 11) << int(c.byte);
    }
  }
}

TEST(WordContextsTest, SeparatorRunShiftsTheWordsOnceWithTheirFactors) {
  WordRun run;
  run.push("one, -- \t\"two\" ... three");
  EXPECT_EQ(run.contexts.word_cur(), word_hash("three"));
  EXPECT_EQ(run.contexts.word_prev(1), word_hash("two") * 11);
  EXPECT_EQ(run.contexts.word_prev(2), word_hash("one") * 11 * 13);
  EXPECT_EQ(run.contexts.word_prev(3), 0u);

  // Seven words through the five slots: the oldest two fall out.
  WordRun seven;
  seven.push("a b c d e f g ");
  EXPECT_EQ(seven.contexts.word_cur(), 0u);
  EXPECT_EQ(seven.contexts.word_prev(1), word_hash("g") * 11);
  EXPECT_EQ(seven.contexts.word_prev(2), word_hash("f") * 11 * 13);
  EXPECT_EQ(seven.contexts.word_prev(3), word_hash("e") * 11 * 13 * 17);
  EXPECT_EQ(seven.contexts.word_prev(4), word_hash("d") * 11 * 13 * 17 * 19);
  EXPECT_EQ(seven.contexts.word_prev(5), word_hash("c") * 11 * 13 * 17 * 19 * 23);
  // The letters of all words stay in the text hash.
  WordRun joined;
  joined.push("abcdefg");
  EXPECT_EQ(seven.contexts.text_hash(), joined.contexts.text_hash());
}

TEST(WordContextsTest, WordContextsCombineTheWordHashesInSlotOrder) {
  WordRun run;
  run.push("red fox ran");
  const uint32_t cur = word_hash("ran");
  const uint32_t w1 = word_hash("fox") * 11, w2 = word_hash("red") * 11 * 13;
  const uint32_t h0 = cur * 271 + 'n';
  const WordContexts::Values& v = run.values;
  EXPECT_EQ(v[0], h0);
  EXPECT_EQ(v[1], cur);
  EXPECT_EQ(v[2], h0 + w1);
  EXPECT_EQ(v[3], w1 * 31 + cur);
  EXPECT_EQ(v[4], h0 + w1 + w2 * 29);
  EXPECT_EQ(v[5], run.contexts.text_hash() & 0xFFFFFF);
  EXPECT_EQ(v[6], run.contexts.text_hash() & 0xFFFFF);
  EXPECT_EQ(v[7], h0 + w2);
  EXPECT_EQ(v[8], h0);  // no third, fourth or fifth word yet
  EXPECT_EQ(v[9], h0);
  EXPECT_EQ(v[10], h0);
  EXPECT_EQ(v[11], uint32_t('n' | 'r' << 8 | 'x' << 16));  // "red fox ran": B(1), B(3), B(5)
  EXPECT_EQ(v[12], uint32_t('a' | ' ' << 8 | 'o' << 16));  // B(2), B(4), B(6)
  EXPECT_EQ(v[13], h0 + w1);
  EXPECT_EQ(v[14], h0 + w2);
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
    // Column 255 reads a fixed byte, H[-3 + 255].
    const uint32_t above = col < 255 ? b : run.feed.bits.at(252);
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
