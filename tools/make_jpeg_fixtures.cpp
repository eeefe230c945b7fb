// Writes the small JPEG files of tests/fixtures/jpeg from synthetic
// pictures, encoded with libjpeg-turbo. Run through
// tools/make_jpeg_fixtures.sh; the output is committed, so the test suite
// never needs this program or the library's encoder.
//
// Usage: make_jpeg_fixtures OUTPUT_DIR

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>

namespace {

using Bytes = std::vector<uint8_t>;

struct Options {
  int width = 48;
  int height = 32;
  int components = 3;        // 1 grey, 3 colour (YCbCr)
  int h0 = 2, v0 = 2;        // sampling of the first component (others 1x1)
  int quality = 75;
  bool optimize = false;     // optimised Huffman tables
  int restart_mcus = 0;      // restart interval in MCUs
  int restart_rows = 0;      // restart interval in MCU rows
  bool progressive = false;
  bool arithmetic = false;
  bool jfif = true;          // write the JFIF APP0 segment
  Bytes app1;                // an APP1 segment body (Exif), written when not empty
  uint32_t seed = 1;
};

// A deterministic picture: smooth gradients and rings, a few hard edges and
// some noise, so that blocks carry DC changes and AC detail.
std::vector<uint8_t> picture(const Options& o) {
  std::vector<uint8_t> px(size_t(o.width) * o.height * o.components);
  uint32_t r = o.seed * 2654435761u + 1;
  auto noise = [&r] {
    r = r * 1103515245u + 12345u;
    return int((r >> 16) & 31) - 16;
  };
  for (int y = 0; y < o.height; ++y) {
    for (int x = 0; x < o.width; ++x) {
      const double dx = x - o.width * 0.4, dy = y - o.height * 0.6;
      const double ring = 60 * std::sin(std::sqrt(dx * dx + dy * dy) * 0.45 + o.seed);
      const bool box = (x / 11 + y / 7 + int(o.seed)) % 5 == 0;
      for (int c = 0; c < o.components; ++c) {
        int v = 128 + int(ring) + (x * (40 + 20 * c)) / o.width - (y * 30) / o.height + (box ? 50 - 30 * c : 0) +
                noise();
        px[(size_t(y) * o.width + x) * o.components + c] = uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
      }
    }
  }
  return px;
}

Bytes encode(const Options& o) {
  jpeg_compress_struct cinfo;
  jpeg_error_mgr jerr;
  cinfo.err = jpeg_std_error(&jerr);
  jpeg_create_compress(&cinfo);
  unsigned char* out = nullptr;
  unsigned long out_size = 0;
  jpeg_mem_dest(&cinfo, &out, &out_size);
  cinfo.image_width = JDIMENSION(o.width);
  cinfo.image_height = JDIMENSION(o.height);
  cinfo.input_components = o.components;
  cinfo.in_color_space = o.components == 1 ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, o.quality, TRUE);
  if (o.components == 3) {
    cinfo.comp_info[0].h_samp_factor = o.h0;
    cinfo.comp_info[0].v_samp_factor = o.v0;
    for (int c = 1; c < 3; ++c) cinfo.comp_info[c].h_samp_factor = cinfo.comp_info[c].v_samp_factor = 1;
  }
  cinfo.optimize_coding = o.optimize ? TRUE : FALSE;
  cinfo.restart_interval = JDIMENSION(o.restart_mcus);
  cinfo.restart_in_rows = o.restart_rows;
  cinfo.arith_code = o.arithmetic ? TRUE : FALSE;
  cinfo.write_JFIF_header = o.jfif ? TRUE : FALSE;
  if (o.progressive) jpeg_simple_progression(&cinfo);
  jpeg_start_compress(&cinfo, TRUE);
  if (!o.app1.empty()) jpeg_write_marker(&cinfo, JPEG_APP0 + 1, o.app1.data(), unsigned(o.app1.size()));
  std::vector<uint8_t> px = picture(o);
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = px.data() + size_t(cinfo.next_scanline) * o.width * o.components;
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  Bytes result(out, out + out_size);
  std::free(out);
  return result;
}

