#ifndef KAVREL_MODEL_IMAGE_IMAGE24_MODEL_H_
#define KAVREL_MODEL_IMAGE_IMAGE24_MODEL_H_

#include <array>
#include <cstdint>

#include "model/core/bit_context.h"
#include "model/core/blender.h"
#include "model/core/history_hash_map.h"
#include "model/core/model_context.h"
#include "model/core/prob_maps.h"

namespace kavrel {

inline constexpr int kImage24Contexts = 10;
inline constexpr int kImage24ColorMaps = 9;
// Largest row length and height a BMP header may declare.
inline constexpr int32_t kImage24MaxRowBytes = 196607;
inline constexpr int32_t kImage24MaxBmpHeight = 65535;
// Bytes after a TIFF signature at which its first IFD is read.
inline constexpr uint32_t kTiffIfdWindow = 200;

// What the 24-bit image model sets at a byte boundary while active, from the
// same colour byte of the neighbouring pixels (three bytes apart) in a row
// of row_bytes bytes: the 10 context hashes of its HistoryHashMap, in
// order, and the predictions given to set_base of colour maps 0 to 8. Any
// row_bytes (0 or negative included) reads inside the ring.
struct Image24Contexts {
  std::array<uint32_t, kImage24Contexts> hashes;
  std::array<uint32_t, kImage24ColorMaps> bases;
};
Image24Contexts image24_contexts(const BitContext& bits, int32_t row_bytes);

// The image a TIFF's first IFD describes, read from the history kTiffIfdWindow
// bytes after the little-endian signature that ended at position start:
// entry count at start + 4, entries of 12 bytes from start + 6, of which at
// most count - 1 and only those ending inside the window are examined
// (16 at most). width, height, compression and samples per pixel come from
// entries of type 3 or 4 with count 1; absent ones are 0.
struct TiffImage {
  int32_t width = 0;
  int32_t height = 0;
  int32_t compression = 0;
  int32_t samples = 0;
};
TiffImage read_tiff_ifd(const BitContext& bits, uint32_t start);

// Recognises uncompressed images of three bytes per pixel in the coded
// bytes by their headers, found in the history as they are coded: Windows
// BMP without a palette (pixel data at 54, a 40-byte information header, no
// compression; any bit count) and little-endian TIFF whose first IFD, at
// offset 8, describes an uncompressed image of 1 or 3 samples per pixel
// (a one-sample image is then modelled with neighbours three bytes apart).
// An image stays active up to and including the byte at its end position,
// a signed 32-bit value whose products wrap modulo 2^32; a later header
// replaces it at once. The channel is hist_pos mod 3, counted from the start
// of the run.
//
// While active it predicts each byte from nine DirectProbMaps addressed by
// pixel predictions and 10 hashed contexts in a HistoryHashMap of
// 4 * mem_unit bytes. It is also active during the first byte of a run, and
// for one byte after a BMP header whose sizes are rejected, with a row of 0
// (or of whatever the header said).
//
// Announces each image on the run's console: "BMP %dx%d " (row_bytes / 3 and
// height) and "TIFF %dx%dx%d ".
class Image24Model {
 public:
  explicit Image24Model(ModelContext& context);
  ~Image24Model();

  Image24Model(const Image24Model&) = delete;
  Image24Model& operator=(const Image24Model&) = delete;

  // Once per coded bit, after the bit context has advanced. While active it
  // adds 9 inputs plus the HistoryHashMap's (6 per context set) and returns
  // row_bytes; otherwise it adds nothing and returns 0.
  int contribute(Blender& blender);

  // State, for tests.
  int32_t row_bytes() const { return row_bytes_; }
  int32_t image_end() const { return image_end_; }
  int32_t tiff_start() const { return tiff_start_; }

 private:
  void detect_bmp(const BitContext& bits);
  void detect_tiff(const BitContext& bits);

  ModelContext& ctx_;
  std::array<DirectProbMap, kImage24ColorMaps> color_maps_;  // map 8 has 131072 entries
  HistoryHashMap map_;
  int32_t row_bytes_ = 0;
  int32_t image_end_ = 0;
  int32_t tiff_start_ = 0;
};

}  // namespace kavrel

#endif  // KAVREL_MODEL_IMAGE_IMAGE24_MODEL_H_
