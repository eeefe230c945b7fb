#include "model/core/prob_maps.h"

#include <algorithm>
#include <cstring>

#include "model/core/history_state.h"
#include "model/core/probability.h"

namespace kavrel {

StateProbMap::StateProbMap(MemoryAccount& memory) : entries_(memory, 256) {
  for (int s = 0; s < 256; ++s) entries_[s] = static_cast<uint16_t>(initial_state_probability(s));
}

namespace {
// Fuzz builds with small tables keep 4096 entries of a larger map whose size
// is a power of two: its rows are chosen by a mask, so they fold together.
int held_entries(int n) {
#ifdef KAVREL_SMALL_TABLES
  if (n > 4096 && (n & (n - 1)) == 0) return 4096;
#endif
  return n;
}
}  // namespace

DirectProbMap::DirectProbMap(MemoryAccount& memory, int n)
    : entries_(memory, held_entries(n)), mask_(uint32_t(held_entries(n)) - 256) {
  entries_.fill(32768);
}

RefineMap::RefineMap(MemoryAccount& memory, int n, int rate)
    : buckets_(memory, int64_t(n) * 33), rows_(buckets_.data()), stride_(33), rate_(rate) {
  fill_rows(n);
}

RefineMap::RefineMap(MemoryAccount& memory, int n, int rate, FirstOfPair)
    : buckets_(memory, int64_t(n) * 66), rows_(buckets_.data()), stride_(66), rate_(rate) {
  fill_rows(2 * n);
}

RefineMap::RefineMap(RefineMap& first, int rate) : rows_(first.rows_ + 33), stride_(66), rate_(rate) {}

void RefineMap::fill_rows(int rows) {
  // Every context starts with the same row.
  uint16_t row[33];
  for (int j = 0; j < 33; ++j) row[j] = static_cast<uint16_t>(prob_of_logit((j - 16) * 128) * 16);
  // Row 0 is written, then the rows already filled are copied onto the next
  // ones, doubling: a few dozen memcpy calls however many rows there are.
  uint16_t* out = buckets_.data();
  if (rows <= 0) return;
  std::memcpy(out, row, sizeof(row));
  for (int done = 1; done < rows;) {
    const int n = std::min(done, rows - done);
    std::memcpy(out + size_t(done) * 33, out, size_t(n) * sizeof(row));
    done += n;
  }
}

}  // namespace kavrel
