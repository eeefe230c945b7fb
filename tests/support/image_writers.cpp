/*
 * Builds PGM, BMP and TIFF files in memory by appending to a string byte by byte, so the result
 * does not depend on the machine's byte order. The little-endian helpers serve the BMP code
 * directly and the TIFF code through lambdas that switch on the byte order asked for. Size
 * overrides in the options change only what the headers state; row padding and the TIFF strip
 * length still follow the real width and height.
 */
#include "support/image_writers.h"

#include <algorithm>

namespace kavrel::test {

namespace {

void put16le(std::string& s, uint32_t v) {
  s += char(v & 255);
  s += char((v >> 8) & 255);
}
void put32le(std::string& s, uint32_t v) {
  put16le(s, v & 0xFFFF);
  put16le(s, v >> 16);
}

// The 54-byte header of a BMP without compression.
std::string bmp_header(uint32_t pixel_offset, int bit_count, int32_t width, int32_t height, uint32_t data_bytes) {
  std::string s = "BM";
  // The file size counts headers, palette and padded rows: a 2 x 2 24-bit image gives 54 + 2 * 8 =
  // 70.
  put32le(s, pixel_offset + data_bytes);
  put32le(s, 0);
  put32le(s, pixel_offset);
  put32le(s, 40);
  put32le(s, uint32_t(width));
  put32le(s, uint32_t(height));
  put16le(s, 1);
  put16le(s, uint32_t(bit_count));
  put32le(s, 0);  // compression
  put32le(s, data_bytes);
  put32le(s, 2835);
  put32le(s, 2835);
  put32le(s, bit_count == 8 ? 256 : 0);
  put32le(s, 0);
  return s;
}

// Rows of row_bytes bytes from pixels, each padded to a multiple of 4.
std::string padded_rows(const std::vector<uint8_t>& pixels, int rows, int row_bytes) {
  std::string s;
  const int stride = (row_bytes + 3) & ~3;
  for (int y = 0; y < rows; ++y) {
    for (int x = 0; x < stride; ++x) {
      // In the padding columns i already points into the next row, so x has to be tested as well;
      // a pixel vector that is too short is filled up with zeros.
      const size_t i = size_t(y) * size_t(row_bytes) + size_t(x);
      s += char(x < row_bytes && i < pixels.size() ? pixels[i] : 0);
    }
  }
  return s;
}

std::string bmp_file(int bit_count, int width, int height, const std::vector<uint8_t>& pixels,
                     const BmpOptions& options) {
  const int channels = bit_count / 8;
  std::string data = padded_rows(pixels, height, width * channels);
  int32_t width_field = options.width_field != 0 ? options.width_field : width;
  int32_t height_field = options.height_field != 0 ? options.height_field : (options.top_down ? -height : height);
  // The palette takes 256 entries of 4 bytes, so 8-bit pixels start at 54 + 1024 = 1078.
  const uint32_t offset = bit_count == 8 ? 1078 : 54;
  std::string s = bmp_header(offset, bit_count, width_field, height_field, uint32_t(data.size()));
  if (bit_count == 8) {
    for (int i = 0; i < 256; ++i) {
      s += char(i);
      s += char(i);
      s += char(i);
      s += char(0);
    }
  }
  return s + data;
}

}  // namespace

std::vector<uint8_t> test_pixels(int width, int height, int channels, uint32_t seed) {
  std::vector<uint8_t> p;
  p.reserve(size_t(width) * size_t(height) * size_t(channels));
  uint32_t r = seed * 2654435761u + 1;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      for (int c = 0; c < channels; ++c) {
        r = r * 1103515245u + 12345u;
        // The low bits of such a generator repeat quickly, so higher ones are used. Noise is -3 to
        // 4: with seed 1 the first sample is 17 + 20 plus noise, 34 to 41.
        const int noise = int((r >> 16) & 7) - 3;
        const int v = (x * 5 + y * 3 + c * 40 + int(seed) * 17) % 200 + 20 + noise;
        p.push_back(uint8_t(std::clamp(v, 0, 255)));
      }
    }
  }
  return p;
}

