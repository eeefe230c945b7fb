/*
 * Checks which stored names are accepted and the block size for a level.
 */
#include "driver/file_coding.h"

#include "gtest/gtest.h"

namespace kavrel {
namespace {

TEST(FileCodingTest, StoredNamesThatStayBelowTheOutputDirectory) {
  for (const char* safe : {"a", "a/b/c.txt", "...", "..a", "a..", "a/..b/c", ".profile", "./a", "a//b", "C:x"}) {
    EXPECT_TRUE(is_safe_stored_name(safe)) << safe;
  }
  // Slash and backslash both separate components, and a component of exactly two dots is refused
  // wherever it stands.
  for (const char* unsafe : {"", "/a", "\\a", "..", "../a", "a/..", "a/../b", "a\\..\\b", "a/..\\b", "..\\"}) {
    EXPECT_FALSE(is_safe_stored_name(unsafe)) << unsafe;
  }
}

TEST(FileCodingTest, BlockSizeDoublesPerLevelUpToOneGiB) {
  EXPECT_EQ(block_size_of_level(0), 0x400000);
  EXPECT_EQ(block_size_of_level(5), 0x8000000);
  EXPECT_EQ(block_size_of_level(8), 0x40000000);
  // Another doubling would give 2 GiB, so the cap applies.
  EXPECT_EQ(block_size_of_level(9), 0x40000000);
}

}  // namespace
}  // namespace kavrel
