#include "model/general/marker_distance_model.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "model/general/marker_contexts.h"
#include "support/byte_feed.h"

namespace kavrel {
namespace {

using test::ByteFeed;

constexpr uint32_t kLineConstant = 234567;

struct MarkerRun {
  void push(std::string_view text) {
    feed.push(text, [this] { contexts.update(feed.bits, values); });
  }

  ByteFeed feed;
  MarkerContexts contexts;
  MarkerContexts::Values values{};
};

TEST(MarkerContextsTest, BeforeAnyMarkerDistancesRunFromZeroAndStopAt255) {
  MarkerRun run;
  for (uint32_t pos = 1; pos <= 300; ++pos) {
    run.push("x");
    const uint32_t d = std::min<uint32_t>(pos, 255);
    const MarkerContexts::Values expected = {d | 'x' << 8, d | 'x' << 8, d | (('x' << 8) + kLineConstant)};
    ASSERT_EQ(run.values, expected) << pos;
  }
}

TEST(MarkerContextsTest, EachMarkerResetsOnlyItsDistance) {
  struct Case {
    std::string text;
    uint32_t nul, space, line;  // distances at the last boundary
  };
  const Case cases[] = {
      {std::string("ab\0cd", 5), 2, 5, 5},      // NUL
      {"ab cd", 5, 2, 5},                       // space
      {"ab\ncd", 5, 5, 2},                      // line feed
      {"ab\rcd", 5, 5, 2},                      // carriage return
      {std::string("ab\xFF") + "cd", 5, 5, 2},  // 0xFF ends a line as well
      {"ab\tcd", 5, 5, 5},                      // other white space is no marker
      {std::string("a\n \0", 4), 0, 1, 2},      // a marker just coded gives 0
      {std::string(" \0\n", 3), 1, 2, 0},       // each marker its own distance
  };
  for (const Case& c : cases) {
    MarkerRun run;
    run.push(c.text);
    const uint32_t b = uint8_t(c.text.back());
    const MarkerContexts::Values expected = {c.nul | b << 8, c.space | b << 8, c.line | ((b << 8) + kLineConstant)};
    EXPECT_EQ(run.values, expected) << c.text;
  }
}

TEST(MarkerContextsTest, LineContextAddsItsConstantBeforeOringTheDistance) {
  // 0xF0 << 8 plus 234567 carries into bit 16 (0x48447); the distance 2 is
  // then or-ed into low bits that are already set.
  MarkerRun run;
  run.push("\na\xF0");
  EXPECT_EQ(run.values[2], 0x48447u);
}

}  // namespace
}  // namespace kavrel
