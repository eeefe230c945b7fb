#include "model/general/markov_graph_model.h"

#include <algorithm>

#include "model/core/probability.h"

namespace kavrel {

MarkovGraph::MarkovGraph(MemoryAccount& memory, uint32_t node_limit)
    : nodes_(memory, int64_t(node_limit)), node_limit_(node_limit) {}

void MarkovGraph::build() {
  for (uint32_t j = 0; j < 256; ++j) {
    for (uint32_t i = 0; i < 256; ++i) {
      MarkovNode& n = nodes_[j * 256 + i];
      if (i <= 126) {
        // A binary tree in heap order within the block.
        n.next[0] = j * 256 + 2 * i + 1;
        n.next[1] = j * 256 + 2 * i + 2;
      } else {
        // After seven bits p (i = 127 + p) the eighth bit b leads to the
        // root of block b * 128 + p. Node 255 of a block is never reached.
        n.next[0] = (i - 127) * 256;
        n.next[1] = (i + 1) * 256;
      }
      n.set_count(0, kInitialCount);
      n.set_count(1, kInitialCount);
    }
  }
  top_ = kInitialNodes;
  cur_ = 0;
}

void MarkovGraph::clone(int bit) {
  MarkovNode& c = nodes_[cur_];
  const uint32_t t_index = c.next[bit];
  const uint32_t n = c.count(bit);
  MarkovNode& t = nodes_[t_index];
  const uint32_t total = t.count0() + t.count1();
  // total > n follows from the second test, so the division is safe and
  // r < 4096.
  if (n < kCloneEdgeWeight || total < n + kCloneOtherWeight) return;
  const uint32_t r = (n * 4096) / total;
  MarkovNode& fresh = nodes_[top_];
  for (int b = 0; b < 2; ++b) {
    const uint32_t moved = (t.count(b) * r) >> 12;
    fresh.set_count(b, moved);
    t.set_count(b, t.count(b) - moved);
  }
  fresh.next[0] = t.next[0];
  fresh.next[1] = t.next[1];
  fresh.set_state(t.state());
  c.next[bit] = top_;
  ++top_;
}

void MarkovGraph::step(int bit, int bit_pos) {
  if (top_ > 0 && top_ < node_limit_) clone(bit);
  if (top_ == node_limit_ && bit_pos == 1) top_ = 0;
  if (top_ == 0) build();
  MarkovNode& c = nodes_[cur_];
  const uint32_t count = c.count(bit);
  if (count <= kCountLimit) c.set_count(bit, count + kObservation);
  c.set_state(next_state(c.state(), bit));
  cur_ = c.next[bit];
}

int markov_count_probability(uint32_t count0, uint32_t count1) {
  return int((count1 * 4096 + 20480) / (count0 + count1 + 10));
}

// 2 * mem_unit nodes is far above the initial graph at every level the model
// runs (4 to 9); the floor matters only to builds with small tables, where
// the graph must still hold its initial nodes and room to clone.
MarkovGraphModel::MarkovGraphModel(ModelContext& context)
    : ctx_(context),
      graph_(context.memory, std::max(2 * context.mem_unit, 2 * MarkovGraph::kInitialNodes)),
      state_map_(context.memory) {}

MarkovGraphModel::~MarkovGraphModel() = default;

void MarkovGraphModel::contribute(Blender& blender) {
  const int bit = ctx_.bits().last_bit;
  graph_.step(bit, ctx_.bits().bit_pos);
  const MarkovNode& n = graph_.current();
  blender.add(logit_of_prob(state_map_.predict(n.state(), bit)));
  blender.add(logit_of_prob(markov_count_probability(n.count0(), n.count1())));
}

}  // namespace kavrel
