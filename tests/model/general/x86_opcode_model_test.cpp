/*
 * Checks how x86 context words are packed from recently coded bytes, and how many blender inputs
 * the model adds per bit. Hypothesis k takes B(k + 1) as the opcode, B(k) as its ModRM byte and
 * the two bytes before the opcode as possible prefixes. Most tests code bytes into a BitContext,
 * build a context word from it and split that word with the field helpers. The last test drives
 * the whole model, learning each bit before asking for new inputs.
 */
#include "model/general/x86_opcode_model.h"

#include <cstdint>
#include <vector>

#include "common/memory_account.h"
#include "gtest/gtest.h"
#include "model/core/blender.h"
#include "model/core/model_context.h"
#include "predictor/bit_predictor.h"

namespace kavrel {
namespace {

// Bits go in from the highest down, eight steps to a byte.
void code_bytes(BitContext& b, const std::vector<uint8_t>& bytes) {
  for (uint8_t v : bytes)
    for (int i = 7; i >= 0; --i) advance_bit_context(b, v >> i & 1);
}

// Layout of a context word from the low end: 4 flag bits, 8 opcode bits, 8 ModRM bits, then the
// extra value from bit 20.
uint32_t prefix_field(uint32_t cx) { return cx & 0xF; }
uint32_t opcode_field(uint32_t cx) { return cx >> 4 & 0xFF; }
uint32_t modrm_field(uint32_t cx) { return cx >> 12 & 0xFF; }
uint32_t extra_field(uint32_t cx) { return cx >> 20; }

// The byte just before the opcode gives 1, 2 or 3 for 0x0F, 0x66 or 0x67, and the one before that
// gives the same code times 4: 0x66 then 0x0F is 2 * 4 + 1 = 9.
TEST(X86PrefixFlagsTest, EscapeAndSizePrefixesOfBothPositions) {
  struct Case {
    uint8_t before, two_before;
    uint32_t flags;
  } cases[] = {
      {0x90, 0x90, 0},  {0x0F, 0x90, 1},  {0x66, 0x90, 2},  {0x67, 0x90, 3},
      {0x90, 0x0F, 4},  {0x90, 0x66, 8},  {0x90, 0x67, 12}, {0x0F, 0x66, 9},
      {0x67, 0x67, 15}, {0x0E, 0x10, 0},  {0x65, 0x68, 0},  {0x0F, 0x0F, 5},
  };
  for (const Case& c : cases)
    EXPECT_EQ(x86_prefix_flags(c.before, c.two_before), c.flags) << std::hex << int(c.before) << " " << int(c.two_before);
}

class OpcodeContextTest : public ::testing::Test {
 protected:
  OpcodeContextTest() : ctx_(memory_, 0) {}
  MemoryAccount memory_;
  ModelContext ctx_;
};

TEST_F(OpcodeContextTest, FieldsOfEachHypothesis) {
  // Most recent byte last: B(1) = 0xC3.
  code_bytes(ctx_.mutable_bits(), {0x11, 0x22, 0x66, 0x0F, 0xAF, 0xC1, 0x67, 0x8B, 0x45, 0x08, 0xE8, 0xC3});
  // For k = 3 the opcode is B(4) = 0x45; B(5) = 0x8B is no prefix and B(6) = 0x67 gives 3 * 4 =
  // 12.
  struct Case {
    int k;
    uint32_t flags, opcode, modrm;
  } cases[] = {
      {0, 0, 0xC3, 0x00},         // opcode B(1); its ModRM is not yet coded
      {1, 0, 0xE8, 0xC3},         // ModRM 0xC3 keeps mod and r/m
      {2, 0, 0x08, 0xE8 & 0xC7},  // register field masked out
      {3, 12, 0x45, 0x08 & 0xC7},  // 0x67 two before the opcode
      {4, 3, 0x8B, 0x45 & 0xC7},   // 0x67 just before it
      {5, 0, 0x67, 0x8B & 0xC7},
      {6, 4, 0xC1, 0x67 & 0xC7},  // 0x0F two before
      {7, 1 + 4 * 2, 0xAF, 0xC1 & 0xC7},  // 0x66 0x0F 0xAF
      {8, 2, 0x0F, 0xAF & 0xC7},
      {10, 0, 0x22, 0x66 & 0xC7},
      {11, 0, 0x11, 0x22 & 0xC7},  // reaches B(14), before the first byte: 0
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.k);
    const uint32_t cx = opcode_context(ctx_.bits(), c.k, 0x5A);
    EXPECT_EQ(prefix_field(cx), c.flags);
    EXPECT_EQ(opcode_field(cx), c.opcode);
    EXPECT_EQ(modrm_field(cx), c.modrm);
    EXPECT_EQ(extra_field(cx), 0x5Au);
  }
}

TEST_F(OpcodeContextTest, TwoByteOpcodeFlagsAtEveryHypothesis) {
  // 0x0F xx gives flag 1 and 0x66 0x0F xx gives 9 for the hypothesis whose
  // opcode is xx, wherever it lies.
  for (int k = 0; k < kX86Hypotheses; ++k) {
    SCOPED_TRACE(k);
    for (uint8_t size_prefix : {uint8_t(0x90), uint8_t(0x66)}) {
      MemoryAccount memory;
      ModelContext ctx(memory, 0);
      std::vector<uint8_t> bytes = {size_prefix, 0x0F, 0xB6};
      // The k filler bytes move 0xB6 back to B(k + 1), where hypothesis k expects its opcode.
      bytes.insert(bytes.end(), size_t(k), 0x90);
      code_bytes(ctx.mutable_bits(), bytes);
      const uint32_t cx = x86_hypothesis_context(ctx.bits(), k);
      EXPECT_EQ(opcode_field(cx), 0xB6u);
      EXPECT_EQ(prefix_field(cx), size_prefix == 0x66 ? 9u : 1u);
    }
  }
}

TEST_F(OpcodeContextTest, OnlyDistantHypothesesCarryTheLastByte) {
  // With the last byte added these make 14 bytes, so even hypothesis 11, which reads back to
  // B(14), sees coded bytes alone.
  const std::vector<uint8_t> body = {0x55, 0x89, 0xE5, 0x83, 0xEC, 0x18, 0x8B, 0x45, 0x08, 0x89, 0x04, 0x24, 0xE8};
  std::vector<uint32_t> with[2];
  const uint8_t last[2] = {0x00, 0xC3};
  for (int v = 0; v < 2; ++v) {
    MemoryAccount memory;
    ModelContext ctx(memory, 0);
    std::vector<uint8_t> bytes = body;
    bytes.push_back(last[v]);
    code_bytes(ctx.mutable_bits(), bytes);
    for (int k = 0; k < kX86Hypotheses; ++k) with[v].push_back(x86_hypothesis_context(ctx.bits(), k));
  }
  for (int k = 0; k < kX86Hypotheses; ++k) {
    SCOPED_TRACE(k);
    for (int v = 0; v < 2; ++v) EXPECT_EQ(extra_field(with[v][k]), k >= 5 ? last[v] : 0u);
    // The runs end in 0x00 and 0xC3, so the XOR is 0xC3 placed in whichever field holds the last
    // byte, and 0 where none does.
    const uint32_t changed = with[0][k] ^ with[1][k];
    if (k == 0) {
      EXPECT_EQ(changed, 0xC3u << 4);  // B(1) is the opcode
    } else if (k == 1) {
      EXPECT_EQ(changed, (0xC3u & 0xC7) << 12);  // B(1) is the ModRM
    } else if (k < 5) {
      EXPECT_EQ(changed, 0u);
    } else {
      EXPECT_EQ(changed, 0xC3u << 20);
    }
  }
}

TEST(X86OpcodeModelTest, SetsTwelveContextsPerByteFromTheFirstByteBoundary) {
  MemoryAccount memory;
  ModelContext ctx(memory, 0);
  X86OpcodeModel model(ctx);
  Blender blender(memory, ctx.kernels, 80, 1, 1, 0);
  // 0x8B occurs once here, so comparing v with code[0] below is enough to recognise the first byte
  // of a pass.
  const std::vector<uint8_t> code = {0x8B, 0x45, 0x08, 0x0F, 0xB6, 0xC0, 0xC3, 0x90};
  for (int n = 0; n < 4; ++n) {
    for (uint8_t v : code) {
      for (int i = 7; i >= 0; --i) {
        advance_bit_context(ctx.mutable_bits(), v >> i & 1);
        blender.learn(ctx.bits().last_bit);
        model.contribute(blender);
        // The first seven bits of the run come before any byte boundary.
        const bool before_first_boundary = n == 0 && v == code[0] && i > 0;
        EXPECT_EQ(blender.input_used(), before_first_boundary ? 0 : 6 * kX86Hypotheses);
      }
    }
  }
}

}  // namespace
}  // namespace kavrel
