#ifndef KAVREL_MODEL_GENERAL_SUCCESSOR_CONTEXTS_H_
#define KAVREL_MODEL_GENERAL_SUCCESSOR_CONTEXTS_H_

#include <array>
#include <cstdint>

#include "common/memory_account.h"
#include "common/zeroed_array.h"
#include "model/core/bit_context.h"

namespace kavrel {

// The byte-boundary state of SuccessorHistoryModel: for every byte value the
// last four bytes that followed it, for every pair the last two, the most
// recent in the low byte. Kept apart from the hash map so that the contexts
// can be checked on their own.
class SuccessorContexts {
 public:
  static constexpr int kCount = 6;
  using Values = std::array<uint32_t, kCount>;

  explicit SuccessorContexts(MemoryAccount& memory);

  // At bit_pos 0: records B(1) as successor of B(2) and of the pair B(3),
  // B(2), then writes the contexts of the successors of B(1) and of B(2),
  // B(1) to out. The tables are read after they were updated, so a repeated
  // byte (B(2) = B(1)) already sees this boundary's entry.
  void update(const BitContext& bits, Values& out);

  uint32_t succ1(uint8_t x) const { return succ1_[x]; }
  uint16_t succ2(uint8_t x, uint8_t y) const { return succ2_[uint32_t(x) << 8 | y]; }

 private:
  ZeroedArray<uint32_t> succ1_;  // 256
  ZeroedArray<uint16_t> succ2_;  // 65536, by x * 256 + y
};

}  // namespace kavrel

#endif  // KAVREL_MODEL_GENERAL_SUCCESSOR_CONTEXTS_H_
