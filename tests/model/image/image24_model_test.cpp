#include "model/image/image24_model.h"

#include <cstdint>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "model/core/probability.h"
#include "model/general/byte_feed.h"
#include "model/image/image_model_drive.h"
#include "support/image_writers.h"

namespace kavrel {
namespace {

using Harness = ImageModelHarness<Image24Model>;

// Inputs per call while active with contexts set: 9 colour maps, 6 per context.
constexpr int kActiveInputs = 9 + 6 * kImage24Contexts;

TEST(Image24ModelTest, BmpOfWidthFiveIsTakenAsWidthEight) {
  Harness h;
  const std::string bmp = test::bmp24_file(5, 2, test::test_pixels(5, 2, 3));
  ASSERT_EQ(bmp.size(), 54u + 2 * 16);
  h.code(bmp + std::string(30, 'x'));
  EXPECT_EQ(h.messages(), "BMP 8x2 ");
  EXPECT_EQ(h.model().image_end(), 54 + 48);
  const auto& calls = h.calls();
  EXPECT_TRUE(calls[0].active_with(0, 9));  // the first byte of the run
  EXPECT_EQ(active_count(calls, 1, 54, 0, 0), 53);
  EXPECT_EQ(active_count(calls, 54, 103, 24, kActiveInputs), 49);
  EXPECT_TRUE(calls[103].inactive());
  EXPECT_EQ(h.model().row_bytes(), 0);
}

// A BMP header after text; the table says what is announced and from the
// end of the header for how many bytes the model is active with which row.
TEST(Image24ModelTest, BmpHeaders) {
  struct Case {
    const char* what;
    test::BmpOptions options;
    std::string message;
    int row_bytes, active;
  };
  const Case cases[] = {
      {"bottom-up", {}, "BMP 4x3 ", 12, 37},
      {"top-down: announced, its end before the header's", {.top_down = true}, "BMP 4x-3 ", 0, 0},
      {"too high: active for one byte", {.height_field = 65536}, "", 12, 1},
      {"too wide: active for one byte", {.width_field = 65536}, "", 196608, 1},
      {"negative width: a negative row, a negative end", {.width_field = -4}, "BMP -4x3 ", -12, 0},
      {"width 2^31 - 1: the row wraps to -2^31, the end below the header",
       {.width_field = 0x7FFFFFFF},
       "BMP -715827882x3 ",
       0,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Harness h;
    const std::string prefix = "some text before it ";
    h.code(prefix + test::bmp24_file(4, 3, test::test_pixels(4, 3, 3), c.options) + std::string(60, 'x'));
    EXPECT_EQ(h.messages(), c.message);
    const size_t start = prefix.size() + 54;
    EXPECT_EQ(active_count(h.calls(), start, start + 60, c.row_bytes, kActiveInputs), c.active);
    EXPECT_EQ(active_count(h.calls(), start, start + 60, 0, 0), 60 - c.active);
  }
}

TEST(Image24ModelTest, BmpSizesThatWrap) {
  {
    // width 65535: row_bytes 196608 is rejected; 65532 gives 196596, accepted,
    // and a height of 65535 makes an end past 2^31: negative, never active.
    Harness h;
    h.code(test::bmp24_file(4, 3, test::test_pixels(4, 3, 3), {.width_field = 65532, .height_field = 65535}) + "xyz");
    EXPECT_EQ(h.messages(), "BMP 65532x65535 ");
    EXPECT_EQ(h.model().image_end(), int32_t(uint32_t(54) + 196596u * 65535u));
    EXPECT_LT(h.model().image_end(), 0);
    EXPECT_TRUE(h.calls()[55].inactive());
  }
  {
    // A negative width with a negative height: a positive size, active with
    // a negative row (the model combination stays on its other paths).
    Harness h;
    h.code(test::bmp24_file(4, 3, test::test_pixels(4, 3, 3), {.width_field = -4, .height_field = -3}) +
           std::string(40, 'x'));
    EXPECT_EQ(h.messages(), "BMP -4x-3 ");
    EXPECT_EQ(active_count(h.calls(), 54, 54 + 37, -12, kActiveInputs), 37);
  }
}

TEST(Image24ModelTest, TiffImages) {
  struct Case {
    const char* what;
    int width, height, samples;
    test::TiffOptions options;
    std::string message;
    int row_bytes;
  };
  const Case cases[] = {
      {"three samples", 12, 8, 3, {}, "TIFF 12x8x3 ", 36},
      {"one sample", 20, 12, 1, {}, "TIFF 20x12x1 ", 20},
      {"samples as the last entry, never examined", 12, 8, 3, {.samples_last = true}, "", 0},
      {"big-endian", 12, 8, 3, {.big_endian = true}, "", 0},
      {"compressed", 12, 8, 3, {.compression = 5}, "", 0},
      {"four samples", 12, 8, 4, {}, "", 0},
      {"ending inside the IFD window", 10, 5, 3, {}, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Harness h;
    h.code(test::tiff_file(c.width, c.height, c.samples, test::test_pixels(c.width, c.height, c.samples), c.options) +
           "tail");
    EXPECT_EQ(h.messages(), c.message);
    // The IFD is read 200 bytes after the signature, which ends at 4.
    const size_t start = 204;
    const int size = c.width * c.height * c.samples;
    if (c.row_bytes > 0) {
      EXPECT_EQ(h.model().image_end(), 4 + size);
      EXPECT_EQ(active_count(h.calls(), start, size_t(4 + size + 1), c.row_bytes, kActiveInputs), size - 200 + 1);
      EXPECT_TRUE(h.calls()[size_t(4 + size + 1)].inactive());
    } else {
      EXPECT_EQ(active_count(h.calls(), 1, h.calls().size() - 1, 0, 0), int(h.calls().size()) - 2);
      EXPECT_EQ(h.model().tiff_start(), 0);
    }
  }
}

// An IFD whose entry count is 0 or 1 examines no entry; the window limits
// the entries examined to 16.
TEST(Image24ModelTest, TiffEntriesExamined) {
  ByteFeed feed(4096);
  std::string file = "II*";
  file += '\0';
  file += std::string("\x08\0\0\0", 4);
  auto entry = [](uint32_t tag, uint32_t value) {
    std::string e;
    for (uint32_t v : {tag, 3u}) e += {char(v & 255), char(v >> 8)};
    e += std::string("\x01\0\0\0", 4);
    for (int k = 0; k < 4; ++k) e += char((value >> (8 * k)) & 255);
    return e;
  };
  std::string ifd = std::string("\x20\0", 2);  // 32 entries
  for (int k = 0; k < 15; ++k) ifd += entry(300 + uint32_t(k), 0);
  ifd += entry(256, 99);  // the 16th: examined
  ifd += entry(257, 77);  // the 17th: past the window
  file += ifd + std::string(300, '\0');
  feed.push(file.substr(0, 204), [] {});
  const TiffImage t = read_tiff_ifd(feed.bits, 4);
  EXPECT_EQ(t.width, 99);
  EXPECT_EQ(t.height, 0);

  file[8] = 1;  // one entry: never examined
  file[9] = 0;
  ByteFeed one(4096);
  one.push(file.substr(0, 204), [] {});
  EXPECT_EQ(read_tiff_ifd(one.bits, 4).width, 0);
}

// The contexts of a row of 15 bytes (five pixels) at a byte boundary, from
// neighbours named by their place in the coded bytes.
TEST(Image24ContextsTest, FromTheSameChannelOfNeighbouringPixels) {
  ByteFeed feed;
  std::vector<int> d;
  uint32_t r = 11;
  for (int k = 0; k < 50; ++k) {
    r = r * 1103515245u + 12345u;
    d.push_back(int(r >> 24));
  }
  for (int v : d) feed.push(uint8_t(v));
  const int n = int(d.size());
  auto back = [&](int k) { return d[size_t(n - k)]; };
  const int W = back(3), WW = back(6), N = back(15), NN = back(30), NW = back(18), NE = back(12);
  const int NWNW = back(36), NENE = back(24), b1 = back(1), b2 = back(2), b4 = back(4);
  const uint32_t c = 50 % 3;
  const Image24Contexts got = image24_contexts(feed.bits, 15);

  auto u = [](int v) { return uint32_t(v); };
  const int s4 = W + NE + N + NW;
  const int var_log = log_table[(W * W + NE * NE + N * N + NW * NW - s4 * s4 / 4) >> 2];
  const uint32_t hashes[] = {
      context_hash(1, u(W >> 4), u(N >> 4), c),
      context_hash(2, u(W), u(b1 >> 3), c),
      context_hash(3, u(W), u(b2 >> 3), c),
      context_hash(4, u(N), u(b1 >> 3), c),
      context_hash(5, u(N), u(b2 >> 3), c),
      context_hash(6, u((W + N) >> 3), u(b1 >> 5), u(b2 >> 5), c),
      context_hash(7, u(s4 >> 2), u(var_log >> 5), c),
      context_hash(8, u(b1), u(b2), c),
      context_hash(9, u(W + b1 - b4), c),
      context_hash(10, u(N + b1 - back(16)), c),
  };
  for (int k = 0; k < kImage24Contexts; ++k) EXPECT_EQ(got.hashes[size_t(k)], hashes[k]) << "context " << k + 1;
  const uint32_t bases[] = {u((W + N) >> 1),  u(N + W - NW),         u(W + NE - N),
                            u(2 * W - WW),    u(2 * N - NN),         u(2 * NW - NWNW),
                            u(2 * NE - NENE), u(b1 + NE - back(13)), u(((var_log >> 6) << 7) | (s4 >> 3))};
  for (int k = 0; k < kImage24ColorMaps; ++k) EXPECT_EQ(got.bases[size_t(k)], bases[k]) << "map " << k;
}

// The channel counts from the start of the run, not from the image.
TEST(Image24ContextsTest, ChannelIsThePositionModuloThree) {
  ByteFeed feed;
  for (int k = 0; k < 31; ++k) feed.push(uint8_t(k));
  const uint32_t c = 31 % 3;
  EXPECT_EQ(image24_contexts(feed.bits, 9).hashes[7], context_hash(8, 30, 29, c));
}

}  // namespace
}  // namespace kavrel
