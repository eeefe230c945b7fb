#include "model/core/checksum_bucket_table.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "common/memory_account.h"

namespace kavrel {
namespace {

int checksum_of(const uint8_t* e) { return e[0] | e[1] << 8; }

TEST(ChecksumBucketTableTest, BucketAndChecksumOfAHash) {
  struct Case {
    uint32_t h;
    uint32_t count;
    uint32_t first_element;  // (h << 3) & (K - 1)
    int checksum;            // (h ^ (h >> 16)) & 0xFFFF
  };
  const Case cases[] = {
      {0, 16, 0, 0x0000},
      {1, 16, 8, 0x0001},
      {0x12345678, 1 << 14, 13248, 0x444C},
      {0xFFFFFFFF, 64, 56, 0x0000},
  };
  for (const Case& c : cases) {
    MemoryAccount memory;
    ChecksumBucketTable table(memory, 4, c.count);
    uint8_t* e = table.find(c.h);
    EXPECT_EQ(e, table.element(c.first_element)) << c.h;
    EXPECT_EQ(checksum_of(e), c.checksum) << c.h;
    EXPECT_EQ(e[2], 0) << c.h;
  }
}

// Hashes 2 + 8k share the bucket at element 16 of a 64-element table, with
// checksums 2 + 8k.
uint32_t same_bucket(int k) { return 2 + 8 * uint32_t(k); }

// Fills the bucket with the hashes of k = 0..7 (payload byte k, priority
// 10 + k); the bucket then holds k = 7, 6, ..., 0.
void fill_bucket(ChecksumBucketTable& table) {
  for (int k = 0; k < 8; ++k) {
    uint8_t* e = table.find(same_bucket(k));
    e[2] = uint8_t(10 + k);
    e[3] = uint8_t(k);
  }
}

// The payload bytes of the bucket's eight elements, in order.
std::vector<int> bucket_payloads(const ChecksumBucketTable& table) {
  std::vector<int> out;
  for (uint32_t i = 16; i < 24; ++i) out.push_back(table.element(i)[3]);
  return out;
}

TEST(ChecksumBucketTableTest, FoundElementMovesFirst) {
  for (int size : {4, 9}) {
    SCOPED_TRACE(size);
    MemoryAccount memory;
    ChecksumBucketTable table(memory, size, 64);
    fill_bucket(table);
    EXPECT_EQ(bucket_payloads(table), (std::vector<int>{7, 6, 5, 4, 3, 2, 1, 0}));

    uint8_t* e = table.find(same_bucket(3));
    EXPECT_EQ(e, table.element(16));
    EXPECT_EQ(checksum_of(e), int(same_bucket(3)));
    EXPECT_EQ(e[2], 13);
    EXPECT_EQ(bucket_payloads(table), (std::vector<int>{3, 7, 6, 5, 4, 2, 1, 0}));

    EXPECT_EQ(table.find(same_bucket(3)), table.element(16));  // already first
    EXPECT_EQ(bucket_payloads(table), (std::vector<int>{3, 7, 6, 5, 4, 2, 1, 0}));
  }
}

// What find returns is the bucket's first position: kept across later finds
// on the same bucket it addresses whichever element lies first by then (an
// unclaimed new element is taken over, a claimed one pushed back).
TEST(ChecksumBucketTableTest, KeptResultsArePositionsNotElements) {
  MemoryAccount memory;
  ChecksumBucketTable table(memory, 9, 64);
  uint8_t* first = table.find(same_bucket(0));
  uint8_t* second = table.find(same_bucket(1));  // priority still 0: claimed
  EXPECT_EQ(first, second);
  EXPECT_EQ(checksum_of(first), int(same_bucket(1)));
  EXPECT_EQ(checksum_of(table.element(17)), 0);

  second[2] = 1;  // now claimed for k = 1
  second[3] = 0x11;
  uint8_t* third = table.find(same_bucket(2));
  EXPECT_EQ(third, first);
  EXPECT_EQ(checksum_of(first), int(same_bucket(2)));
  EXPECT_EQ(first[3], 0);
  EXPECT_EQ(table.element(17)[3], 0x11);  // k = 1 moved to the second position
}

TEST(ChecksumBucketTableTest, EmptyElementEndsTheSearch) {
  MemoryAccount memory;
  ChecksumBucketTable table(memory, 9, 64);
  for (int k = 0; k < 3; ++k) {
    uint8_t* e = table.find(same_bucket(k));
    e[2] = 1;
    e[8] = uint8_t(k);
  }
  uint8_t* e = table.find(same_bucket(5));
  EXPECT_EQ(e, table.element(16));
  EXPECT_EQ(checksum_of(e), int(same_bucket(5)));
  std::vector<int> last_bytes;
  for (uint32_t i = 16; i < 20; ++i) last_bytes.push_back(table.element(i)[8]);
  EXPECT_EQ(last_bytes, (std::vector<int>{0, 2, 1, 0}));
  EXPECT_EQ(table.element(19)[2], 1);  // k = 0 moved from 2 to 3
  for (uint32_t i = 20; i < 24; ++i) EXPECT_EQ(checksum_of(table.element(i)), 0) << i;
}

TEST(ChecksumBucketTableTest, FullBucketEvictsElementSevenUnlessItRanksAboveSix) {
  struct Case {
    int priority6;
    int priority7;
    std::vector<int> payloads;  // after the new element (payload 0) came first
  };
  const Case cases[] = {
      {5, 5, {0, 7, 6, 5, 4, 3, 2, 1}},  // equal: element 7 goes
      {5, 4, {0, 7, 6, 5, 4, 3, 2, 1}},
      {4, 5, {0, 7, 6, 5, 4, 3, 2, 0}},  // element 6 goes, 7 stays
  };
  for (int size : {4, 9}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << "size " << size << " priorities " << c.priority6 << ", " << c.priority7);
      MemoryAccount memory;
      ChecksumBucketTable table(memory, size, 64);
      fill_bucket(table);
      const_cast<uint8_t*>(table.element(22))[2] = uint8_t(c.priority6);
      const_cast<uint8_t*>(table.element(23))[2] = uint8_t(c.priority7);

      uint8_t* e = table.find(same_bucket(8));
      EXPECT_EQ(e, table.element(16));
      EXPECT_EQ(checksum_of(e), int(same_bucket(8)));
      for (int k = 2; k < size; ++k) EXPECT_EQ(e[k], 0) << "byte " << k;
      EXPECT_EQ(bucket_payloads(table), c.payloads);
      // Other buckets are untouched.
      for (uint32_t i = 0; i < 64; ++i) {
        if (i < 16 || i >= 24) {
          EXPECT_EQ(checksum_of(table.element(i)), 0) << i;
        }
      }
    }
  }
}

TEST(ChecksumBucketTableTest, MemoryIsTheElementsPlusAlignment) {
  struct Case {
    int size;
    uint32_t count;
  };
  for (const Case& c : {Case{4, 8}, Case{4, 1 << 14}, Case{9, 1 << 10}}) {
    MemoryAccount memory;
    {
      ChecksumBucketTable table(memory, c.size, c.count);
      EXPECT_EQ(memory.total(), uint64_t(c.size) * c.count + 64);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(table.element(0)) % 64, 0u);
    }
    EXPECT_EQ(memory.total(), 0u);
  }
}

}  // namespace
}  // namespace kavrel
