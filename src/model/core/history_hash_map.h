#ifndef KAVREL_MODEL_CORE_HISTORY_HASH_MAP_H_
#define KAVREL_MODEL_CORE_HISTORY_HASH_MAP_H_

#include <cstdint>
#include <vector>

#include "common/zeroed_array.h"
#include "model/core/blender.h"
#include "model/core/model_context.h"
#include "model/core/prob_maps.h"

namespace kavrel {

// Bit histories of hashed byte contexts in a table of 64-byte slots (one
// cache line each), checked by 16-bit checksums; plus, per byte context, a
// run record (last byte seen and how often it followed in a row). Adds six
// Blender inputs per context and bit.
//
// Per byte: set_context() for up to n contexts at bit_pos 0, then
// contribute() once for every bit 0..7 (the call at bit_pos 7 clears the
// contexts for the next byte).
class HistoryHashMap {
 public:
  // size: table bytes, a power of two of at least 64; n: contexts per byte.
  HistoryHashMap(ModelContext& context, uint32_t size, int n);
  ~HistoryHashMap();

  // At bit_pos 0: the next context's key is
  // rotate16(cx * 987654323 + i) * 123456791 + i, i the context index.
  void set_context(uint32_t cx);

  // Once per coded bit; adds 6 inputs per context set, in context order, and
  // returns how many contexts have a non-zero current state.
  int contribute(Blender& blender);

  int context_set_count() const { return context_set_count_; }

 private:
  struct Context;
  uint8_t* find_group(uint32_t key, uint32_t offset);

  ModelContext& ctx_;
  ZeroedArray<uint8_t> slots_;  // 64-byte aligned
  uint32_t slot_mask_;
  int context_capacity_;
  int context_set_count_ = 0;
  std::vector<Context> contexts_;  // sized once at construction
};

// Elements of E bytes in buckets of 8, found by a 16-bit checksum; byte 2 of
// an element is its priority (0 = empty), bytes 3..E-1 its payload.
class ChecksumBucketTable {
 public:
  // element_size E (4 or 9 here), count K a power of two.
  ChecksumBucketTable(MemoryAccount& memory, int element_size, uint32_t count);

  // The element for hash h, created if needed, moved first in its bucket.
  uint8_t* find(uint32_t h);

 private:
  ZeroedArray<uint8_t> bytes_;  // 64-byte aligned
  int element_size_;
  uint32_t count_mask_;
};

// A run record (count, byte) per hashed context; one input per bit.
class RunPredictor {
 public:
  // count: elements of 4 bytes in the table (a power of two).
  RunPredictor(ModelContext& context, uint32_t count);

  void set_context(uint32_t h);  // at bit_pos 0
  void contribute(Blender& blender);  // once per bit; exactly one input

 private:
  ModelContext& ctx_;
  ChecksumBucketTable table_;
  uint8_t* current_;
};

}  // namespace kavrel

#endif  // KAVREL_MODEL_CORE_HISTORY_HASH_MAP_H_
