#ifndef KAVREL_MODEL_GENERAL_SKIP_CONTEXTS_H_
#define KAVREL_MODEL_GENERAL_SKIP_CONTEXTS_H_

#include <array>
#include <cstdint>

#include "model/core/bit_context.h"

namespace kavrel {

// Character class of a byte as the skip contexts see it: 0 for every even
// byte; for odd bytes 1 an ASCII letter, 2 ASCII punctuation, 3 white space
// (0x09..0x0D, 0x20), 4 anything else (digits, control bytes, 0x80..0xFF).
int skip_char_class(uint8_t v);

// The byte-boundary state of SkipContextModel: a history of character
// classes, three bits per byte. Kept apart from the hash map so that the
// contexts can be checked on their own.
class SkipContexts {
 public:
  static constexpr int kCount = 40;
  using Values = std::array<uint32_t, kCount>;

  // At bit_pos 0: takes B(1) into the class history and writes the contexts,
  // in the order the map receives them, to out. match_log and order_found
  // are those of the current bit.
  void update(const BitContext& bits, int match_log, int order_found, Values& out);

  uint32_t class_hist() const { return class_hist_; }

 private:
  uint32_t class_hist_ = 0;  // most recent class in the low three bits
};

}  // namespace kavrel

#endif  // KAVREL_MODEL_GENERAL_SKIP_CONTEXTS_H_
