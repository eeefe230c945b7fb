#include "model/image/pgm_header_parser.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "support/byte_feed.h"

namespace kavrel {
namespace {

using test::ByteFeed;

// The header rule read literally: every pass parses again from pos. (The
// conversion of a token is checked on its own below.)
struct RestartingParser {
  uint32_t pos = 0;
  int count = 0;
  int32_t values[3] = {};

  void start(uint32_t p) {
    pos = p;
    count = 0;
  }
  bool reading() const { return pos != 0 && count != 3; }

  void parse(const BitContext& bits) {
    const uint32_t end = bits.hist_pos - 1;
    uint32_t i = pos;
    for (;;) {
      if (i >= end || count >= 3) return;  // 1
      while (is_pgm_space(bits.at(i))) {   // 2
        if (i < end) {
          ++i;
        } else {
          return;
        }
      }
      if (bits.at(i) == 0x23) {  // 3
        do {
          ++i;
        } while (!(bits.at(i) == 0x0A || bits.at(i) == 0x0D || i >= end));
      } else {  // 4
        char token[33] = {};
        int len = 0;
        for (;;) {
          token[len++] = char(bits.at(i));
          ++i;
          if (is_pgm_space(bits.at(i))) {
            values[count++] = pgm_decimal_value(reinterpret_cast<const uint8_t*>(token), len);
            pos = i;
            break;
          }
          if (!(i < end && len < 32)) break;
        }
      }
      ++i;  // 6
      if (i >= end) return;
    }
  }
};

// Feeds data from run position start_pos, starting both parsers at every PGM
// start ("P5" and whitespace) and parsing at every boundary, as the 8-bit
// image model does; expects the same state after every byte. The ring is
// larger than the data, and it starts with stale bytes (as after a wrap) so
// that the byte at hist_pos, which a number's end test may read, varies.
void expect_same_parses(const std::string& data, uint32_t start_pos = 0, uint8_t stale = 0) {
  ByteFeed feed(1 << 16, start_pos);
  for (uint32_t k = 0; k < feed.bits.ring_size(); ++k) feed.bits.ring[k] = uint8_t(stale + k * 7);
  PgmHeaderParser resuming;
  RestartingParser restarting;
  size_t n = 0;
  feed.push(data, [&] {
    const BitContext& b = feed.bits;
    if (b.recent_byte(3) == 'P' && b.recent_byte(2) == '5' && is_pgm_space(b.recent_byte(1))) {
      resuming.start(b.hist_pos);
      restarting.start(b.hist_pos);
    } else {
      ASSERT_EQ(resuming.reading(), restarting.reading());
      if (restarting.reading()) {
        resuming.parse(b);
        restarting.parse(b);
      }
    }
    ASSERT_EQ(resuming.pos(), restarting.pos) << "after byte " << n;
    ASSERT_EQ(resuming.count(), restarting.count) << "after byte " << n;
    for (int k = 0; k < restarting.count; ++k) ASSERT_EQ(resuming.value(k), restarting.values[k]) << n;
    ++n;
  });
}

TEST(PgmHeaderParserTest, AgreesWithTheRestartRuleOnCraftedHeaders) {
  const std::string long_token(40, '7');
  const std::vector<std::string> cases = {
      "P5\n3 2\n255\n\x01\x02\x03\x04\x05\x06",
      "P5 640\t480\r255\nxyz",
      "P5\n# a comment\n# and one more\r12 34 255\n...",
      "P5\n#unterminated comment running on and on without a line end",
      "P5 12#comment right after a number\n 7 255 ",
      "P5     \t\t\r\n\n  99  \n\n  88  \t 255   ",
      "P5 " + long_token + " 5 6 255 ",  // abandoned token: the byte after it is skipped
      "P5 " + std::string(31, '1') + " 2 255 ",
      "P5 " + std::string(32, '1') + " 2 255 ",
      "P5 " + std::string(33, '1') + " 2 255 ",
      "P5 -5 +6 0255 ",
      "P5 1x2 3y4 255 ",
      "P5 99999999999999 -99999999999999 255 ",
      "P5 \v12 \f34 255 ",
      std::string("P5 1\0 2 255 ", 12),
      "P5 10 P5 20 30 255 ",  // a PGM start inside the header starts over
      "P5\n",
      "P5 4 4 254\n",
      "#P5\n#",
      "P5 #\n#\n#\n1\n#\n2\n#\n255\n",
  };
  for (const std::string& c : cases) {
    SCOPED_TRACE(c);
    for (uint8_t stale : {0, 0x20, 0x0A}) expect_same_parses(c, 0, stale);
    expect_same_parses(c, 0xFFFFFF00u, 0x09);
  }
}

TEST(PgmHeaderParserTest, AgreesWithTheRestartRuleOnRandomHeaders) {
  // Bytes drawn mostly from the header alphabet, with PGM starts sprinkled
  // in; every other round with little whitespace, for long tokens.
  const std::string dense = "0123456789  \t\n\r#-+P5xP5\n";
  const std::string sparse = "0123456789012345678901234567890123456789#P5x \n";
  uint32_t r = 99;
  for (int round = 0; round < 400; ++round) {
    const std::string& alphabet = round % 2 ? sparse : dense;
    std::string s = "P5 ";
    const int len = 20 + int(r % 300);
    for (int k = 0; k < len; ++k) {
      r = r * 1103515245u + 12345u;
      s += (r >> 28) == 0 ? char(r >> 20) : alphabet[(r >> 16) % alphabet.size()];
    }
    SCOPED_TRACE(s);
    expect_same_parses(s, 0, uint8_t(round));
  }
}

TEST(PgmHeaderParserTest, DecimalConversionLikeTheCLibrary) {
  struct Case {
    const char* token;
    int32_t value;
  };
  const Case cases[] = {
      {"255", 255},
      {"0255", 255},
      {"-17", -17},
      {"+8", 8},
      {"12ab", 12},
      {"ab", 0},
      {"-", 0},
      {"\v\f 42", 42},
      {"2147483647", 2147483647},
      {"2147483648", INT32_MAX},
      {"-2147483648", INT32_MIN},
      {"-2147483649", INT32_MIN},
      {"99999999999999999999999999999999", INT32_MAX},
  };
  for (const Case& c : cases) {
    const auto* t = reinterpret_cast<const uint8_t*>(c.token);
    EXPECT_EQ(pgm_decimal_value(t, int(std::strlen(c.token))), c.value) << c.token;
  }
  const uint8_t with_nul[] = {'1', '2', 0, '3'};
  EXPECT_EQ(pgm_decimal_value(with_nul, 4), 12);
}

}  // namespace
}  // namespace kavrel
