#ifndef KAVREL_MODEL_IMAGE_GRAY_IMAGE_MODEL_H_
#define KAVREL_MODEL_IMAGE_GRAY_IMAGE_MODEL_H_

#include <array>
#include <cstdint>

#include "model/core/bit_context.h"
#include "model/core/blender.h"
#include "model/core/history_hash_map.h"
#include "model/core/model_context.h"
#include "model/core/prob_maps.h"
#include "model/image/pgm_header_parser.h"

namespace kavrel {

inline constexpr int kGrayContexts = 32;
inline constexpr int kGrayPixelMaps = 7;
// The pixel data of an 8-bit BMP (header and 256-entry palette before it).
inline constexpr int32_t kGrayBmpPixelOffset = 1078;

// What the 8-bit image model sets at a byte boundary while active, from the
// neighbours of a row of width bytes: the 32 context hashes of its
// HistoryHashMap, in order, and the predictions given to set_base of pixel
// maps 1 to 6 (map 7 keeps row 0). A width of 0 or below reads the bytes at
// and after hist_pos as the row above; every read stays in the ring.
struct GrayImageContexts {
  std::array<uint32_t, kGrayContexts> hashes;
  std::array<uint32_t, kGrayPixelMaps - 1> bases;
};
GrayImageContexts gray_image_contexts(const BitContext& bits, int32_t width);

// Recognises uncompressed 8-bit grayscale images in the coded bytes by their
// headers, found in the history as they are coded: binary PGM ("P5", width,
// height, maximum 255) and BMP with its pixel data at 1078 (whose header must
// be complete within the first 1078 bytes of the run, its pixels taken to
// start there). An image declared at position p with w * h pixels keeps the
// model active for the bytes at p .. p + w * h; positions count through the
// whole run, across segment and file boundaries, and the image's end is a
// signed 32-bit position (the products wrap modulo 2^32, and a negative or
// huge size only shifts that position: every neighbour read is ring-masked).
//
// While active it predicts each pixel byte from its neighbours in the row
// and the two rows above: seven DirectProbMaps addressed by pixel
// predictions and 32 hashed contexts in a HistoryHashMap of 4 * mem_unit
// bytes. Since the activity rule counts from position 0, the model is also
// active during the first byte of a run, with width 0.
//
// Announces each image on the run's console: "PGM %dx%d ", "BMP(8-bit) %dx%d " (each
// ends with a space, as the other image messages do, so that a log line
// does not run the size into it).
class GrayImageModel {
 public:
  explicit GrayImageModel(ModelContext& context);
  ~GrayImageModel();

  GrayImageModel(const GrayImageModel&) = delete;
  GrayImageModel& operator=(const GrayImageModel&) = delete;

  // Once per coded bit, after the bit context has advanced. While active it
  // adds 7 inputs plus the HistoryHashMap's (6 per context set) and returns
  // the width, which may be 0 (the first byte of a run, a PGM start inside
  // an active image); otherwise it adds nothing and returns 0. On the byte
  // boundary that codes a PGM start it adds nothing and returns 0.
  int contribute(Blender& blender);

  // State, for tests.
  int32_t width() const { return width_; }
  int32_t image_height() const { return image_height_; }
  int32_t image_end() const { return image_end_; }
  bool bmp_pending() const { return bmp_pending_; }
  const PgmHeaderParser& pgm() const { return pgm_; }

 private:
  // Header detection at a byte boundary; false when a PGM start was just
  // coded (the call then ends at once).
  bool detect_headers(const BitContext& bits);

  ModelContext& ctx_;
  std::array<DirectProbMap, kGrayPixelMaps> pixel_maps_;  // map 6 (index 5) has 131072 entries
  HistoryHashMap map_;
  int32_t width_ = 0;
  int32_t image_height_ = 0;
  int32_t image_end_ = 0;
  PgmHeaderParser pgm_;
  int32_t bmp_width_ = 0;
  bool bmp_pending_ = false;
};

}  // namespace kavrel

#endif  // KAVREL_MODEL_IMAGE_GRAY_IMAGE_MODEL_H_
