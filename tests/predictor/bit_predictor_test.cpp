#include "predictor/bit_predictor.h"

#include <cstdint>
#include <string>

#include "common/memory_account.h"
#include "gtest/gtest.h"
#include "model/core/model_context.h"
#include "predictor/coding_fixtures.h"
#include "predictor/model_combiner.h"
#include "support/generated_data.h"

namespace kavrel {
namespace {

using testing_fixtures::compress_bytes;
using testing_fixtures::decompress_bytes;
using testing_fixtures::feed_byte;
using test::text_input;

TEST(BitPredictorTest, StartsAtEvenOddsWithoutAllocating) {
  MemoryAccount memory;
  ModelContext ctx(memory, 1);
  const uint64_t ring_only = memory.total();
  BitPredictor predictor(ctx);
  EXPECT_EQ(predictor.probability(), 2048);
  EXPECT_EQ(predictor.combiner(), nullptr);
  EXPECT_EQ(memory.total(), ring_only);
  EXPECT_EQ(ctx.bits().partial_byte, 1);
  EXPECT_EQ(ctx.bits().bit_pos, 0);
}

TEST(BitPredictorTest, AdvancesTheBitContext) {
  MemoryAccount memory;
  ModelContext ctx(memory, 1);
  BitPredictor predictor(ctx);
  predictor.update(1);
  EXPECT_EQ(ctx.bits().last_bit, 1);
  EXPECT_EQ(ctx.bits().partial_byte, 3);
  EXPECT_EQ(ctx.bits().bit_pos, 1);
  EXPECT_EQ(ctx.bits().hist_pos, 0u);
  EXPECT_NE(predictor.combiner(), nullptr);
}

TEST(BitPredictorTest, StoresCompletedBytesInTheRing) {
  MemoryAccount memory;
  ModelContext ctx(memory, 1);
  BitPredictor predictor(ctx);
  feed_byte(predictor, 0x41);
  EXPECT_EQ(ctx.bits().ring[0], 0x41);
  EXPECT_EQ(ctx.bits().hist_pos, 1u);
  EXPECT_EQ(ctx.bits().last4, 0x41u);
  EXPECT_EQ(ctx.bits().partial_byte, 1);
  EXPECT_EQ(ctx.bits().bit_pos, 0);
  for (int b : {0x42, 0x43, 0x44, 0x45}) feed_byte(predictor, b);
  EXPECT_EQ(ctx.bits().last4, 0x42434445u);
  EXPECT_EQ(ctx.bits().recent_byte(5), 0x41);
  EXPECT_EQ(ctx.bits().recent_byte(6), 0);  // before the first byte: zero
}

// The prediction must follow the data: after a long run of one byte value
// the next bits of that byte are predicted with confidence.
TEST(BitPredictorTest, LearnsARepeatedByte) {
  MemoryAccount memory;
  ModelContext ctx(memory, 1);
  BitPredictor predictor(ctx);
  for (int i = 0; i < 200; ++i) feed_byte(predictor, 0xFF);
  EXPECT_GT(predictor.probability(), 4000);
  for (int i = 0; i < 200; ++i) feed_byte(predictor, 0x00);
  EXPECT_LT(predictor.probability(), 96);
}

// Two runs alive at the same time share nothing: interleaving their bytes
// gives the same archives as running them one after the other, and equal
// inputs give equal archives however many runs came before.
TEST(BitPredictorTest, IndependentRunsInOneProcess) {
  const std::string a = text_input(3000, 11);
  const std::string b = text_input(3000, 12);
  const std::string alone_a = compress_bytes(a, 2);
  const std::string alone_b = compress_bytes(b, 2);
  ASSERT_NE(alone_a, alone_b);

  MemoryAccount memory_a, memory_b;
  ModelContext ctx_a(memory_a, 2), ctx_b(memory_b, 2);
  FILE* file_a = std::tmpfile();
  FILE* file_b = std::tmpfile();
  {
    BitCoder coder_a(CoderMode::kCompress, file_a, "a", 2, BitPredictor(ctx_a));
    BitCoder coder_b(CoderMode::kCompress, file_b, "b", 2, BitPredictor(ctx_b));
    for (size_t i = 0; i < a.size(); ++i) {
      coder_a.put_byte(static_cast<unsigned char>(a[i]));
      coder_b.put_byte(static_cast<unsigned char>(b[i]));
    }
    coder_a.flush();
    coder_b.flush();
  }
  auto contents = [](FILE* f) {
    std::string s(size_t(std::ftell(f)), '\0');
    std::rewind(f);
    s.resize(std::fread(s.data(), 1, s.size(), f));
    std::fclose(f);
    return s;
  };
  EXPECT_EQ(contents(file_a), alone_a);
  EXPECT_EQ(contents(file_b), alone_b);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(compress_bytes(a, 2), alone_a);
}

// hist_pos counts bytes modulo 2^32 and positions derived from it wrap the
// same way, past 2^31 and past 2^32.
TEST(BitPredictorTest, RoundTripsWhileHistPosWraps) {
  const std::string data = text_input(2000, 5) + text_input(2000, 5);
  for (uint32_t start : {0x7FFFFC00u, 0xFFFFFC00u, 0xFFFFFFFFu}) {
    const std::string archive = compress_bytes(data, 1, {}, start);
    EXPECT_LT(archive.size(), data.size() / 3) << std::hex << start;
    EXPECT_EQ(decompress_bytes(archive, data.size(), 1, {}, start), data) << std::hex << start;
  }
}

}  // namespace
}  // namespace kavrel
