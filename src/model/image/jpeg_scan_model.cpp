#include "model/image/jpeg_scan_model.h"

namespace kavrel {

JpegScanModel::JpegScanModel(ModelContext& context) : ctx_(context), reader_(context.memory), coefficients_(context) {}

int JpegScanModel::contribute(Blender& main) {
  const bool predict = reader_.step(ctx_.bits(), ctx_.messages);
  // The features follow every completed coefficient, also in the call whose
  // bit completed it.
  if (reader_.coefficient_completed()) features_.update(reader_);
  if (!predict) return reader_.scan_flag();
  const int result = coefficients_.predict(reader_, features_, main);
  return result != 0 ? result : reader_.scan_flag();
}

}  // namespace kavrel
