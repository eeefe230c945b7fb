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

  // How many bytes the run will code at most, once known (until then: no
  // bound). Large tables are read at random, a few places per coded byte,
  // so a run of n bytes touches at most a few times n of their pages.
  void set_coded_bytes(uint64_t bytes) { coded_bytes_ = bytes; }

  // True when a table of the given size is worth backing with huge pages:
  // the run codes at least one byte per 4 KiB page of it, so small pages
  // would end up holding most of it anyway. For fewer bytes, huge pages
  // would make each of the few places touched hold 2 MiB of memory.
  bool huge_pages_pay(uint64_t table_bytes) const { return coded_bytes_ >= table_bytes / 4096; }

 private:
  uint64_t total_ = 0;
  uint64_t peak_ = 0;
  uint64_t coded_bytes_ = UINT64_MAX;
};

}  // namespace kavrel

#endif  // KAVREL_COMMON_MEMORY_ACCOUNT_H_
