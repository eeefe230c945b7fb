#ifndef KAVREL_MODEL_GENERAL_MARKOV_GRAPH_MODEL_H_
#define KAVREL_MODEL_GENERAL_MARKOV_GRAPH_MODEL_H_

#include <cstdint>

#include "common/memory_account.h"
#include "common/zeroed_array.h"
#include "model/core/blender.h"
#include "model/core/history_state.h"
#include "model/core/model_context.h"
#include "model/core/prob_maps.h"

namespace kavrel {

// One node of the graph: the nodes reached after a 0 and after a 1, and one
// word holding the node's HistoryState (bits 0..7) and the weights of the
// 0 bits (bits 8..19) and 1 bits (bits 20..31) seen there, in units of 1/256
// of an observation.
struct MarkovNode {
  uint32_t next[2];  // next[0] = next0, next[1] = next1
  uint32_t word;

  HistoryState state() const { return HistoryState(word & 0xFF); }
  uint32_t count(int bit) const { return bit ? word >> 20 : (word >> 8) & 0xFFF; }
  uint32_t count0() const { return count(0); }
  uint32_t count1() const { return count(1); }

  void set_state(HistoryState s) { word = (word & ~0xFFu) | s; }
  // c must fit in 12 bits.
  void set_count(int bit, uint32_t c) {
    if (bit)
      word = (word & 0xFFFFFu) | c << 20;
    else
      word = (word & 0xFFF000FFu) | c << 8;
  }
};
static_assert(sizeof(MarkovNode) == 12, "the node store holds 12-byte nodes");

// The bit-level graph walked by MarkovGraphModel. It starts as 256 binary
// trees of 255 reachable nodes (one per block of the previous byte's bits)
// whose leaves lead back to the roots, and grows by cloning a node for an
// edge that carries enough weight while the node is also reached often from
// elsewhere. When the store is full the graph keeps working without cloning
// until the next call at bit_pos 1, where it is rebuilt; the states of the
// initial nodes 0..65535 survive rebuilds.
class MarkovGraph {
 public:
  // Nodes in the initial graph: 256 blocks of 256.
  static constexpr uint32_t kInitialNodes = 65536;
  // Every count starts here when the graph is built.
  static constexpr uint32_t kInitialCount = 128;
  // Weight of one observation; counts grow only while at most kCountLimit.
  static constexpr uint32_t kObservation = 256;
  static constexpr uint32_t kCountLimit = 3799;
  // Cloning needs this much edge weight and this much other weight at the
  // target.
  static constexpr uint32_t kCloneEdgeWeight = 512;
  static constexpr uint32_t kCloneOtherWeight = 768;

  // node_limit nodes of 12 bytes, at least kInitialNodes. The graph is built
  // at the first step.
  MarkovGraph(MemoryAccount& memory, uint32_t node_limit);

  // Walks one coded bit (bit_pos as after the global bit context advanced):
  // clones the target of the current node's edge for bit when it qualifies,
  // rebuilds when scheduled, counts bit at the current node and moves along
  // its edge.
  void step(int bit, int bit_pos);

  // Makes the initial graph in nodes 0..65535 (keeping their states); the
  // walk restarts at node 0.
  void build();

  uint32_t node_limit() const { return node_limit_; }
  uint32_t top() const { return top_; }  // nodes in use; 0 until the first step
  uint32_t cur() const { return cur_; }
  const MarkovNode& node(uint32_t i) const { return nodes_[i]; }
  const MarkovNode& current() const { return nodes_[cur_]; }

 private:
  void clone(int bit);

  ZeroedArray<MarkovNode> nodes_;
  uint32_t node_limit_;
  uint32_t top_ = 0;
  uint32_t cur_ = 0;
};

// Predicts bits by walking a MarkovGraph of 2 * mem_unit nodes (24 * mem_unit
// bytes). Two inputs: the current node's HistoryState through a
// StateProbMap, and the ratio of its bit counts.
//
// Created on first use; contribute() is called once per coded bit on the
// general path at levels 4 to 9. The walk does not move while the model is
// not called.
class MarkovGraphModel {
 public:
  explicit MarkovGraphModel(ModelContext& context);
  ~MarkovGraphModel();

  MarkovGraphModel(const MarkovGraphModel&) = delete;
  MarkovGraphModel& operator=(const MarkovGraphModel&) = delete;

  // Adds exactly two inputs.
  void contribute(Blender& blender);

  const MarkovGraph& graph() const { return graph_; }

 private:
  ModelContext& ctx_;
  MarkovGraph graph_;
  StateProbMap state_map_;
};

// The probability of a 1 from a node's counts: (count1 * 4096 + 20480) /
// (count0 + count1 + 10). For counts of at most 4095 it lies in 4..4091, a
// valid argument of logit_of_prob.
int markov_count_probability(uint32_t count0, uint32_t count1);

}  // namespace kavrel

#endif  // KAVREL_MODEL_GENERAL_MARKOV_GRAPH_MODEL_H_
