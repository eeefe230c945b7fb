#ifndef KAVREL_MODEL_CORE_LAGGED_RANDOM_H_
#define KAVREL_MODEL_CORE_LAGGED_RANDOM_H_

#include <cstdint>

namespace kavrel {

// The run's one pseudo-random generator (a lagged xor generator over 64
// words). Only the probabilistic hold of HistoryHashMap draws from it, so the
// sequence of draws is part of the archive format. Seeded on construction.
class LaggedRandom {
 public:
  LaggedRandom() {
    words_[0] = 123456789u;
    words_[1] = 987654321u;
    for (int k = 2; k < 64; ++k) words_[k] = words_[k - 1] * 11u + ((words_[k - 2] * 23u) >> 4);
  }

  uint32_t next() {
    ++count_;
    uint32_t r = words_[(count_ - 24) & 63] ^ words_[(count_ - 55) & 63];
    words_[count_ & 63] = r;
    return r;
  }

  uint32_t word(int k) const { return words_[k]; }

 private:
  uint32_t words_[64];
  uint32_t count_ = 0;
};

}  // namespace kavrel

#endif  // KAVREL_MODEL_CORE_LAGGED_RANDOM_H_
