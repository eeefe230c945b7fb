#ifndef KAVREL_MODEL_GENERAL_WORD_CONTEXTS_H_
#define KAVREL_MODEL_GENERAL_WORD_CONTEXTS_H_

#include <array>
#include <cstdint>

#include "model/core/bit_context.h"

namespace kavrel {

// The byte-boundary state of WordContextModel: hashes of the current word
// and the five words before it, a hash of every word character of the run,
// and the positions of the last two line feeds. Kept apart from the hash map
// so that the contexts can be checked on their own.
//
// Word characters are ASCII letters (upper case folded to lower case) and
// every byte from 0x80 up; any other byte ends the word in progress.
class WordContexts {
 public:
  static constexpr int kCount = 19;
  using Values = std::array<uint32_t, kCount>;

  // At bit_pos 0: takes B(1) into the state and writes the contexts, in the
  // order the map receives them, to out.
  void update(const BitContext& bits, Values& out);

  uint32_t word_cur() const { return word_cur_; }
  // k = 1..5: the k-th previous word, already scaled by its factor.
  uint32_t word_prev(int k) const { return word_prev_[k - 1]; }
  uint32_t text_hash() const { return text_hash_; }

 private:
  uint32_t word_cur_ = 0;  // 0: no word in progress
  uint32_t word_prev_[5] = {0, 0, 0, 0, 0};
  uint32_t text_hash_ = 0;  // never reset
  // Positions of the last line feed and the one before. The start values
  // (-2 and -3 as 32-bit patterns) make the text before the first line feed
  // look like a line whose predecessor is the same line shifted by one, so
  // that "above" is the previous byte.
  uint32_t line_start_ = uint32_t(0) - 2;
  uint32_t prev_line_start_ = uint32_t(0) - 3;
};

}  // namespace kavrel

#endif  // KAVREL_MODEL_GENERAL_WORD_CONTEXTS_H_
