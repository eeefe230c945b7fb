#include "common/byte_string.h"

#include <string>

#include "common/memory_account.h"
#include "gtest/gtest.h"

namespace kavrel {
namespace {

TEST(ByteStringTest, AppendKeepsOneNulAndGrowsByDoubling) {
  MemoryAccount account;
  ByteString text(account);
  EXPECT_STREQ(text.c_str(), "");
  EXPECT_EQ(account.total(), 0u);
  text.append("ab");  // pushes a, b, NUL: capacities 1, 2, 4
  EXPECT_STREQ(text.c_str(), "ab");
  EXPECT_EQ(text.count(), 3);
  EXPECT_EQ(text.length(), 2);
  EXPECT_EQ(account.total(), 4u);
  text.append("cd");  // drops the NUL, then c fits, d and NUL double to 8
  EXPECT_STREQ(text.c_str(), "abcd");
  EXPECT_EQ(account.total(), 8u);
  text.append_char('\n');
  EXPECT_STREQ(text.c_str(), "abcd\n");
  text.truncate(1);
  EXPECT_STREQ(text.c_str(), "a");
  text.clear();
  text.append("xyz");
  EXPECT_STREQ(text.c_str(), "xyz");
  EXPECT_EQ(account.total(), 8u);  // the block was reused
}

TEST(ByteStringTest, MadeFromTextHoldsExactlyItAndReleasesOnDestruction) {
  MemoryAccount account;
  {
    ByteString name(account, "archive");
    EXPECT_EQ(account.total(), 8u);
    name.append(".kavrel");  // 15 chars + NUL: the block doubles once, to 16
    EXPECT_STREQ(name.c_str(), "archive.kavrel");
    EXPECT_EQ(account.total(), 16u);
    EXPECT_EQ(account.peak(), 24u);  // old and new block held while copying
  }
  EXPECT_EQ(account.total(), 0u);
}

}  // namespace
}  // namespace kavrel
