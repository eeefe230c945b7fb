#ifndef KAVREL_COMMON_MEMORY_ACCOUNT_H_
#define KAVREL_COMMON_MEMORY_ACCOUNT_H_

#include <cstdint>

namespace kavrel {

// Running total and peak of the bytes held by the ZeroedArrays of one run.
// The peak is the "used N bytes of memory" figure of the run report. Each run
// owns its own account, so independent runs in one process never mix figures.
class MemoryAccount {
 public:
  void add(uint64_t bytes) {
    total_ += bytes;
    if (total_ > peak_) peak_ = total_;
  }
  void release(uint64_t bytes) { total_ -= bytes; }

  uint64_t total() const { return total_; }
  uint64_t peak() const { return peak_; }

 private:
  uint64_t total_ = 0;
  uint64_t peak_ = 0;
};

}  // namespace kavrel

#endif  // KAVREL_COMMON_MEMORY_ACCOUNT_H_
