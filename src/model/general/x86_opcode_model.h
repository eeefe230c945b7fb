#ifndef KAVREL_MODEL_GENERAL_X86_OPCODE_MODEL_H_
#define KAVREL_MODEL_GENERAL_X86_OPCODE_MODEL_H_

#include <cstdint>

#include "model/core/bit_context.h"
#include "model/core/blender.h"
#include "model/core/history_hash_map.h"
#include "model/core/model_context.h"

namespace kavrel {

// Number of opcode-position hypotheses: hypothesis k assumes that the opcode
// of the current instruction is the byte k + 1 places back.
inline constexpr int kX86Hypotheses = 12;

// Prefix flags of one hypothesis from the two bytes before its opcode:
// 1, 2 or 3 when the byte just before is 0x0F, 0x66 or 0x67, plus 4, 8 or 12
// when the byte before that is one of them (0..15).
uint32_t x86_prefix_flags(uint8_t before_opcode, uint8_t two_before_opcode);

// The byte context of hypothesis k (0..11), read at a byte boundary:
//   bits  0..3  x86_prefix_flags(B(k + 2), B(k + 3))
//   bits  4..11 the opcode B(k + 1)
//   bits 12..19 the ModRM byte B(k) & 0xC7 (register field masked out) when
//               k >= 1; 0 when k = 0, whose ModRM is the byte being coded
//   bits 20..27 extra (a byte value)
uint32_t opcode_context(const BitContext& bits, int k, uint8_t extra);

// The context the model sets for hypothesis k: opcode_context(bits, k,
// extra) with extra = B(1) for the more distant hypotheses k >= 5 and 0 for
// k < 5.
uint32_t x86_hypothesis_context(const BitContext& bits, int k);

// 32-bit x86 code: twelve opcode-position hypotheses with prefixes and
// ModRM (x86_hypothesis_context), in one HistoryHashMap of mem_unit bytes.
//
// Created on first use; contribute() is called once per coded bit on the
// general path at levels 4 to 9, and only inside exe segments. Between exe
// segments the map keeps what it has learned.
class X86OpcodeModel {
 public:
  explicit X86OpcodeModel(ModelContext& context);
  ~X86OpcodeModel();

  X86OpcodeModel(const X86OpcodeModel&) = delete;
  X86OpcodeModel& operator=(const X86OpcodeModel&) = delete;

  // Sets the twelve contexts at a byte boundary; adds 6 inputs per context
  // set for the current byte (72 once the contexts are set).
  void contribute(Blender& blender);

 private:
  ModelContext& ctx_;
  HistoryHashMap map_;
};

}  // namespace kavrel

#endif  // KAVREL_MODEL_GENERAL_X86_OPCODE_MODEL_H_
