#ifndef KAVREL_TESTS_MODEL_GENERAL_MODEL_DRIVE_H_
#define KAVREL_TESTS_MODEL_GENERAL_MODEL_DRIVE_H_

#include <cstdint>
#include <string_view>
#include <vector>

#include "model/core/bit_context.h"
#include "model/core/blender.h"
#include "model/core/model_context.h"
#include "predictor/bit_predictor.h"

namespace kavrel {

// Codes text bit by bit, calling contribute(blender) after every bit, and
// returns the number of Blender inputs each call added.
template <class Contribute>
std::vector<int> inputs_per_bit(ModelContext& ctx, std::string_view text, Contribute&& contribute) {
  Blender blender(ctx.memory, ctx.kernels, int(text.size()) * 8 * 256, 1, 1, 128);
  std::vector<int> added;
  for (char ch : text) {
    for (int i = 7; i >= 0; --i) {
      advance_bit_context(ctx.mutable_bits(), (uint8_t(ch) >> i) & 1);
      const int before = blender.input_used();
      contribute(blender);
      added.push_back(blender.input_used() - before);
    }
  }
  return added;
}

// Bytes that constructing a T(ctx, args...) charges to ctx.memory.
template <class T, class... Args>
uint64_t bytes_of(ModelContext& ctx, Args... args) {
  const uint64_t before = ctx.memory.total();
  T object(ctx, args...);
  return ctx.memory.total() - before;
}

// A model's inputs per bit when it is called from the first coded bit on:
// none for bits 1..7 of the first byte (no contexts set yet), then
// per_bit on every bit.
inline std::vector<int> expected_inputs(size_t bits, int per_bit) {
  std::vector<int> expected(bits, per_bit);
  for (size_t i = 0; i < 7 && i < bits; ++i) expected[i] = 0;
  return expected;
}

}  // namespace kavrel

#endif  // KAVREL_TESTS_MODEL_GENERAL_MODEL_DRIVE_H_
