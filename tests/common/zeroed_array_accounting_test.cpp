#include <cstdint>

#include "common/memory_account.h"
#include "common/zeroed_array.h"
#include "gtest/gtest.h"

namespace kavrel {
namespace {

TEST(ZeroedArrayTest, ChargesBlockBytesIncludingAlignmentAndKeepsPeak) {
  MemoryAccount account;
  {
    ZeroedArray<uint16_t> a(account, 100, 64);
    EXPECT_EQ(account.total(), 100u * 2 + 64);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a.data()) % 64, 0u);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(a[i], 0);
    ZeroedArray<uint32_t> b(account, 10);
    EXPECT_EQ(account.total(), 264u + 40);
  }
  EXPECT_EQ(account.total(), 0u);
  EXPECT_EQ(account.peak(), 304u);
}

TEST(ZeroedArrayTest, ResizeKeepsPrefixAndOnlyGrowsTheBlockWhenNeeded) {
  MemoryAccount account;
  ZeroedArray<uint8_t> a(account, 4);
  for (int i = 0; i < 4; ++i) a[i] = uint8_t(i + 1);
  a.resize(2);  // shrinking changes only the count
  EXPECT_EQ(a.size(), 2);
  EXPECT_EQ(account.total(), 4u);
  a.resize(8);
  EXPECT_EQ(account.total(), 8u);
  EXPECT_EQ(account.peak(), 12u);  // old and new block are held together while copying
  EXPECT_EQ(a[0], 1);
  EXPECT_EQ(a[1], 2);
  EXPECT_EQ(a[2], 0);
  ZeroedArray<uint8_t> none(account, 0);
  EXPECT_EQ(none.data(), nullptr);
  EXPECT_EQ(account.total(), 8u);
}

}  // namespace
}  // namespace kavrel
