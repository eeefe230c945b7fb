#ifndef KAVREL_MODEL_IMAGE_JPEG_SCAN_MODEL_H_
#define KAVREL_MODEL_IMAGE_JPEG_SCAN_MODEL_H_

#include "model/core/blender.h"
#include "model/core/model_context.h"
#include "model/image/jpeg_coefficient_features.h"
#include "model/image/jpeg_coefficient_model.h"
#include "model/image/jpeg_stream_reader.h"

namespace kavrel {

// The JPEG model: follows the Huffman-coded scans of baseline JPEG images
// wherever they occur in the coded bytes (recognised by their markers, not
// by the segment type) and predicts their bits from the decoded
// coefficients of neighbouring blocks.
//
// The first model of the combination, called on every coded bit at every
// level. Created on first use; the reader's rings are allocated then, the
// prediction state at the first bit of the first scan.
class JpegScanModel {
 public:
  explicit JpegScanModel(ModelContext& context);

  // Once per coded bit, after the bit context has advanced. Returns 0
  // outside JPEG scan data and adds nothing; inside, adds one or two inputs
  // to main and returns 1..257 (1 for the bits after a 0xFF byte, else the
  // code context's low byte + 2). Every call of a byte that began in a scan
  // returns at least 1, also after the scan ended within that byte.
  int contribute(Blender& main);

  const JpegStreamReader& reader() const { return reader_; }
  const JpegCoefficientFeatures& features() const { return features_; }
  const JpegCoefficientModel& coefficients() const { return coefficients_; }

 private:
  ModelContext& ctx_;
  JpegStreamReader reader_;
  JpegCoefficientFeatures features_;
  JpegCoefficientModel coefficients_;
};

}  // namespace kavrel

#endif  // KAVREL_MODEL_IMAGE_JPEG_SCAN_MODEL_H_
