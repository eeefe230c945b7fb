/*
 * Mixes the inputs of one bit into a probability and trains the weights once that bit is known.
 * With several selectors, each chosen set's probability becomes an input of a second Blender,
 * which gives the final answer. learn trains the first layer at once but only stores the bit for
 * the second, which output trains just before refilling it.
 */
#include "model/core/blender.h"

#include <algorithm>

#include "model/core/probability.h"

namespace kavrel {

namespace {
constexpr size_t kArrayAlign = 16;  // inputs and weights, for packed loads
constexpr int kLearningRate = 7;
}  // namespace

// Rounding up keeps kernels that work on eight inputs at a time inside the arrays: n = 20 gives
// 24.
Blender::Blender(MemoryAccount& memory, const BlenderKernels& kernels, int n, int m, int s, int w)
    : kernels_(kernels), input_count_((n + 7) & ~7), weight_set_count_(held_sets(m)), selector_count_(s) {
  inputs_.create(memory, input_count_, kArrayAlign);
  weights_.create(memory, int64_t(input_count_) * weight_set_count_, kArrayAlign);
  selected_.create(memory, selector_count_);
  outputs_.create(memory, selector_count_);
  const int16_t initial = static_cast<int16_t>(w);
  weights_.fill(initial);
  for (int i = 0; i < selector_count_; ++i) outputs_[i] = 2048;
  if (selector_count_ > 1) second_ = std::make_unique<Blender>(memory, kernels, selector_count_, 1, 1, 32767);
}

Blender::~Blender() = default;

int16_t* Blender::reserve_overflow() {
  if (input_used_ == input_count_) return scratch_;
  // With 24 inputs and 20 used, a block of 8 sets spill_from_ to 20; output then copies its first
  // 4 values and drops the rest.
  spill_from_ = input_used_;
  input_used_ = input_count_;
  return spill_;
}

int Blender::output() {
  if (spill_from_ >= 0) {
    std::copy(spill_, spill_ + (input_count_ - spill_from_), inputs_.data() + spill_from_);
    spill_from_ = -1;
  }
  // input_used_ <= N and N is a multiple of 8, so the padding stays inside.
  while (input_used_ & 7) inputs_[input_used_++] = 0;
  if (second_ != nullptr) {
    // Must precede the adds below, since training reads the previous bit's inputs and then empties
    // them. On the first bit nothing is selected yet, so no weight moves.
    second_->learn(last_bit_);
    for (int first = 0; first < selected_count_; first += kMaxWeightedSums) {
      const int count = std::min(selected_count_ - first, kMaxWeightedSums);
      const int16_t* sets[kMaxWeightedSums];
      int32_t sums[kMaxWeightedSums];
      for (int j = 0; j < count; ++j) sets[j] = weight_set(selected_[first + j]);
      kernels_.weighted_sums(inputs_.data(), sets, count, input_used_, sums);
      for (int j = 0; j < count; ++j) {
        outputs_[first + j] = prob_of_logit(sums[j] >> 5);
        second_->add(logit_of_prob(outputs_[first + j]));
      }
    }
    // A single-layer output reads set 0 without a selection, but learn trains only selected sets,
    // so this layer would otherwise stay at its initial weights.
    second_->select(0, 1);
    return second_->output();
  }
  outputs_[0] = prob_of_logit(kernels_.weighted_sum(inputs_.data(), weights_.data(), input_used_) >> 8);
  return outputs_[0];
}

void Blender::learn(int last_bit) {
  last_bit_ = last_bit;
  // The sets to move, in selection order, trained together in groups.
  int16_t* sets[kMaxWeightedSums];
  int errs[kMaxWeightedSums];
  int count = 0;
  for (int i = 0; i < selected_count_; ++i) {
    // A 1 bit predicted at 2048 gives (4096 - 2048) * 7 = 14336; the extremes, -28665 and 28672,
    // still fit the signed 16 bits the kernels use.
    int err = ((last_bit << 12) - outputs_[i]) * kLearningRate;
    if (err == 0) continue;
    sets[count] = weight_set(selected_[i]);
    errs[count++] = err;
    if (count == kMaxWeightedSums) {
      kernels_.train_weight_sets(inputs_.data(), sets, errs, count, input_used_);
      count = 0;
    }
  }
  if (count != 0) kernels_.train_weight_sets(inputs_.data(), sets, errs, count, input_used_);
  selected_count_ = 0;
  base_ = 0;
  input_used_ = 0;
  spill_from_ = -1;
}

}  // namespace kavrel
