#include "model/image/gray_image_model.h"

#include "model/core/probability.h"
#include "model/image/pixel_maps.h"
#include "model/image/pixel_variance.h"

namespace kavrel {

namespace {

constexpr uint32_t kBmpInfoHeaderBytes = 40;

// Position p + size as a signed 32-bit value, the size a product of two
// signed header numbers, all modulo 2^32.
int32_t end_after(uint32_t p, int32_t a, int32_t b) { return int32_t(p + uint32_t(a) * uint32_t(b)); }

}  // namespace

GrayImageContexts gray_image_contexts(const BitContext& bits, int32_t width) {
  // Neighbour offsets wrap modulo 2^32 like the positions they subtract from.
  const uint32_t w = uint32_t(width);
  auto B = [&bits](uint32_t k) { return int32_t(bits.recent_byte(k)); };
  const int32_t W = B(1), WW = B(2), WWW = B(3);
  const int32_t N = B(w), NN = B(2 * w), NW = B(w + 1), NWW = B(w + 2), NE = B(w - 1);
  const int32_t NNE = B(2 * w - 1), NNEE = B(2 * w - 2), NNWW = B(2 * w + 2);
  const PixelVariance var = pixel_variance(W, NE, N, NW);

  // Signed values enter the hash as their two's-complement patterns.
  auto h = [](uint32_t k, int32_t a, auto... rest) { return context_hash(k, uint32_t(a), uint32_t(rest)...); };
  GrayImageContexts c;
  c.hashes = {
      h(1, W >> 2, N >> 2),
      h(2, W >> 2, WW >> 2),
      h(3, N >> 2, NN >> 2),
      h(4, W >> 2, NE >> 2),
      h(5, N >> 2, NW >> 2),
      h(6, NW >> 2, NWW >> 2),
      h(7, NW >> 2, NNWW >> 2),
      h(8, NE >> 2, NNEE >> 2),
      h(9, (W + N) >> 1),
      h(10, (W + WW) >> 1),
      h(11, (N + NN) >> 1),
      h(12, (W + NE) >> 1),
      h(13, (N + NW) >> 1),
      h(14, (NW + NWW) >> 1),
      h(15, (NW + NNWW) >> 1),
      h(16, (NE + NNEE) >> 1),
      h(17, N >> 2, W >> 2, NE >> 2),
      h(18, NE >> 2, N >> 2, NW >> 2),
      h(19, W >> 2, NE >> 2, NNE >> 2),
      h(20, (WWW + N) >> 1, W >> 2, WW >> 2),
      h(21, (W + WW) >> 1, (N + NN) >> 1, NE >> 2),
      h(22, (W + WW) >> 2, (N + NE) >> 2),
      h(23, (W + WW) >> 1, (N + NN) >> 1),
      h(24, (W + WW) >> 1, (NE + NNEE) >> 1),
      h(25, (W + WW) >> 1, (NW + NNWW) >> 1),
      h(26, (N + NN) >> 1, (NE + NNWW) >> 1),
      h(27, (N + NE) >> 1, (N + NW) >> 1),
      h(28, (W + NE) >> 1, (N + NN) >> 1),
      h(29, (W + NE) >> 2, (N + NW) >> 2),
      h(30, (((W - NE) >> 1) + N) >> 2),
      h(31, (((NE - N) >> 1) + W) >> 2),
      h(32, (NE + N - W) >> 2),
  };
  c.bases = {
      uint32_t((W + N) >> 1),      uint32_t((N + W - NW) >> 1), uint32_t((2 * W - WW) >> 1),
      uint32_t((2 * N - NN) >> 1), uint32_t((N + W - NE) >> 1), uint32_t(((var.var_log * 2) & 0x180) | (var.s4 >> 3)),
  };
  return c;
}

GrayImageModel::GrayImageModel(ModelContext& context)
    : ctx_(context),
      pixel_maps_(make_pixel_maps<kGrayPixelMaps>(context.memory, 5)),
      map_(context, 4 * context.mem_unit, kGrayContexts) {}

GrayImageModel::~GrayImageModel() = default;

bool GrayImageModel::detect_headers(const BitContext& bits) {
  const uint32_t pos = bits.hist_pos;

  // PGM start: "P5" and a whitespace byte.
  if (bits.recent_byte(3) == 0x50 && bits.recent_byte(2) == 0x35 && is_pgm_space(bits.recent_byte(1))) {
    pgm_.start(pos);
    width_ = 0;
    return false;
  }

  // PGM numbers; the image is declared when the third completes.
  if (pgm_.reading()) {
    pgm_.parse(bits);
    if (pgm_.count() == 3 && pgm_.value(2) == 255 && pgm_.value(0) > 0 && pgm_.value(1) > 0) {
      width_ = pgm_.value(0);
      image_height_ = pgm_.value(1);
      image_end_ = end_after(pos, width_, image_height_);
      ctx_.messages.print("PGM %dx%d ", width_, image_height_);
    }
  }

  // BMP header just completed: "BM", pixel data at 1078, a 40-byte
  // information header, no compression (the bit count is not examined).
  if (bits.recent_byte(54) == 0x42 && bits.recent_byte(53) == 0x4D &&
      bits.le32_back(44) == uint32_t(kGrayBmpPixelOffset) && bits.le32_back(40) == kBmpInfoHeaderBytes &&
      bits.le32_back(24) == 0) {
    bmp_width_ = int32_t(bits.le32_back(36));
    image_height_ = int32_t(bits.le32_back(32));
    bmp_pending_ = true;
  }

  // Its pixels are taken to start at run position 1078: a header completed
  // later stays pending without effect.
  if (bmp_pending_ && pos == uint32_t(kGrayBmpPixelOffset)) {
    bmp_pending_ = false;
    width_ = bmp_width_;
    image_end_ = end_after(uint32_t(kGrayBmpPixelOffset), bmp_width_, image_height_);
    ctx_.messages.print("BMP(8-bit) %dx%d ", width_, image_height_);
  }
  return true;
}

int GrayImageModel::contribute(Blender& blender) {
  const BitContext& bits = ctx_.bits();
  if (bits.bit_pos == 0 && !detect_headers(bits)) return 0;

  // Active for the bytes at positions up to image_end (signed positions).
  if (int32_t(bits.hist_pos) > image_end_) {
    width_ = 0;
    return 0;
  }

  if (bits.bit_pos == 0) {
    const GrayImageContexts c = gray_image_contexts(bits, width_);
    for (uint32_t hash : c.hashes) map_.set_context(hash);
    for (int k = 0; k < kGrayPixelMaps - 1; ++k) pixel_maps_[size_t(k)].set_base(c.bases[size_t(k)]);
  }

  add_pixel_map_inputs(pixel_maps_, bits, blender);
  map_.contribute(blender);
  return width_;
}

}  // namespace kavrel
