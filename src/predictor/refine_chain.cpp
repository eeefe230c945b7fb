#include "predictor/refine_chain.h"

#include "model/core/probability.h"

namespace kavrel {

namespace {
constexpr int kRate = 7;
// Contexts of each order-1..3 map. Every context index is below 65536, so
// the mask below changes nothing; fuzz builds with small tables keep 12 bits
// of each context, which spares them 24 MB of tables to fill per run.
#ifdef KAVREL_SMALL_TABLES
constexpr uint32_t kOrderContexts = 4096;
#else
constexpr uint32_t kOrderContexts = 65536;
#endif
constexpr uint32_t kContextMask = kOrderContexts - 1;
}  // namespace

RefineChain::RefineChain(MemoryAccount& memory, const BitContext& bits)
    : order0_(memory, 256, kRate),
      order1_(memory, kOrderContexts, kRate, RefineMap::FirstOfPair{}),
      order2_(memory, kOrderContexts, kRate, RefineMap::FirstOfPair{}),
      order3_(memory, kOrderContexts, kRate, RefineMap::FirstOfPair{}),
      order1_of_order0_(order1_, kRate),
      order2_of_order0_(order2_, kRate),
      order3_of_order0_(order3_, kRate) {
  set_byte_contexts(bits);
}

void RefineChain::set_byte_contexts(const BitContext& bits) {
  uint32_t c1 = bits.recent_byte(1);
  uint32_t c2 = bits.recent_byte(2);
  uint32_t c3 = bits.recent_byte(3);
  order1_base_ = c1 << 8;
  order2_hash_ = context_hash(c1, c2) & 0xFFFF;
  order3_hash_ = context_hash(c1, c2, c3) & 0xFFFF;
}

void RefineChain::prefetch(const BitContext& bits) {
  if (bits.bit_pos == 0) set_byte_contexts(bits);
  const uint32_t partial = uint32_t(bits.partial_byte);
  const int c1 = int((order1_base_ + partial) & kContextMask);
  const int c2 = int((order2_hash_ ^ partial) & kContextMask);
  const int c3 = int((order3_hash_ ^ partial) & kContextMask);
  // Each of these rows holds the context's buckets of the paired map too.
  order1_.prefetch(c1);
  order2_.prefetch(c2);
  order3_.prefetch(c3);
}

int RefineChain::refine(int pm, const BitContext& bits) {
  if (bits.bit_pos == 0) set_byte_contexts(bits);
  const int bit = bits.last_bit;
  const uint32_t partial = uint32_t(bits.partial_byte);
  const int c1 = int((order1_base_ + partial) & kContextMask);
  const int c2 = int((order2_hash_ ^ partial) & kContextMask);
  const int c3 = int((order3_hash_ ^ partial) & kContextMask);

  const int p1 = order0_.refine(pm, int(partial), bit);
  const int p2 = order1_.refine(pm, c1, bit);
  const int p3 = order2_.refine(pm, c2, bit);
  const int p4 = order3_.refine(pm, c3, bit);
  const int p5 = order1_of_order0_.refine(p1, c1, bit);
  const int p6 = order2_of_order0_.refine(p1, c2, bit);
  const int p7 = order3_of_order0_.refine(p1, c3, bit);
  return (((p1 + p5 + p6 + p7 + 2) >> 2) + ((pm + p2 + p3 + p4 + 2) >> 2) + 1) >> 1;
}

}  // namespace kavrel
