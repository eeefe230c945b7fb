#ifndef KAVREL_COMMON_ZEROED_ARRAY_H_
#define KAVREL_COMMON_ZEROED_ARRAY_H_

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "common/fatal_error.h"
#include "common/memory_account.h"

namespace kavrel {

// A fixed number of zero-filled elements of a plain type, the one container
// that holds model memory. Its bytes are charged to a MemoryAccount so that
// the run's memory report is exact: a block of n elements with alignment A
// (0, 16 or 64) holds n * sizeof(T) + A bytes, and data() is the block start
// rounded down to a multiple of A, plus A.
//
// Element access does no bounds test; users keep indices in range, most by
// masking with a power of two. Allocation failure ends the run with
// fatal_error("Out of memory").
//
// Large blocks (the model tables, read at random once per bit) are mapped
// directly, so their pages come zero-filled from the system and are only
// backed once touched. When the run codes enough bytes to touch most of a
// table (MemoryAccount::huge_pages_pay), it is marked for transparent huge
// pages, which spares the address-translation misses that dominate its
// access; a run of a few bytes leaves it in small pages and its untouched
// parts cost nothing. Only the whole huge pages of the block are marked: a
// tail shorter than one huge page (a table of 4.125 MB has 128 KB) keeps
// small pages, so that resident memory stays close to the accounted size,
// n * sizeof(T) + A, whatever the mapping holds.
template <typename T>
class ZeroedArray {
  static_assert(std::is_trivially_copyable_v<T>, "ZeroedArray holds plain data only");

 public:
  ZeroedArray() = default;
  ZeroedArray(MemoryAccount& account, int64_t n, size_t align = 0) { create(account, n, align); }
  ~ZeroedArray() { release(); }

  ZeroedArray(const ZeroedArray&) = delete;
  ZeroedArray& operator=(const ZeroedArray&) = delete;
  ZeroedArray(ZeroedArray&& other) noexcept { take(other); }
  ZeroedArray& operator=(ZeroedArray&& other) noexcept {
    if (this != &other) {
      release();
      take(other);
    }
    return *this;
  }

  // Replaces any previous contents with n zeroed elements (none for n <= 0).
  void create(MemoryAccount& account, int64_t n, size_t align = 0) {
    release();
    account_ = &account;
    align_ = align;
    allocate(n);
  }

  // n <= capacity only changes the count (elements beyond keep their values);
  // otherwise a new zeroed block receives the first min(count, n) elements.
  void resize(int64_t n) {
    if (n <= capacity_) {
      count_ = n < 0 ? 0 : n;
      return;
    }
    void* old_block = block_;
    size_t old_mapped = mapped_bytes_;
    T* old_data = data_;
    int64_t old_count = count_;
    uint64_t old_bytes = block_bytes();
    block_ = nullptr;
    allocate(n);
    if (old_block != nullptr) {
      std::memcpy(static_cast<void*>(data_), old_data, size_t(old_count < n ? old_count : n) * sizeof(T));
      free_block(old_block, old_mapped);
      account_->release(old_bytes);
    }
  }

  // Sets every element to value: the first element is written and the part
  // already filled is copied onto the rest, doubling, so that a table of
  // millions of elements takes a few dozen memcpy calls (which keeps the
  // fill as fast in sanitizer and fuzz-coverage builds as in a release).
  void fill(const T& value) {
    if (count_ <= 0) return;
    data_[0] = value;
    for (int64_t done = 1; done < count_;) {
      const int64_t n = done < count_ - done ? done : count_ - done;
      std::memcpy(static_cast<void*>(data_ + done), data_, size_t(n) * sizeof(T));
      done += n;
    }
  }

  T& operator[](size_t i) { return data_[i]; }
  const T& operator[](size_t i) const { return data_[i]; }
  T* data() { return data_; }
  const T* data() const { return data_; }
  int64_t size() const { return count_; }
  int64_t capacity() const { return capacity_; }

 private:
  uint64_t block_bytes() const { return uint64_t(capacity_) * sizeof(T) + align_; }

  static constexpr size_t kHugePage = size_t(2) << 20;
  static constexpr size_t kMapThreshold = size_t(4) << 20;

  void allocate(int64_t n) {
    count_ = capacity_ = n < 0 ? 0 : n;
    data_ = nullptr;
    mapped_bytes_ = 0;
    if (n <= 0) return;
    size_t bytes = size_t(n) * sizeof(T) + align_;
    // Pointers into the block are derived from the block's own pointer, not
    // cast from integers.
    char* start;
    if (bytes >= kMapThreshold) {
      // Room to start the data on a huge-page boundary.
      size_t mapped = bytes + kHugePage;
      void* map = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (map == MAP_FAILED) fatal_error("Out of memory", FailureKind::kOutOfMemory);
      block_ = map;
      mapped_bytes_ = mapped;
      const uintptr_t at = reinterpret_cast<uintptr_t>(map);
      start = static_cast<char*>(map) + ((at + kHugePage - 1) / kHugePage * kHugePage - at);
      if (account_->huge_pages_pay(mapped)) madvise(start, bytes / kHugePage * kHugePage, MADV_HUGEPAGE);
    } else {
      block_ = std::calloc(bytes, 1);
      if (block_ == nullptr) fatal_error("Out of memory", FailureKind::kOutOfMemory);
      start = static_cast<char*>(block_);
      if (align_ != 0) {
        const uintptr_t at = reinterpret_cast<uintptr_t>(block_);
        start += at / align_ * align_ + align_ - at;
      }
    }
    account_->add(bytes);
    data_ = reinterpret_cast<T*>(start);
  }

  static void free_block(void* block, size_t mapped_bytes) {
    if (mapped_bytes != 0) {
      munmap(block, mapped_bytes);
    } else {
      std::free(block);
    }
  }

  void release() {
    if (block_ != nullptr) {
      free_block(block_, mapped_bytes_);
      account_->release(block_bytes());
    }
    block_ = nullptr;
    data_ = nullptr;
    count_ = capacity_ = 0;
  }

  void take(ZeroedArray& other) {
    account_ = other.account_;
    block_ = other.block_;
    data_ = other.data_;
    count_ = other.count_;
    capacity_ = other.capacity_;
    align_ = other.align_;
    mapped_bytes_ = other.mapped_bytes_;
    other.block_ = nullptr;
    other.data_ = nullptr;
    other.count_ = other.capacity_ = 0;
  }

  MemoryAccount* account_ = nullptr;
  void* block_ = nullptr;
  T* data_ = nullptr;
  int64_t count_ = 0;
  int64_t capacity_ = 0;
  size_t align_ = 0;
  size_t mapped_bytes_ = 0;  // length of the mapping when the block was mapped, else 0
};

}  // namespace kavrel

#endif  // KAVREL_COMMON_ZEROED_ARRAY_H_
