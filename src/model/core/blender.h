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
class Blender {
 public:
  // n inputs (rounded up to a multiple of 8), m weight sets, at most s
  // selectors per bit, every weight initialised to w.
  Blender(MemoryAccount& memory, const BlenderKernels& kernels, int n, int m, int s, int w);
  ~Blender();

  // Inputs beyond the capacity are ignored (never written out of bounds).
  void add(int x) {
    if (input_used_ < input_count_) inputs_[input_used_++] = static_cast<int16_t>(x);
  }
  // Caller guarantees 0 <= c < range and a final base of at most M.
  void select(int c, int range) {
    selected_[selected_count_++] = base_ + c;
    base_ += range;
  }
  int output();
  void learn(int last_bit);

  int input_count() const { return input_count_; }
  int input_used() const { return input_used_; }
  int weight(int set, int i) const { return weights_[size_t(set) * input_count_ + i]; }

 private:
  const BlenderKernels& kernels_;
  int input_count_;
  int weight_set_count_;
  int selector_count_;
  ZeroedArray<int16_t> inputs_;
  ZeroedArray<int16_t> weights_;
  ZeroedArray<int32_t> selected_;
  ZeroedArray<int32_t> outputs_;
  int selected_count_ = 0;
  int base_ = 0;
  int input_used_ = 0;
  std::unique_ptr<Blender> second_;
};

}  // namespace kavrel

#endif  // KAVREL_MODEL_CORE_BLENDER_H_
