#ifndef KAVREL_MODEL_CORE_BLENDER_H_
#define KAVREL_MODEL_CORE_BLENDER_H_

#include <cstdint>
#include <memory>

#include "common/memory_account.h"
#include "common/zeroed_array.h"
#include "model/core/blender_kernels.h"

namespace kavrel {

// Gated linear mixer. Models add inputs (logits); the owner selects one
// weight set per selector; output() forms one weighted sum per selected set
// and, with more than one selector, mixes their probabilities again in a
// second-layer Blender(S, 1, 1, 32767). learn(bit) trains the sets of the
// last output toward the coded bit and empties the Blender.
//
// Call order per bit: learn, add..., select (1..S times), output.
//
// Scales: a first-layer weight of 8192 is 1.0 (the probability is
// prob_of_logit(sum >> 5) of the kernel's sum, which already drops 8 bits);
// a weight of the second layer or of a single-layer Blender of 65536 would be
// 1.0 (prob_of_logit(sum >> 8)). Training moves each selected set by
// input * err / 65536 with err = ((bit << 12) - output) * 7, saturating at
// the 16-bit limits.
//
// Memory, all charged to the account: inputs N * 2 + 16 bytes and weights
// N * M * 2 + 16 bytes (16-byte aligned), selected and outputs S * 4 bytes
// each, plus the second layer's arrays.
class Blender {
 public:
  // n inputs (rounded up to a multiple of 8), m weight sets, at most s >= 1
  // selectors per bit, every weight initialised to w (a signed 16-bit value).
  // A single-layer Blender (s == 1) mixes with weight set 0 and has m == 1.
  Blender(MemoryAccount& memory, const BlenderKernels& kernels, int n, int m, int s, int w);
  ~Blender();

  Blender(const Blender&) = delete;
  Blender& operator=(const Blender&) = delete;

  // Stores x as a signed 16-bit input. Inputs beyond the capacity are
  // ignored (never written out of bounds).
  void add(int x) {
    if (input_used_ < input_count_) inputs_[input_used_++] = static_cast<int16_t>(x);
  }
  // Room for the next n inputs, to be written by the caller before the next
  // output: the block counts as added in full, as if by n calls of add. A
  // block that does not fit whole keeps, like those calls, the inputs that
  // fit and drops the rest: the caller writes into spill room, whose first
  // part is copied into the inputs at output. Until then input(i) of that
  // part reads stale values. n is 0..kMaxReserve.
  static constexpr int kMaxReserve = 512;
  int16_t* reserve(int n) {
    if (input_used_ + n > input_count_) return reserve_overflow();
    int16_t* block = inputs_.data() + input_used_;
    input_used_ += n;
    return block;
  }
  // Chooses weight set base + c for the next selector, then advances base by
  // range. Caller guarantees 0 <= c < range and a final base of at most M.
  // Selections beyond the S-th of one bit are ignored (base still advances).
  void select(int c, int range) {
    if (selected_count_ < selector_count_) selected_[selected_count_++] = base_ + c;
    base_ += range;
  }
  // The mixed probability 0..4095 that the next bit is 1. Pads the inputs
  // with zeros to a multiple of 8 first; with a second layer, trains that
  // layer on the previous bit (learn's bit) before feeding it.
  int output();
  // Trains every weight set selected at the last output with last_bit (0 or
  // 1), then empties the Blender for the next bit. Sets whose output was
  // exactly right (err == 0) are not touched.
  void learn(int last_bit);

  int input_count() const { return input_count_; }
  int input_used() const { return input_used_; }
  int input(int i) const { return inputs_[i]; }
  int weight(int set, int i) const { return weights_[size_t(stored_set(set)) * input_count_ + i]; }
  // Probability of the i-th selected weight set at the last output.
  int set_output(int i) const { return outputs_[i]; }
  // The weight sets selected since the last learn, in selector order.
  int selected_count() const { return selected_count_; }
  int selected_set(int i) const { return selected_[i]; }
  // nullptr for a single-layer Blender.
  const Blender* second_layer() const { return second_.get(); }

 private:
  int16_t* weight_set(int set) { return weights_.data() + size_t(stored_set(set)) * input_count_; }
  // Fuzz builds with small tables keep at most kSmallTableSets weight sets
  // and fold every selection onto them, so that an input does not fill
  // megabytes of weights; elsewhere every set is its own.
#ifdef KAVREL_SMALL_TABLES
  static constexpr int kSmallTableSets = 64;
  static int held_sets(int m) { return m < kSmallTableSets ? m : kSmallTableSets; }
  int stored_set(int set) const { return set % weight_set_count_; }
#else
  static int held_sets(int m) { return m; }
  static int stored_set(int set) { return set; }
#endif
  int16_t* reserve_overflow();

  const BlenderKernels& kernels_;
  int input_count_;
  int weight_set_count_;  // the sets held (fewer than asked for in fuzz builds with small tables)
  int selector_count_;
  ZeroedArray<int16_t> inputs_;
  ZeroedArray<int16_t> weights_;
  ZeroedArray<int32_t> selected_;
  ZeroedArray<int32_t> outputs_;
  int selected_count_ = 0;
  int base_ = 0;
  int input_used_ = 0;
  int last_bit_ = 0;  // of the last learn, for the second layer's training
  // A reserve that does not fit: spill_ receives the block whose first
  // input_count_ - spill_from_ inputs belong at spill_from_ (-1: none);
  // once the inputs are full, later blocks go to the write-only scratch_.
  int spill_from_ = -1;
  int16_t spill_[kMaxReserve];
  int16_t scratch_[kMaxReserve];
  // Declared last so that it is destroyed (and released) first.
  std::unique_ptr<Blender> second_;
};

}  // namespace kavrel

#endif  // KAVREL_MODEL_CORE_BLENDER_H_