std::string pgm_file(int width, int height, const std::vector<uint8_t>& pixels, const PgmOptions& options) {
  std::string s = "P5";
  // The text follows the # directly, and the separator written next is what ends the comment line,
  // so it must then start with a line feed.
  if (!options.comment.empty()) s += "\n#" + options.comment;
  s += options.separator + std::to_string(width) + options.separator + std::to_string(height) + options.separator +
       std::to_string(options.max_value) + "\n";
  s.append(pixels.begin(), pixels.end());
  return s;
}

std::string bmp8_file(int width, int height, const std::vector<uint8_t>& pixels, const BmpOptions& options) {
  return bmp_file(8, width, height, pixels, options);
}

std::string bmp24_file(int width, int height, const std::vector<uint8_t>& pixels, const BmpOptions& options) {
  return bmp_file(24, width, height, pixels, options);
}

std::string tiff_file(int width, int height, int samples, const std::vector<uint8_t>& pixels,
                      const TiffOptions& options) {
  const bool be = options.big_endian;
  auto put16 = [be](std::string& s, uint32_t v) {
    if (be) {
      s += char((v >> 8) & 255);
      s += char(v & 255);
    } else {
      put16le(s, v);
    }
  };
  auto put32 = [be, &put16](std::string& s, uint32_t v) {
    put16(s, be ? v >> 16 : v & 0xFFFF);
    put16(s, be ? v & 0xFFFF : v >> 16);
  };
  struct Entry {
    uint32_t tag, type, count, value;
  };
  const uint32_t data_bytes = uint32_t(width) * uint32_t(height) * uint32_t(samples);
  std::vector<Entry> entries = {
      {256, options.long_sizes ? 4u : 3u, 1, options.width_field != 0 ? options.width_field : uint32_t(width)},
      {257, options.long_sizes ? 4u : 3u, 1, options.height_field != 0 ? options.height_field : uint32_t(height)},
      {258, 3, 1, 8},
      {259, 3, 1, uint32_t(options.compression)},
      {262, 3, 1, samples == 3 ? 2u : 1u},
      {273, 4, 1, 0},  // strip offset, filled in below
      {277, 3, 1, uint32_t(samples)},
      {278, 3, 1, uint32_t(height)},
      {279, 4, 1, data_bytes},
      {284, 3, 1, 1},
  };
  if (options.samples_last) {
    // Index 6 is tag 277 in the list above, so reordering that list means changing this too. The
    // entry count stays 10, which keeps the data offset the same.
    entries.erase(entries.begin() + 6);
    entries.push_back({277, 3, 1, uint32_t(samples)});
  }
  // Byte order mark and IFD offset take 8 bytes, the entry count 2, each entry 12 and the next-IFD
  // offset 4: 10 entries give 134.
  const uint32_t data_offset = 8 + 2 + 12 * uint32_t(entries.size()) + 4;
  std::string s = be ? "MM" : "II";
  put16(s, 42);
  put32(s, 8);
  put16(s, uint32_t(entries.size()));
  for (Entry e : entries) {
    if (e.tag == 273) e.value = data_offset;
    put16(s, e.tag);
    put16(s, e.type);
    put32(s, e.count);
    // A SHORT value sits in the first two bytes of the value field.
    if (e.type == 3) {
      // In a big-endian file put32 would leave the value in the last two bytes. Only 16 bits are
      // kept: a width of 70000 becomes 4464 unless long_sizes is set.
      put16(s, e.value);
      put16(s, 0);
    } else {
      put32(s, e.value);
    }
  }
  put32(s, 0);  // no next IFD
  s.append(pixels.begin(), pixels.end());
  return s;
}

}  // namespace kavrel::test
