#include <string>

#include "gtest/gtest.h"
#include "kavrel/kavrel.h"

namespace kavrel {
namespace {

// The public call that callers printing names themselves use.
TEST(ShownNameTest, ControlCharactersBecomeOctal) {
  struct Case {
    std::string name;
    const char* shown;
  };
  const Case cases[] = {
      {"docs/a.txt", "docs/a.txt"},
      {"\033]0;title\007", "\\033]0;title\\007"},
      {"a\nb\tc\177", "a\\012b\\011c\\177"},
      {"\xC3\xA4pfel", "\xC3\xA4pfel"},  // UTF-8 letters stay
      {"x\xC2\x9B"
       "1m",
       "x\\302\\2331m"},       // the C1 control CSI, UTF-8 encoded
      {"\x9B", "\\233"},       // and raw
      {"cut\xC3", "cut\xC3"},  // a cut sequence is kept byte by byte
      {std::string("nul\0x", 5), "nul\\000x"},
  };
  for (const Case& c : cases) EXPECT_EQ(shown_name(c.name), c.shown) << c.shown;
}

}  // namespace
}  // namespace kavrel
