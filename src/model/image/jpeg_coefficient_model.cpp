#include "model/image/jpeg_coefficient_model.h"

#include <algorithm>
#include <vector>

#include "model/core/history_state.h"
#include "model/core/probability.h"
#include "model/image/jpeg_tables.h"

namespace kavrel {

namespace {

constexpr int kElementSize = 9;  // checksum, then nodes 0..6 of the three-bit tree
constexpr int kNode0 = 2;        // byte of node 0, also the element's priority
constexpr int kInputs = 32;
constexpr int kWeightSets = 800;
constexpr int kSelectors = 4;
constexpr int kRefineRate = 8;

}  // namespace

struct JpegCoefficientModel::State {
  explicit State(ModelContext& ctx)
      : table(ctx.memory, kElementSize, ctx.mem_unit),
        blender(ctx.memory, ctx.kernels, kInputs, kWeightSets, kSelectors, 0),
        refine_a(ctx.memory, 1024, kRefineRate),
        refine_b(ctx.memory, 65536, kRefineRate) {
    maps.reserve(kContexts);
    for (int n = 0; n < kContexts; ++n) maps.emplace_back(ctx.memory);
  }

  ChecksumBucketTable table;
  std::vector<StateProbMap> maps;
  Blender blender;
  RefineMap refine_a;
  RefineMap refine_b;
  // The state in use per context: a byte position in the table (node 0 of
  // the element found at the group's first bit, then node 1 or 4, then one
  // of 2, 3, 5, 6). A later find in the same bucket may move elements, so a
  // pointer designates a position, not an element; that is the format.
  uint8_t* slots[kContexts] = {};
  bool slots_set = false;
};

JpegCoefficientModel::JpegCoefficientModel(ModelContext& context) : ctx_(context) {}

JpegCoefficientModel::~JpegCoefficientModel() = default;

void JpegCoefficientModel::compute_contexts(const JpegStreamReader& r, const JpegCoefficientFeatures& f, uint32_t hc) {
  const int index = r.mcu_coef_index();
  const int zz = index & 63;
  const int blk = (index >> 6) % JpegStreamReader::kMaxBlocks;
  const uint32_t comp = uint32_t(r.block_comp(blk));
  const uint32_t position = uint32_t(zz) + 64 * comp;
  const uint32_t run = uint32_t(r.last_run_size());
  const uint32_t x = index < 64 ? 8u : uint32_t(index >> 8);
  const uint32_t count = r.coef_count();
  auto ep = [&f](int i) { return uint32_t(f.edge_prediction(i)); };
  auto np = [&f](int i) { return uint32_t(f.neighbour_prediction(i)); };
  const uint32_t above = r.code_at(count - uint32_t(r.mcu_coef_count()) * uint32_t(r.mcus_per_row()));
  const uint32_t left = r.code_at(count - uint32_t(r.same_comp_distance(blk)));

  uint32_t* c = contexts_;
  c[0] = context_hash(1, hc, uint32_t(index >> 2), uint32_t(std::min(zz, 3)));
  c[1] = context_hash(2, hc, run, comp, ep(2));
  c[2] = context_hash(3, hc, run, comp, ep(0));
  c[3] = context_hash(4, hc, run, comp, ep(1));
  c[4] = context_hash(5, hc, ep(2), ep(0));
  c[5] = context_hash(6, hc, position, uint32_t(r.mcu_x() >> 1));
  c[6] = context_hash(7, hc, uint32_t(r.last_dc()));
  c[7] = context_hash(8, hc, uint32_t(r.block_size_total(0) >> 4), uint32_t(index));
  c[8] = context_hash(9, hc, np(0), np(1), ep(1));
  c[9] = context_hash(10, hc, run, position);
  c[10] = context_hash(11, hc, np(0), np(1), position);
  c[11] = context_hash(12, hc, uint32_t(index >> 3), uint32_t(r.block_size_total(3) >> 3));
  c[12] = context_hash(13, hc, x, above);
  c[13] = context_hash(14, hc, position, ep(2));
  c[14] = context_hash(15, hc, position, ep(0));
  c[15] = context_hash(16, hc, position, ep(1));
  c[16] = context_hash(17, hc, 8 * comp + jpeg_zigzag_col[zz], np(0), uint32_t(f.neighbour_prediction(2) / 2));
  c[17] = context_hash(18, hc, 8 * comp + jpeg_zigzag_row[zz], np(1), uint32_t(f.neighbour_prediction(3) / 2));
  c[18] = context_hash(19, hc, x, left);
}

int JpegCoefficientModel::predict(JpegStreamReader& r, const JpegCoefficientFeatures& f, Blender& main) {
  const BitContext& bits = ctx_.bits();
  const int bit = bits.last_bit;
  // The bit after a 0xFF byte's own bits: a stuffed zero or a marker code.
  const uint8_t before = bits.bit_pos == 0 ? bits.at(bits.hist_pos - 2) : bits.at(bits.hist_pos - 1);
  if (before == 0xFF) {
    main.add(128);
    return 1;
  }

  if (!state_) state_ = std::make_unique<State>(ctx_);
  State& s = *state_;
  if (s.slots_set) {
    for (uint8_t* slot : s.slots) *slot = next_state(*slot, bit);
  }
  s.blender.learn(bit);

  if (++bit_phase_ > 2 || r.code_bit_count() == 0) bit_phase_ = 0;
  const int index = r.mcu_coef_index();
  const int zz = index & 63;
  const int comp = r.block_comp((index >> 6) % JpegStreamReader::kMaxBlocks);
  const int position = zz + 64 * comp;
  if (position > 255 || position < 0) {
    r.abort();
    return 0;
  }
  // The code bits so far behind a leading 1. The follower holds at most 31
  // bits (a 16-bit code and the 15 extra bits its symbol's low nibble can
  // ask for), so the leading 1 always fits; the shift is taken in 64 bits
  // all the same, so that no count is undefined.
  const uint32_t hc = uint32_t(uint64_t(1) << r.code_bit_count()) | r.code_value();
  const int refine_context = position << 8 | int(hc & 255);
  s.refine_b.prefetch(refine_context);  // a row anywhere in 4 MB, read after the mixing
  if (bit_phase_ == 0) {
    compute_contexts(r, f, hc);
    // The 19 buckets lie anywhere in the table: ask for all of them before
    // the first search.
    for (uint32_t cx : contexts_) s.table.prefetch(cx);
  }

  s.blender.add(128);
  const uint32_t b = r.code_value() & 1;
  for (int n = 0; n < kContexts; ++n) {
    if (bit_phase_ == 0) {
      s.slots[n] = s.table.find(contexts_[n]) + kNode0;
    } else if (bit_phase_ == 1) {
      s.slots[n] += 1 + 3 * b;
    } else {
      s.slots[n] += 1 + b;
    }
    s.blender.add(logit_of_prob(s.maps[n].predict(*s.slots[n], bit)));
  }
  s.slots_set = true;

  s.blender.select(r.mcu_x() == 0 ? 1 : 0, 2);
  s.blender.select(position, 256);
  s.blender.select(int(hc & 511), 512);
  const int pr = s.blender.output();
  main.add(logit_of_prob(pr));
  const int p1 = s.refine_a.refine(pr, int(hc & 1023), bit);
  const int p2 = s.refine_b.refine(p1, refine_context, bit);
  main.add(logit_of_prob(p2));
  return int(hc & 255) + 2;
}

}  // namespace kavrel
