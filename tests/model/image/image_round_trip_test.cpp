// Archives of images: every kind the image models recognise, images cut
// short and followed by other files, a tar of several images, and crafted
// headers with huge, zero and negative sizes, all extract to their input.

#include <cstdint>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "support/image_writers.h"
#include "support/test_support.h"
#include "support/tree_round_trip.h"

namespace kavrel {
namespace {

using test::TempDir;

using Files = test::TreeFiles;

// Compresses dir/in holding the files (listed in name order) at the level,
// extracts into dir/out and compares; returns what the compress run printed.
std::string round_trip(const Files& files, int level) {
  TempDir dir;
  return test::strip_progress(test::round_trip_tree(dir, files, level).compress.out);
}

// A tar (ustar) holding the files.
std::string tar_of(const Files& files) {
  std::string tar;
  for (const auto& [name, content] : files) {
    std::string h(512, '\0');
    h.replace(0, name.size(), name);
    auto octal = [&h](size_t at, size_t width, uint64_t v) {
      std::string digits(width - 1, '0');
      for (size_t k = width - 1; k-- > 0; v >>= 3) digits[k] = char('0' + (v & 7));
      h.replace(at, width - 1, digits);
    };
    octal(100, 8, 0644);
    octal(108, 8, 0);
    octal(116, 8, 0);
    octal(124, 12, content.size());
    octal(136, 12, 0);
    h[156] = '0';
    h.replace(257, 6, std::string("ustar\0", 6));
    h.replace(263, 2, "00");
    h.replace(148, 8, "        ");
    uint32_t sum = 0;
    for (char ch : h) sum += uint8_t(ch);
    octal(148, 7, sum);
    tar += h + content + std::string((512 - content.size() % 512) % 512, '\0');
  }
  return tar + std::string(1024, '\0');
}

// One file of each kind; the 8-bit BMP comes first, since its header must
// end within the first 1078 bytes of the run.
Files every_kind() {
  using namespace test;
  return {
      {"1-gray8.bmp", bmp8_file(33, 20, test_pixels(33, 20, 1, 1))},
      {"2-gray.pgm", pgm_file(40, 25, test_pixels(40, 25, 1, 2), {.comment = " made by a test"})},
      {"3-rgb.bmp", bmp24_file(21, 15, test_pixels(21, 15, 3, 3))},
      {"4-top-down.bmp", bmp24_file(10, 9, test_pixels(10, 9, 3, 4), {.top_down = true})},
      {"5-rgb.tif", tiff_file(30, 20, 3, test_pixels(30, 20, 3, 5))},
      {"6-gray.tif", tiff_file(40, 30, 1, test_pixels(40, 30, 1, 6))},
  };
}

class ImageRoundTripTest : public testing::TestWithParam<int> {};

TEST_P(ImageRoundTripTest, EveryKind) {
  const std::string out = round_trip(every_kind(), GetParam());
  for (const char* message :
       {"BMP(8-bit) 33x20 ", "PGM 40x25 ", "BMP 24x15 ", "BMP 12x-9 ", "TIFF 30x20x3 ", "TIFF 40x30x1 "}) {
    EXPECT_NE(out.find(message), std::string::npos) << message << " in " << out;
  }
}

TEST_P(ImageRoundTripTest, ImagesCutShortAndFollowedByOtherFiles) {
  using namespace test;
  const std::string text = "After the image comes ordinary text, coded on the general path again.\n";
  std::string pgm = pgm_file(64, 64, test_pixels(64, 64, 1));
  std::string bmp = bmp24_file(32, 32, test_pixels(32, 32, 3));
  std::string tif = tiff_file(40, 40, 3, test_pixels(40, 40, 3));
  round_trip({{"1.pgm", pgm.substr(0, 1000)},
              {"2.txt", text},
              {"3.bmp", bmp.substr(0, 700)},
              {"4.txt", text + text},
              {"5.tif", tif.substr(0, 600)},
              {"6.pgm", pgm.substr(0, 9)},  // inside the header
              {"7.txt", text}},
             GetParam());
}

TEST_P(ImageRoundTripTest, TarOfSeveralImages) {
  using namespace test;
  const std::string tar = tar_of({{"a.pgm", pgm_file(30, 20, test_pixels(30, 20, 1, 7))},
                                  {"b.bmp", bmp24_file(17, 11, test_pixels(17, 11, 3, 8))},
                                  {"c.tif", tiff_file(25, 16, 3, test_pixels(25, 16, 3, 9))},
                                  {"d.bmp", bmp8_file(16, 16, test_pixels(16, 16, 1, 10))},
                                  {"e.tif", tiff_file(30, 12, 1, test_pixels(30, 12, 1, 11))}});
  const std::string out = round_trip({{"images.tar", tar}}, GetParam());
  for (const char* message : {"PGM 30x20 ", "BMP 20x11 ", "TIFF 25x16x3 ", "TIFF 30x12x1 "}) {
    EXPECT_NE(out.find(message), std::string::npos) << message << " in " << out;
  }
}

INSTANTIATE_TEST_SUITE_P(Levels, ImageRoundTripTest, testing::Values(1, 5, 8),
                         [](const testing::TestParamInfo<int>& info) { return "Level" + std::to_string(info.param); });

// Headers declaring sizes that wrap, are zero or negative: positions and
// products wrap modulo 2^32 without undefined behaviour, and neighbours are
// read inside the history whatever the row length.
TEST(ImageRoundTripTest, CraftedSizes) {
  using namespace test;
  const std::vector<uint8_t> few = test_pixels(8, 8, 3);
  Files files = {
      {"00.bmp", bmp8_file(8, 8, few, {.width_field = -7, .height_field = -9})},
      {"01.pgm", "P5 2147483647 2147483647 255\n" + std::string(300, 'a')},
      {"02.pgm", "P5 65536 65536 255\n" + std::string(300, 'b')},
      {"03.pgm", "P5 0 0 255\n" + std::string(100, 'c')},
      {"04.pgm", "P5 -1 -1 255\n" + std::string(100, 'd')},
      {"05.pgm", "P5 99999999999 7 255\n" + std::string(100, 'e')},
      {"06.pgm", "P5 1 1 255\n" + std::string(100, 'f')},
      {"07.pgm", "P5 " + std::string(5000, '9') + " 3 255\n" + std::string(50, 'g')},
      {"08.bmp", bmp24_file(8, 8, few, {.width_field = 0x7FFFFFFF})},
      {"09.bmp", bmp24_file(8, 8, few, {.width_field = -1, .height_field = -0x7FFFFFFF})},
      {"10.bmp", bmp24_file(8, 8, few, {.width_field = -65536, .height_field = -65536})},
      {"11.bmp", bmp24_file(8, 8, few, {.width_field = 1, .height_field = INT32_MIN})},
      {"12.bmp", bmp24_file(8, 8, few, {.width_field = 65532, .height_field = 65535})},
      {"13.tif", tiff_file(8, 8, 3, few, {.long_sizes = true, .width_field = 0xFFFFFFFF, .height_field = 0xFFFFFFFF})},
      {"14.tif", tiff_file(8, 8, 3, few, {.long_sizes = true, .width_field = 0x7FFFFFFF, .height_field = 3})},
      {"15.tif", tiff_file(8, 8, 3, few, {.long_sizes = true, .width_field = 65536, .height_field = 65536})},
      {"16.tif", tiff_file(8, 8, 1, few, {.long_sizes = true, .width_field = 0x40000000, .height_field = 2})},
      {"17.txt", "and some text after them all"},
  };
  round_trip(files, 1);
}

}  // namespace
}  // namespace kavrel
