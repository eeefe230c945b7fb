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

TEST(ConsoleTest, MessageTextsKeepTheirLineFeedsOnly) {
  EXPECT_EQ(shown_name("a\nb\r"), "a\\012b\\015");
  EXPECT_EQ(shown_text("a\nb\r\033[2J\n"), "a\nb\\015\\033[2J\n");
}

}  // namespace
}  // namespace kavrel
