#include "model/image/gray_image_model.h"

#include <cstdint>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "model/core/probability.h"
#include "model/image/image_model_drive.h"
#include "support/byte_feed.h"
#include "support/image_writers.h"

namespace kavrel {
namespace {

using test::ByteFeed;

using Harness = ImageModelHarness<GrayImageModel>;

// Inputs per call while active with contexts set: 7 pixel maps, 6 per context.
constexpr int kActiveInputs = 7 + 6 * kGrayContexts;

TEST(GrayImageModelTest, ThreeByTwoPgmIsActiveForSevenBytes) {
  Harness h;
  const std::string header("\x50\x35\x0A\x33\x20\x32\x0A\x32\x35\x35\x0A", 11);
  h.code(header + "abcdef" + "ghij");
  EXPECT_EQ(h.messages(), "PGM 3x2 ");
  EXPECT_EQ(h.model().width(), 0);  // the image has ended
  EXPECT_EQ(h.model().image_height(), 2);
  EXPECT_EQ(h.model().image_end(), 17);
  const auto& calls = h.calls();
  // The first byte: seven pixel-map inputs (no contexts yet), width 0.
  EXPECT_TRUE(calls[0].active_with(0, 7));
  EXPECT_EQ(calls[0].inputs[0], -1);
  // The third number completes at the boundary after its line feed.
  EXPECT_EQ(active_count(calls, 1, 11, 0, 0), 10);
  EXPECT_EQ(active_count(calls, 11, 18, 3, kActiveInputs), 7);
  EXPECT_EQ(active_count(calls, 18, calls.size(), 0, 0), int(calls.size()) - 18);
}

// Each header is followed by pixels; the table says what is announced and
// for how many bytes after the header the model is active.
TEST(GrayImageModelTest, PgmHeaders) {
  struct Case {
    std::string header;
    std::string message;
    int width, active;
  };
  const Case cases[] = {
      {"P5\n# a comment 7 7 255\n3 2\n255\n", "PGM 3x2 ", 3, 7},
      {"P5\r4\t3 #x\n 255 ", "PGM 4x3 ", 4, 13},
      {"P5\n3 2\n254\n", "", 0, 0},  // maximum not 255
      {"P5\n0 2\n255\n", "", 0, 0},
      {"P5\n-3 2\n255\n", "", 0, 0},
      {"P5\n3 -2\n255\n", "", 0, 0},
      {"P6\n3 2\n255\n", "", 0, 0},
      // A size wrapping past 2^31: the end lies before the header, so the
      // image is announced but never active.
      {"P5\n65536 32768\n255\n", "PGM 65536x32768 ", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header);
    Harness h;
    h.code("x" + c.header + std::string(40, '\x80'));
    EXPECT_EQ(h.messages(), c.message);
    const size_t start = 1 + c.header.size();
    EXPECT_EQ(active_count(h.calls(), start, start + 40, c.width, kActiveInputs), c.active);
    EXPECT_EQ(active_count(h.calls(), start, start + 40, 0, 0), 40 - c.active);
  }
}

// A PGM start inside an active image: no inputs at that boundary (nor
// contexts for the rest of that byte), then width 0 with inputs (the
// neighbours are the uncoded ring bytes) up to the old end.
TEST(GrayImageModelTest, PgmStartInsideAnImageKeepsItsEnd) {
  Harness h;
  const std::string header = "P5 10 10 255\n";
  const std::string pixels = std::string(20, 'a') + "P5 " + std::string(77, 'b');
  h.code(header + pixels + "tail");
  const auto& calls = h.calls();
  const size_t start = header.size();
  const size_t restart = start + 23;  // the boundary after "P5 "
  EXPECT_EQ(h.model().image_end(), int32_t(start + 100));
  EXPECT_EQ(active_count(calls, start, restart, 10, kActiveInputs), 23);
  EXPECT_EQ(calls[restart].returned[0], 0);
  EXPECT_EQ(calls[restart].inputs[0], 0);
  for (int k = 1; k < 8; ++k) EXPECT_EQ(calls[restart].inputs[k], 7) << k;
  EXPECT_EQ(active_count(calls, restart + 1, start + 101, 0, kActiveInputs), int(start + 100 - restart));
  EXPECT_TRUE(calls[start + 101].inactive());
}

TEST(GrayImageModelTest, BmpAtTheStartOfTheRunIsTakenToStartAt1078) {
  Harness h;
  const std::string bmp = test::bmp8_file(24, 12, test::test_pixels(24, 12, 1));
  ASSERT_EQ(bmp.size(), 1078u + 288u);
  h.code(bmp + "tail");
  EXPECT_EQ(h.messages(), "BMP(8-bit) 24x12 ");
  EXPECT_EQ(h.model().image_end(), 1078 + 288);
  EXPECT_EQ(active_count(h.calls(), 1, 1078, 0, 0), 1077);
  EXPECT_EQ(active_count(h.calls(), 1078, 1078 + 289, 24, kActiveInputs), 289);
  EXPECT_TRUE(h.calls()[1078 + 289].inactive());
}

TEST(GrayImageModelTest, BmpHeadersThatAreNotDeclared) {
  const std::vector<uint8_t> pixels = test::test_pixels(16, 8, 1);
  {
    // The header completes after the first 1078 bytes of the run.
    Harness h;
    h.code(std::string(1100, ' ') + test::bmp8_file(16, 8, pixels) + "tail");
    EXPECT_EQ(h.messages(), "");
    EXPECT_TRUE(h.model().bmp_pending());
    EXPECT_EQ(active_count(h.calls(), 1, h.calls().size() - 1, 0, 0), int(h.calls().size()) - 2);
  }
  {
    // Top-down: announced, but its end lies before 1078.
    Harness h;
    h.code(test::bmp8_file(16, 8, pixels, {.top_down = true}));
    EXPECT_EQ(h.messages(), "BMP(8-bit) 16x-8 ");
    EXPECT_EQ(h.model().image_end(), 1078 - 128);
    EXPECT_EQ(active_count(h.calls(), 1, h.calls().size() - 1, 0, 0), int(h.calls().size()) - 2);
  }
  {
    // Negative width and height: the product is positive, so the image is
    // active with a negative width, which the model combination does not
    // take for an image; every neighbour read stays in the ring.
    Harness h;
    h.code(test::bmp8_file(16, 8, pixels, {.width_field = -16, .height_field = -8}));
    EXPECT_EQ(h.messages(), "BMP(8-bit) -16x-8 ");
    EXPECT_EQ(active_count(h.calls(), 1078, 1078 + 128, -16, kActiveInputs), 128);
  }
}

// The contexts of a row of width 5 at a byte boundary, from neighbours named
// by their place in the coded bytes.
TEST(GrayImageContextsTest, FromTheNeighboursOfTheNextPixel) {
  ByteFeed feed;
  std::vector<int> d;
  uint32_t r = 7;
  for (int k = 0; k < 40; ++k) {
    r = r * 1103515245u + 12345u;
    d.push_back(int(r >> 24));
  }
  for (int v : d) feed.push(uint8_t(v));
  const int n = int(d.size());
  auto back = [&](int k) { return d[size_t(n - k)]; };  // the k-th most recent byte
  const int W = back(1), WW = back(2), WWW = back(3), N = back(5), NN = back(10), NW = back(6), NWW = back(7);
  const int NE = back(4), NNE = back(9), NNEE = back(8), NNWW = back(12);
  const GrayImageContexts c = gray_image_contexts(feed.bits, 5);

  auto u = [](int v) { return uint32_t(v); };
  EXPECT_EQ(c.hashes[0], context_hash(1, u(W >> 2), u(N >> 2)));
  EXPECT_EQ(c.hashes[5], context_hash(6, u(NW >> 2), u(NWW >> 2)));
  EXPECT_EQ(c.hashes[6], context_hash(7, u(NW >> 2), u(NNWW >> 2)));
  EXPECT_EQ(c.hashes[7], context_hash(8, u(NE >> 2), u(NNEE >> 2)));
  EXPECT_EQ(c.hashes[8], context_hash(9, u((W + N) >> 1)));
  EXPECT_EQ(c.hashes[18], context_hash(19, u(W >> 2), u(NE >> 2), u(NNE >> 2)));
  EXPECT_EQ(c.hashes[19], context_hash(20, u((WWW + N) >> 1), u(W >> 2), u(WW >> 2)));
  EXPECT_EQ(c.hashes[25], context_hash(26, u((N + NN) >> 1), u((NE + NNWW) >> 1)));
  EXPECT_EQ(c.hashes[29], context_hash(30, u((((W - NE) >> 1) + N) >> 2)));
  EXPECT_EQ(c.hashes[30], context_hash(31, u((((NE - N) >> 1) + W) >> 2)));
  EXPECT_EQ(c.hashes[31], context_hash(32, u((NE + N - W) >> 2)));

  const int s4 = W + NE + N + NW;
  const int var_log = log_table[((W * W + NE * NE + N * N + NW * NW) - s4 * s4 / 4) >> 2];
  const uint32_t bases[] = {u((W + N) >> 1),      u((N + W - NW) >> 1), u((2 * W - WW) >> 1),
                            u((2 * N - NN) >> 1), u((N + W - NE) >> 1), u(((var_log * 2) & 0x180) | (s4 >> 3))};
  for (int k = 0; k < 6; ++k) EXPECT_EQ(c.bases[size_t(k)], bases[k]) << "map " << k + 1;
}

// Negative results enter as two's complement (shifted arithmetically);
// width 0 reads the ring at and after hist_pos, not coded in this pass.
TEST(GrayImageContextsTest, NegativeValuesAndWidthZero) {
  ByteFeed feed(4096);
  feed.bits.ring[11] = 250;  // B(w - 1) = H[hist_pos + 1] after ten bytes
  for (int k = 0; k < 10; ++k) feed.push(0);
  const GrayImageContexts c = gray_image_contexts(feed.bits, 0);
  // W = N = NW = 0, NE = 250: (((0 - 250) >> 1) + 0) >> 2 = -32.
  EXPECT_EQ(c.hashes[29], context_hash(30, uint32_t(-32)));
  EXPECT_EQ(c.hashes[11], context_hash(12, 125));
  EXPECT_EQ(c.bases[4], uint32_t(-125));
}

}  // namespace
}  // namespace kavrel
