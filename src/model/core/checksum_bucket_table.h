#ifndef KAVREL_MODEL_CORE_CHECKSUM_BUCKET_TABLE_H_
#define KAVREL_MODEL_CORE_CHECKSUM_BUCKET_TABLE_H_

#include <cstddef>
#include <cstdint>

#include "common/memory_account.h"
#include "common/zeroed_array.h"

namespace kavrel {

// Elements of E bytes in buckets of 8 consecutive elements, found by a 16-bit
// checksum of the hash. Element layout: bytes 0..1 the checksum
// (little-endian), byte 2 the priority (0 = empty), bytes 3..E-1 the payload,
// all owned by the caller except the checksum.
//
// The table is one ZeroedArray of K * E bytes, 64-byte aligned (K * E + 64
// bytes charged to the account).
class ChecksumBucketTable {
 public:
  // Largest element size a table accepts.
  static constexpr int kMaxElementSize = 64;

  // element_size E in 3..kMaxElementSize (the run predictors use 4, the JPEG
  // coefficient model 9); count K a power of two of at least 8 (one bucket).
  ChecksumBucketTable(MemoryAccount& memory, int element_size, uint32_t count);

  // Finds the element for hash h, creating it if needed, and moves it first
  // in its bucket. The bucket starts at element (h << 3) & (K - 1); the
  // checksum is (h ^ (h >> 16)) & 0xFFFF. Searching the bucket in order, an
  // empty element (priority 0) takes the checksum and counts as a match. A
  // match at i > 0 moves elements 0..i-1 up one place and puts it first.
  // Without a match a new element (the checksum, then zeros) goes first and
  // the elements move up over the victim: element 7 if its priority is at
  // most element 6's, else element 6.
  //
  // Returns the first position of h's bucket, where that element now lies.
  // The result is a position, not a handle on the element: it points into
  // the table for the table's whole life, but a later find on the same
  // bucket moves elements, and the position then holds whatever element
  // lies first. Callers that keep several results across several finds (a
  // model keeping one position per context across all its lookups of a bit,
  // and updating them at the next) read and write positions, and that is
  // part of the archive format: two contexts whose lookups share a bucket
  // share its first position. In particular, an element created by one find
  // still has priority 0 until its caller sets it, so the next find on the
  // same bucket claims it by overwriting its checksum.
  uint8_t* find(uint32_t h);

  // Starts fetching the bucket that find(h) will search; changes nothing.
  void prefetch(uint32_t h) const { __builtin_prefetch(bucket(h)); }

  int element_size() const { return element_size_; }
  // Element i of the table (0..K-1), for inspection.
  const uint8_t* element(uint32_t i) const { return bytes_.data() + size_t(i) * element_size_; }

 private:
  uint8_t* bucket(uint32_t h) const {
    return const_cast<uint8_t*>(bytes_.data()) + size_t((h << 3) & count_mask_) * element_size_;
  }

  ZeroedArray<uint8_t> bytes_;  // 64-byte aligned
  int element_size_;
  uint32_t count_mask_;
};

}  // namespace kavrel

#endif  // KAVREL_MODEL_CORE_CHECKSUM_BUCKET_TABLE_H_
