/*
 * Gives a hash map one context per guess of where the current x86 instruction's opcode lies, built
 * from the opcode, its neighbours and any prefixes. The context functions keep no state: all they
 * use is read back from the byte history at the byte boundary.
 */
#include "model/general/x86_opcode_model.h"

namespace kavrel {

namespace {

// 1, 2 or 3 for the escape byte and the operand- and address-size prefixes.
uint32_t prefix_code(uint8_t b) {
  switch (b) {
    case 0x0F:
      return 1;
    case 0x66:
      return 2;
    case 0x67:
      return 3;
    default:
      return 0;
  }
}

}  // namespace

uint32_t x86_prefix_flags(uint8_t before_opcode, uint8_t two_before_opcode) {
  // With 0x66 then 0x0F before the opcode, the result is 1 + 4 * 2 = 9.
  return prefix_code(before_opcode) + 4 * prefix_code(two_before_opcode);
}

uint32_t opcode_context(const BitContext& bits, int k, uint8_t extra) {
  const uint32_t back = uint32_t(k);
  const uint32_t flags = x86_prefix_flags(bits.recent_byte(back + 2), bits.recent_byte(back + 3));
  const uint32_t opcode = bits.recent_byte(back + 1);
  const uint32_t modrm = k >= 1 ? bits.recent_byte(back) & 0xC7u : 0u;
  // For k = 1, last bytes 0x8B 0xD8 and no prefixes, this is 0x8B0 | 0xC0000 = 0xC08B0.
  return flags | opcode << 4 | modrm << 12 | uint32_t(extra) << 20;
}

uint32_t x86_hypothesis_context(const BitContext& bits, int k) {
  return opcode_context(bits, k, k >= 5 ? bits.recent_byte(1) : 0);
}

X86OpcodeModel::X86OpcodeModel(ModelContext& context)
    : ctx_(context), map_(context, context.mem_unit, kX86Hypotheses) {}

X86OpcodeModel::~X86OpcodeModel() = default;

void X86OpcodeModel::contribute(Blender& blender) {
  const BitContext& bits = ctx_.bits();
  if (bits.bit_pos == 0) {
    for (int k = 0; k < kX86Hypotheses; ++k) map_.set_context(x86_hypothesis_context(bits, k));
  }
  map_.contribute(blender);
}

}  // namespace kavrel
