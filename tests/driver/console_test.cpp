#include "driver/console.h"

#include <string>

#include "gtest/gtest.h"

namespace kavrel {
namespace {

TEST(ConsoleTest, ControlBytesInNamesAreShownAsOctalEscapes) {
  struct Case {
    std::string name;
    std::string shown;
  };
  const Case cases[] = {
      {"plain/name.txt", "plain/name.txt"},
      {"\033]0;title\007", "\\033]0;title\\007"},  // a window-title sequence
      {"tab\there\177", "tab\\011here\\177"},      // TAB and DEL
      {"csi\x9b"
       "2J",
       "csi\\2332J"},  // a raw C1 control
      {"utf8\xc2\x9b"
       "2J",
       "utf8\\302\\2332J"},                                      // the same control UTF-8 encoded
      {"caf\xc3\xa9 \xe2\x82\xac", "caf\xc3\xa9 \xe2\x82\xac"},  // printable UTF-8 stays
      {"latin1 \xe9\xff", "latin1 \xe9\xff"},                    // bytes of no sequence stay
      {"cut\xc2", "cut\xc2"},                                    // a sequence cut by the end
      {"back\\slash", "back\\slash"},
  };
  for (const Case& c : cases) EXPECT_EQ(shown_name(c.name.c_str()), c.shown) << c.shown;
}

// The edges of the escaped range 0x7F..0x9F, each byte between two letters
// ('z' ends the hex escape) and, for U+0080..U+00A0, UTF-8 encoded (C2 80
// .. C2 A0): DEL and the C1 controls are escaped, 0x7E and 0xA0 (raw, or
// U+00A0 encoded) stay.
TEST(ConsoleTest, EdgesOfTheC1RangeRawAndEncoded) {
  struct Case {
    const char* name;
    const char* shown;
  };
  const Case cases[] = {
      {"a\x7Ez", "a~z"},
      {"a\x7Fz", "a\\177z"},
      {"a\x80z", "a\\200z"},
      {"a\x9Fz", "a\\237z"},
      {"a\xA0z", "a\xA0z"},
      {"a\xC2\x80z", "a\\302\\200z"},
      {"a\xC2\x9Fz", "a\\302\\237z"},
      {"a\xC2\xA0z", "a\xC2\xA0z"},
      {"a\xC2\x7Fz", "a\xC2\\177z"},  // no sequence: C2 stays, DEL is escaped
  };
  for (const Case& c : cases) EXPECT_EQ(shown_name(c.name), c.shown) << c.shown;
}

TEST(ConsoleTest, MessageTextsKeepTheirLineFeedsOnly) {
  EXPECT_EQ(shown_name("a\nb\r"), "a\\012b\\015");
  EXPECT_EQ(shown_text("a\nb\r\033[2J\n"), "a\nb\\015\\033[2J\n");
}

}  // namespace
}  // namespace kavrel
