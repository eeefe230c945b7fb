/*
 * Detects uncompressed BMP and TIFF images from headers in the byte history and predicts their
 * bytes from neighbours in the same row and the two rows above. At each byte boundary both
 * detectors run first, because they set the row length and end position that the activity test and
 * the contexts depend on. Until the position passes that end, the pixel maps and the hash map add
 * inputs on every bit; afterwards the row length is cleared and nothing is added.
 */
#include "model/image/image24_model.h"

#include "model/core/probability.h"
#include "model/image/pixel_maps.h"
#include "model/image/pixel_variance.h"

namespace kavrel {

namespace {

constexpr uint32_t kBmpPixelOffset = 54;
constexpr uint32_t kBmpInfoHeaderBytes = 40;
// last4 keeps the newest byte in its low end, so file bytes appear here in reading order.
constexpr uint32_t kTiffSignature = 0x49492A00;  // "II", 42 as a little-endian 16-bit value
constexpr uint32_t kTiffFirstIfd = 0x08000000;   // offset 8, little-endian
constexpr uint32_t kTiffEntryBytes = 12;

}  // namespace

Image24Contexts image24_contexts(const BitContext& bits, int32_t row_bytes) {
  // Neighbour offsets wrap modulo 2^32 like the positions they subtract from.
  const uint32_t r = uint32_t(row_bytes);
  auto B = [&bits](uint32_t k) { return int32_t(bits.recent_byte(k)); };
  const int32_t W = B(3), WW = B(6), N = B(r), NN = B(2 * r), NW = B(r + 3), NE = B(r - 3);
  const int32_t NWNW = B(2 * r + 6), NENE = B(2 * r - 6);
  const int32_t b1 = B(1), b2 = B(2);
  // Counted from the start of the run, not of the image, so the same c can stand for different
  // colour channels in different images.
  const uint32_t c = bits.hist_pos % 3;
  const PixelVariance var = pixel_variance(W, NE, N, NW);

  // Signed values enter the hash as their two's-complement patterns.
  auto h = [](uint32_t k, auto... rest) { return context_hash(k, uint32_t(rest)...); };
  Image24Contexts out;
  out.hashes = {
      h(1, W >> 4, N >> 4, c),
      h(2, W, b1 >> 3, c),
      h(3, W, b2 >> 3, c),
      h(4, N, b1 >> 3, c),
      h(5, N, b2 >> 3, c),
      h(6, (W + N) >> 3, b1 >> 5, b2 >> 5, c),
      h(7, var.s4 >> 2, var.var_log >> 5, c),
      h(8, b1, b2, c),
      h(9, W + b1 - B(4), c),
      h(10, N + b1 - B(r + 1), c),
  };
  // Extrapolations are not clamped to 0..255: N = 10, W = 20, NW = 50 gives -20, passed on as its
  // 32-bit pattern.
  out.bases = {
      uint32_t((W + N) >> 1),  uint32_t(N + W - NW),         uint32_t(W + NE - N),
      uint32_t(2 * W - WW),    uint32_t(2 * N - NN),         uint32_t(2 * NW - NWNW),
      uint32_t(2 * NE - NENE), uint32_t(b1 + NE - B(r - 2)), uint32_t(((var.var_log >> 6) << 7) | (var.s4 >> 3)),
  };
  return out;
}

// Collects the image fields from directory entries already in the history. A tag that is not met
// keeps the default of TiffImage; a repeated one keeps its last value.
TiffImage read_tiff_ifd(const BitContext& bits, uint32_t start) {
  TiffImage image;
  // start is just after the 4-byte signature, so a directory at file offset 8 has its entry count
  // at start + 4 and its first entry at start + 6.
  int32_t n = int32_t(bits.le16_at(start + 4));
  // Positions compare as signed 32-bit values.
  const int32_t limit = int32_t(bits.hist_pos - kTiffEntryBytes);
  for (uint32_t e = start + 6;; e += kTiffEntryBytes) {
    // Keeps e + 12 below hist_pos, so that an entry is read only once all its bytes are coded.
    if (int32_t(e) >= limit) break;
    if (--n <= 0) break;
    const uint32_t tag = bits.le16_at(e);
    const uint32_t type = bits.le16_at(e + 2);
    const uint32_t count = bits.le32_at(e + 4);
    const int32_t value = int32_t(bits.le32_at(e + 8));
    // Types 3 and 4 are TIFF's 16-bit and 32-bit integers; with a count of 1 the value sits in the
    // entry itself and not behind an offset.
    if ((type != 3 && type != 4) || count != 1) continue;
    switch (tag) {
      case 256:
        image.width = value;
        break;
      case 257:
        image.height = value;
        break;
      case 259:
        image.compression = value;
        break;
      case 277:
        image.samples = value;
        break;
      default:
        break;
    }
  }
  return image;
}

Image24Model::Image24Model(ModelContext& context)
    : ctx_(context),
      color_maps_(make_pixel_maps<kImage24ColorMaps>(context.memory, 8)),
      map_(context, 4 * context.mem_unit, kImage24Contexts) {}

Image24Model::~Image24Model() = default;

// The 54-byte header just completed: "BM", pixel data at 54, a 40-byte
// information header and no compression.
void Image24Model::detect_bmp(const BitContext& bits) {
  // A field at header offset f lies 54 - f bytes back, so 44 back is offset 10, the position of
  // the pixel data.
  if (bits.recent_byte(54) != 0x42 || bits.recent_byte(53) != 0x4D || bits.le32_back(44) != kBmpPixelOffset ||
      bits.le32_back(40) != kBmpInfoHeaderBytes || bits.le32_back(24) != 0) {
    return;
  }
  // Three bytes per pixel of the width rounded up to a multiple of 4 (not
  // the file's row stride), modulo 2^32.
  const uint32_t width = bits.le32_back(36);
  row_bytes_ = int32_t(((width + 3) & ~uint32_t(3)) * 3);
  const int32_t height = int32_t(bits.le32_back(32));
  // A header beyond the limits below therefore ends any earlier image, leaving the model active
  // only for the byte about to be coded.
  image_end_ = int32_t(bits.hist_pos);
  if (row_bytes_ <= kImage24MaxRowBytes && height <= kImage24MaxBmpHeight) {
    image_end_ = int32_t(bits.hist_pos + uint32_t(row_bytes_) * uint32_t(height));
    ctx_.messages.print("BMP %dx%d ", row_bytes_ / 3, height);
  }
}

void Image24Model::detect_tiff(const BitContext& bits) {
  const uint32_t pos = bits.hist_pos;
  if (bits.last4 == kTiffSignature) tiff_start_ = int32_t(pos);
  const uint32_t since = pos - uint32_t(tiff_start_);
  // Four bytes after the signature last4 holds the directory offset. Any value but 8 drops the
  // candidate, since read_tiff_ifd assumes the directory at that place.
  if (since == 4 && bits.last4 != kTiffFirstIfd) tiff_start_ = 0;
  // The equality test delays the read until a fixed number of bytes has followed the signature and
  // makes it happen once per candidate.
  if (tiff_start_ == 0 || since != kTiffIfdWindow) return;

  const uint32_t start = uint32_t(tiff_start_);
  const TiffImage t = read_tiff_ifd(bits, start);
  row_bytes_ = 0;
  const uint32_t pixels = uint32_t(t.width) * uint32_t(t.height);
  // The signed comparison also rejects products that wrap to a negative number, such as 65536 *
  // 32768.
  if (t.width > 0 && t.height > 0 && int32_t(pixels) > 50 && t.compression == 1 && (t.samples == 1 || t.samples == 3)) {
    image_end_ = int32_t(start + pixels * uint32_t(t.samples));
    row_bytes_ = int32_t(uint32_t(t.width) * uint32_t(t.samples));
  }
  // Announced also when only an earlier image reaches past this point.
  if (image_end_ > int32_t(pos)) {
    ctx_.messages.print("TIFF %dx%dx%d ", t.width, t.height, t.samples);
  } else {
    row_bytes_ = 0;
    tiff_start_ = 0;
  }
}

int Image24Model::contribute(Blender& blender) {
  const BitContext& bits = ctx_.bits();
  if (bits.bit_pos == 0) {
    detect_bmp(bits);
    detect_tiff(bits);
  }

  // The end is inclusive: with image_end_ at 1000, the byte coded at position 1000 still gets
  // inputs and the one at 1001 does not.
  if (int32_t(bits.hist_pos) > image_end_) {
    row_bytes_ = 0;
    return 0;
  }

  if (bits.bit_pos == 0) {
    // Computed after the activity test, so the neighbours use the row length of the active image;
    // the remaining seven bits reuse what is set here.
    const Image24Contexts c = image24_contexts(bits, row_bytes_);
    for (uint32_t hash : c.hashes) map_.set_context(hash);
    for (int k = 0; k < kImage24ColorMaps; ++k) color_maps_[size_t(k)].set_base(c.bases[size_t(k)]);
  }

  add_pixel_map_inputs(color_maps_, bits, blender);
  map_.contribute(blender);
  return row_bytes_;
}

}  // namespace kavrel
