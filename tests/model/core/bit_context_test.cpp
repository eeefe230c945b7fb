#include "model/core/bit_context.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "common/memory_account.h"
#include "model/core/model_context.h"
#include "model/core/model_messages.h"
#include "predictor/bit_predictor.h"

namespace kavrel {
namespace {

// Codes bytes into a level-0 context (a 512 KB ring) as the predictor does.
void code_bytes(ModelContext& ctx, const std::vector<uint8_t>& bytes) {
  for (uint8_t byte : bytes) {
    for (int i = 7; i >= 0; --i) advance_bit_context(ctx.mutable_bits(), byte >> i & 1);
  }
}

// The header readers must wrap around the ring's end exactly like B(k) and
// H[p]: a header whose bytes straddle the end is read whole.
TEST(HeaderFieldReaders, ReadAcrossTheRingsWrapAround) {
  MemoryAccount memory;
  ModelContext ctx(memory, 0);
  const uint32_t size = ctx.bits().ring_size();
  struct Case {
    uint32_t start;  // hist_pos before the four field bytes are coded
  };
  for (const Case c : {Case{0}, Case{size - 3}, Case{size - 2}, Case{size - 1}, Case{2 * size - 1}}) {
    SCOPED_TRACE(c.start);
    ctx.mutable_bits().hist_pos = c.start;
    code_bytes(ctx, {0x11, 0x22, 0x33, 0x44, 0x55});
    const BitContext& b = ctx.bits();
    EXPECT_EQ(b.le32_back(5), 0x44332211u);  // first byte coded 5 bytes ago
    EXPECT_EQ(b.le32_back(4), 0x55443322u);
    EXPECT_EQ(b.be16_back(5), 0x1122u);
    EXPECT_EQ(b.be16_back(2), 0x4455u);
    EXPECT_EQ(b.le32_at(c.start), 0x44332211u);
    EXPECT_EQ(b.le16_at(c.start + 3), 0x5544u);
    EXPECT_EQ(b.be16_at(c.start + 1), 0x2233u);
  }
}

// Models print through the run's sink, never to stdout; without a stream
// they print nothing.
TEST(ModelMessagesTest, WritesToTheRunsStreamOnly) {
  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  MemoryAccount memory;
  ModelContext ctx(memory, 0, ModelOptions(), ModelMessages(out));
  ctx.messages.print("PGM %dx%d", 3, 2);
  ctx.messages.print("BMP %dx%d ", 5, 1);
  ModelMessages().print("dropped %d", 1);
  std::rewind(out);
  char text[64] = {};
  const size_t n = std::fread(text, 1, sizeof(text) - 1, out);
  std::fclose(out);
  EXPECT_EQ(std::string(text, n), "PGM 3x2BMP 5x1 ");
}

}  // namespace
}  // namespace kavrel
