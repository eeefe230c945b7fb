#ifndef KAVREL_MODEL_GENERAL_BILEVEL_ROW_MODEL_H_
#define KAVREL_MODEL_GENERAL_BILEVEL_ROW_MODEL_H_

#include <array>
#include <cstdint>

#include "common/zeroed_array.h"
#include "model/core/blender.h"
#include "model/core/history_state.h"
#include "model/core/model_context.h"
#include "model/core/prob_maps.h"

namespace kavrel {

// Row length of the assumed image, in bytes (216 * 8 one-bit pixels).
inline constexpr uint32_t kBilevelRowBytes = 216;
// Entries of the history table: contexts 0 and 1 take 256 each, context 2
// takes 65536 from 512 on.
inline constexpr uint32_t kBilevelHistories = 66048;

// The pixel neighbourhood after a call: bit j of here is the pixel j + 1
// places before the next one in coding order; bit j of up1, up2 and up3 is
// the pixel 8 - j places after the one directly above the next pixel, one,
// two and three rows up (bit 8 directly above, bit 7 right, bit 9 left).
struct BilevelRegisters {
  uint32_t here = 0;
  uint32_t up1 = 0;
  uint32_t up2 = 0;
  uint32_t up3 = 0;
};

// The three history-table indices of a neighbourhood, in the disjoint
// ranges 0..255, 256..511 and 512..66047.
std::array<uint32_t, 3> bilevel_row_contexts(const BilevelRegisters& r);

// Treats the data as a one-bit-per-pixel image with rows of 216 bytes and
// predicts each bit from pixels just coded in its row and pixels around its
// column in the three rows above. Bit histories live in a directly indexed
// table of a fixed size; three inputs.
//
// Created on first use; contribute() is called once per coded bit on the
// general path at levels 4 to 9. Registers and tables do not change while
// the model is not called.
class BilevelRowModel {
 public:
  explicit BilevelRowModel(ModelContext& context);
  ~BilevelRowModel();

  BilevelRowModel(const BilevelRowModel&) = delete;
  BilevelRowModel& operator=(const BilevelRowModel&) = delete;

  // Adds exactly three inputs.
  void contribute(Blender& blender);

  const BilevelRegisters& registers() const { return regs_; }
  const std::array<uint32_t, 3>& row_contexts() const { return row_ctx_; }
  HistoryState history(uint32_t i) const { return histories_[i]; }

 private:
  ModelContext& ctx_;
  ZeroedArray<HistoryState> histories_;
  std::array<StateProbMap, 3> row_maps_;
  std::array<uint32_t, 3> row_ctx_{};  // all 0 before the first call
  BilevelRegisters regs_;
};

}  // namespace kavrel

#endif  // KAVREL_MODEL_GENERAL_BILEVEL_ROW_MODEL_H_
