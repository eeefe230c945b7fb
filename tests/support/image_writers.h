#ifndef KAVREL_TESTS_SUPPORT_IMAGE_WRITERS_H_
#define KAVREL_TESTS_SUPPORT_IMAGE_WRITERS_H_

// Writers of small uncompressed image files for tests: binary PGM, 8-bit
// (palette) and 24-bit BMP, and TIFF in either byte order. Each returns the
// whole file as bytes. Pixels are given in the file's own order (rows top to
// bottom as stored; BMP rows bottom-up unless top_down), samples
// interleaved; the writers add only headers and row padding.

#include <cstdint>
#include <string>
#include <vector>

namespace kavrel::test {

// width * height * channels bytes of a smooth picture with a little noise,
// the same for the same arguments (seed varies it).
std::vector<uint8_t> test_pixels(int width, int height, int channels, uint32_t seed = 1);

struct PgmOptions {
  int max_value = 255;
  std::string comment;           // written as "# comment\n" after the magic when not empty
  std::string separator = "\n";  // between the magic and each of the three numbers
};
// "P5", width, height and maximum value (each after the separator, the last
// followed by one line feed), then the pixels.
std::string pgm_file(int width, int height, const std::vector<uint8_t>& pixels, const PgmOptions& options = {});

// Header fields of a BMP; the size fields may be any 32-bit values (crafted
// headers), the pixels are written as given with rows padded to 4 bytes
// according to width and |height| when those are sane, else as given.
struct BmpOptions {
  bool top_down = false;     // negative height field
  int32_t width_field = 0;   // when non-zero, replaces the width field
  int32_t height_field = 0;  // when non-zero, replaces the height field
};
// 8-bit BMP: 14 + 40 header bytes, a 256-entry gray palette, pixel data at 1078.
std::string bmp8_file(int width, int height, const std::vector<uint8_t>& pixels, const BmpOptions& options = {});
// 24-bit BMP: 14 + 40 header bytes, pixel data at 54, rows of 3 * width bytes
// padded to a multiple of 4.
std::string bmp24_file(int width, int height, const std::vector<uint8_t>& pixels, const BmpOptions& options = {});

struct TiffOptions {
  bool big_endian = false;    // "MM" instead of "II"
  bool samples_last = false;  // SamplesPerPixel (277) as the IFD's last entry
  int compression = 1;
  bool long_sizes = false;  // width and height as 32-bit (type 4) values
  // When non-zero, replace the width and height fields (crafted headers;
  // the pixels are written as given).
  uint32_t width_field = 0;
  uint32_t height_field = 0;
};
// TIFF with its first IFD at offset 8 (entries in tag order: width, height,
// bits per sample, compression, photometric, strip offset, samples per
// pixel, rows per strip, strip byte count, planar configuration), one strip
// of pixel data right after the IFD.
std::string tiff_file(int width, int height, int samples, const std::vector<uint8_t>& pixels,
                      const TiffOptions& options = {});

}  // namespace kavrel::test

#endif  // KAVREL_TESTS_SUPPORT_IMAGE_WRITERS_H_
