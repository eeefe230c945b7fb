/*
 * Looks up hashes in eight-element buckets, bringing each found or new element to the front so
 * that eviction only weighs the two at the back.
 */
#include "model/core/checksum_bucket_table.h"

#include <cstring>

namespace kavrel {

namespace {

constexpr int kBucketElements = 8;

inline uint32_t checksum_of(const uint8_t* e) { return uint32_t(e[0]) | uint32_t(e[1]) << 8; }

}  // namespace

// With count 16 the mask is 15, so h = 3 starts at element 24 & 15 = 8.
ChecksumBucketTable::ChecksumBucketTable(MemoryAccount& memory, int element_size, uint32_t count)
    : bytes_(memory, int64_t(count) * element_size, 64), element_size_(element_size), count_mask_(count - 1) {}

uint8_t* ChecksumBucketTable::find(uint32_t h) {
  const size_t e = size_t(element_size_);
  uint8_t* const b = bucket(h);
  const uint32_t c = (h ^ (h >> 16)) & 0xFFFF;

  int i = 0;
  for (; i < kBucketElements; ++i) {
    uint8_t* element = b + i * e;
    if (element[2] == 0) {
      // Payload bytes keep their old contents here.
      element[0] = uint8_t(c);
      element[1] = uint8_t(c >> 8);
    }
    if (checksum_of(element) == c) break;
  }
  if (i == 0) return b;

  uint8_t fresh[kMaxElementSize];
  int victim;
  if (i == kBucketElements) {
    std::memset(fresh, 0, e);
    fresh[0] = uint8_t(c);
    fresh[1] = uint8_t(c >> 8);
    victim = b[7 * e + 2] <= b[6 * e + 2] ? 7 : 6;
  } else {
    std::memcpy(fresh, b + i * e, e);
    victim = i;
  }
  // This overwrites the victim's place, so fresh is filled first; with victim 6, element 7 stays
  // put.
  std::memmove(b + e, b, size_t(victim) * e);
  std::memcpy(b, fresh, e);
  return b;
}

}  // namespace kavrel