void put16(Bytes& b, uint32_t v) {  // little-endian, as in an "II" TIFF
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
void put32(Bytes& b, uint32_t v) {
  put16(b, v & 0xFFFF);
  put16(b, v >> 16);
}

// An Exif APP1 body: "Exif\0\0", a little-endian TIFF header, an empty IFD0
// and an IFD1 that points at an embedded JPEG thumbnail.
Bytes exif_with_thumbnail(const Bytes& thumbnail) {
  Bytes b = {'E', 'x', 'i', 'f', 0, 0};
  Bytes t = {'I', 'I', 42, 0};
  put32(t, 8);    // IFD0 at 8
  put16(t, 0);    // IFD0: no entries
  put32(t, 14);   // IFD1 at 14
  put16(t, 2);    // IFD1: two entries
  const uint32_t data = 14 + 2 + 2 * 12 + 4;
  put16(t, 0x0201);  // JPEGInterchangeFormat
  put16(t, 4);
  put32(t, 1);
  put32(t, data);
  put16(t, 0x0202);  // JPEGInterchangeFormatLength
  put16(t, 4);
  put32(t, 1);
  put32(t, uint32_t(thumbnail.size()));
  put32(t, 0);  // no further IFD
  t.insert(t.end(), thumbnail.begin(), thumbnail.end());
  b.insert(b.end(), t.begin(), t.end());
  return b;
}

// The first index of the SOF marker code (0xC0..0xC2) at its FF.
size_t find_sof(const Bytes& b) {
  for (size_t i = 2; i + 1 < b.size(); ++i) {
    if (b[i] == 0xFF && (b[i + 1] == 0xC0 || b[i + 1] == 0xC1)) return i;
  }
  return 0;
}

// Whether the entropy-coded data after the first SOS holds a stuffed FF 00.
bool has_stuffed_pair(const Bytes& b) {
  size_t i = 2;
  while (i + 3 < b.size() && !(b[i] == 0xFF && b[i + 1] == 0xDA)) ++i;
  i += 2 + (size_t(b[i + 2]) << 8 | b[i + 3]);
  for (; i + 1 < b.size(); ++i) {
    if (b[i] == 0xFF && b[i + 1] == 0x00) return true;
  }
  return false;
}

bool write(const std::string& path, const Bytes& b) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(b.data(), 1, b.size(), f) == b.size();
  return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT_DIR\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  bool ok = true;
  auto emit = [&](const char* name, const Bytes& b) {
    ok = write(dir + "/" + name, b) && ok;
    std::printf("%-22s %6zu bytes\n", name, b.size());
  };

  Options o;
  o.width = 61, o.height = 37;  // odd sizes: partial MCUs on both edges
  emit("c420_odd.jpg", encode(o));

  Options c422 = o;
  c422.width = 50, c422.height = 33, c422.h0 = 2, c422.v0 = 1, c422.seed = 2;
  emit("c422_odd.jpg", encode(c422));

  Options c444 = o;
  c444.width = 40, c444.height = 24, c444.h0 = 1, c444.v0 = 1, c444.seed = 3;
  emit("c444.jpg", encode(c444));

  Options grey = o;
  grey.components = 1, grey.width = 45, grey.height = 29, grey.seed = 4;
  emit("grey_odd.jpg", encode(grey));

  Options optimized = o;
  optimized.width = 64, optimized.height = 48, optimized.optimize = true, optimized.seed = 5;
  emit("c420_optimized.jpg", encode(optimized));

  Options rst1 = o;
  rst1.width = 48, rst1.height = 32, rst1.restart_mcus = 1, rst1.seed = 6;
  emit("c420_restart_mcu.jpg", encode(rst1));

  Options rst_row = c422;
  rst_row.width = 56, rst_row.height = 24, rst_row.restart_rows = 1, rst_row.seed = 7;
  emit("c422_restart_row.jpg", encode(rst_row));

  Options thumb = grey;
  thumb.width = 16, thumb.height = 16, thumb.seed = 8;
  Options exif = o;
  exif.width = 40, exif.height = 32, exif.jfif = false, exif.seed = 9;
  exif.app1 = exif_with_thumbnail(encode(thumb));
  emit("exif_thumbnail.jpg", encode(exif));

  Options first = grey;
  first.width = 24, first.height = 16, first.seed = 10;
  Options second = o;
  second.width = 32, second.height = 16, second.seed = 11;
  Bytes two = encode(first);
  Bytes b2 = encode(second);
  two.insert(two.end(), b2.begin(), b2.end());
  emit("two_images.jpg", two);

  Options progressive = o;
  progressive.width = 40, progressive.height = 32, progressive.progressive = true, progressive.seed = 12;
  emit("progressive.jpg", encode(progressive));

  Options arithmetic = progressive;
  arithmetic.progressive = false, arithmetic.arithmetic = true, arithmetic.seed = 13;
  emit("arithmetic.jpg", encode(arithmetic));

  // The encoder here writes 8-bit samples only: a 12-bit frame header
  // (extended sequential SOF1, precision 12) over 8-bit coded data stands
  // for a 12-bit file, which the reader must pass by as unsupported.
  Options twelve = o;
  twelve.width = 32, twelve.height = 24, twelve.seed = 14;
  Bytes b12 = encode(twelve);
  const size_t sof = find_sof(b12);
  b12[sof + 1] = 0xC1;
  b12[sof + 4] = 12;
  emit("twelve_bit.jpg", b12);

  // The golden archives' JPEG: colour (two DC and two AC tables), a restart
  // marker every two MCUs and at least one stuffed FF 00 in the scan.
  Options golden = o;
  golden.width = 40, golden.height = 32, golden.restart_mcus = 2, golden.quality = 90;
  Bytes g;
  for (golden.seed = 20; golden.seed < 200; ++golden.seed) {
    g = encode(golden);
    if (has_stuffed_pair(g)) break;
  }
  emit("golden.jpg", g);
  return ok ? 0 : 1;
}
