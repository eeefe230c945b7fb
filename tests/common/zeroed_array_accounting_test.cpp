#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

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

// The kernel's view of the mapping that holds address: whether it is marked
// for huge pages ("hg" among its VmFlags) and how much of it is resident.
struct MappingState {
  bool found = false;
  bool huge_pages = false;
  uint64_t resident_kb = 0;
};

MappingState mapping_state(const void* address) {
  MappingState state;
  std::ifstream smaps("/proc/self/smaps");
  uintptr_t at = reinterpret_cast<uintptr_t>(address);
  bool inside = false;
  for (std::string line; std::getline(smaps, line);) {
    uintptr_t begin = 0, end = 0;
    char dash = 0;
    std::istringstream fields(line);
    if (fields >> std::hex >> begin >> dash >> end && dash == '-' && line.find(':') > line.find(' ')) {
      inside = at >= begin && at < end;
      state.found = state.found || inside;
      continue;
    }
    if (!inside) continue;
    if (line.rfind("Rss:", 0) == 0) state.resident_kb = std::stoull(line.substr(4));
    if (line.rfind("VmFlags:", 0) == 0) state.huge_pages = (line + " ").find(" hg ") != std::string::npos;
  }
  return state;
}

TEST(ZeroedArrayTest, LargeTablesAreMappedUntouchedAndTakeHugePagesOnlyWhenTheRunCanUseThem) {
  constexpr int64_t kTable = int64_t(256) << 20;
  // Without transparent huge pages in the kernel nothing is ever marked.
  const bool kernel_has_them = std::ifstream("/sys/kernel/mm/transparent_hugepage/enabled").good();
  for (uint64_t coded : {uint64_t(1), uint64_t(kTable / 1024), UINT64_MAX}) {
    MemoryAccount account;
    if (coded != UINT64_MAX) account.set_coded_bytes(coded);
    ZeroedArray<uint8_t> table(account, kTable, 64);
    MappingState state = mapping_state(table.data());
    ASSERT_TRUE(state.found);
    EXPECT_EQ(state.huge_pages, kernel_has_them && coded > 1) << coded;
    // Nothing of it is backed before it is used.
    EXPECT_LT(state.resident_kb, 4096u) << coded;
    EXPECT_EQ(account.total(), uint64_t(kTable) + 64);
  }
}

}  // namespace
}  // namespace kavrel
