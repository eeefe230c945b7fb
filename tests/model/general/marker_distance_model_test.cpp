#include "model/general/marker_distance_model.h"

#include <cstdint>
#include <string>
#include <string_view>

#include "gtest/gtest.h"
#include "model/general/marker_contexts.h"
#include "support/byte_feed.h"

namespace kavrel {
namespace {

using test::ByteFeed;

struct MarkerRun {
  void push(std::string_view text) {
    feed.push(text, [this] { contexts.update(feed.bits, values); });
  }

  ByteFeed feed;
  MarkerContexts contexts;
  MarkerContexts::Values values{};
};

// The expected values are worked out by hand: slots 1 and 2 are the
// distance | c << 8, slot 3 is the distance or-ed into (c << 8) + 234567
// (0x39447), whose low byte 0x47 already holds bits 0-2 and 6, so only
// distances that differ in bits 3-5 or 7 tell slot 3 apart.
TEST(MarkerContextsTest, BeforeAnyMarkerDistancesRunFromZeroAndStopAt255) {
  struct Case {
    uint32_t bytes;  // of 'x' (0x78) coded
    MarkerContexts::Values values;
  };
  const Case cases[] = {
      {1, {0x7801, 0x7801, 0x40C47}},    // 0x7800 + 0x39447 = 0x40C47
      {8, {0x7808, 0x7808, 0x40C4F}},    //
      {254, {0x78FE, 0x78FE, 0x40CFF}},  //
      {255, {0x78FF, 0x78FF, 0x40CFF}},  // the limit
      {300, {0x78FF, 0x78FF, 0x40CFF}},  //
  };
  for (const Case& c : cases) {
    MarkerRun run;
    run.push(std::string(c.bytes, 'x'));
    EXPECT_EQ(run.values, c.values) << c.bytes;
  }
}

TEST(MarkerContextsTest, EachMarkerResetsOnlyItsDistance) {
  struct Case {
    std::string text;
    MarkerContexts::Values values;  // at the last boundary
  };
  // Seven bytes, the byte under test, then eight more ending in 'o' (0x6F):
  // the marker's distance is 8, the others 16 (0x6F00 + 0x39447 = 0x40347).
  auto around = [](char marker) { return std::string("abcdefg") + marker + "hijklmno"; };
  const Case cases[] = {
      {around('\0'), {0x6F08, 0x6F10, 0x40357}},    // NUL
      {around(' '), {0x6F10, 0x6F08, 0x40357}},     // space
      {around('\n'), {0x6F10, 0x6F10, 0x4034F}},    // line feed
      {around('\r'), {0x6F10, 0x6F10, 0x4034F}},    // carriage return
      {around('\xFF'), {0x6F10, 0x6F10, 0x4034F}},  // 0xFF ends a line as well
      {around('\t'), {0x6F10, 0x6F10, 0x40357}},    // other white space is no marker
      {around('\x80'), {0x6F10, 0x6F10, 0x40357}},  //
      // A marker just coded gives 0, each its own: space, NUL, line feed
      // (0x0A00 + 0x39447 = 0x39E47; distance 10 would make it 0x39E4F).
      {std::string("abcdefg \0\n", 10), {0x0A01, 0x0A02, 0x39E47}},
      // NUL then space (0x2000 + 0x39447 = 0x3B447; the line distance is 10).
      {std::string("abcdefgh\0 ", 10), {0x2001, 0x2000, 0x3B44F}},
  };
  for (const Case& c : cases) {
    MarkerRun run;
    run.push(c.text);
    EXPECT_EQ(run.values, c.values) << testing::PrintToString(c.text);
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
