#ifndef KAVREL_MODEL_CORE_RUN_PREDICTOR_H_
#define KAVREL_MODEL_CORE_RUN_PREDICTOR_H_

#include <cstdint>

#include "model/core/blender.h"
#include "model/core/checksum_bucket_table.h"
#include "model/core/model_context.h"
#include "model/core/probability.h"

namespace kavrel {

// A run record per hashed context: the byte that followed the context last
// and how often it followed in a row (1..255). Elements of 4 bytes in a
// ChecksumBucketTable: checksum, count (the priority byte), byte.
//
// The current element starts as find(0) on the empty table (element 0 of
// bucket 0), so the first set_context records the first byte there.
class RunPredictor {
 public:
  // count: elements of 4 bytes in the table, a power of two of at least 8.
  RunPredictor(ModelContext& context, uint32_t count);

  // At bit_pos 0, once per byte: first records B(1) in the current element
  // (count + 1, at most 255, if the byte repeats; otherwise count 1 and the
  // byte), then makes the element of h current.
  void set_context(uint32_t h);
  // A hint that set_context(h) may follow soon: starts loading its bucket.
  void prefetch(uint32_t h) const { table_.prefetch(h); }

  // Once per bit; adds exactly one input: 8 * log_table[count + 1] signed by
  // the run byte's next bit while the bits coded so far agree with the run
  // byte, else 0.
  void contribute(Blender& blender) {
    const uint8_t* e = current();
    const int bit_pos = ctx_.bits().bit_pos;
    const int byte = e[3];
    const int v = 8 * log_table[e[2] + 1];
    const int signed_v = ((byte >> (7 - bit_pos)) & 1) != 0 ? v : -v;
    blender.add(((byte + 256) >> (8 - bit_pos)) == ctx_.bits().partial_byte ? signed_v : 0);
  }

  // The current element's run count and byte.
  int run_count() { return current()[2]; }
  int run_byte() { return current()[3]; }

 private:
  // The element lookup of set_context runs at the first use after it, so
  // that the bucket fetch overlaps the caller's other work. Nothing else
  // touches the table in between, so the result is the same.
  uint8_t* current() {
    if (pending_) {
      current_ = table_.find(pending_hash_);
      pending_ = false;
    }
    return current_;
  }

  ModelContext& ctx_;
  ChecksumBucketTable table_;
  uint8_t* current_;
  uint32_t pending_hash_ = 0;
  bool pending_ = false;
};

}  // namespace kavrel

#endif  // KAVREL_MODEL_CORE_RUN_PREDICTOR_H_
