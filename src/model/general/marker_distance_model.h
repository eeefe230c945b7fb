#ifndef KAVREL_MODEL_GENERAL_MARKER_DISTANCE_MODEL_H_
#define KAVREL_MODEL_GENERAL_MARKER_DISTANCE_MODEL_H_

#include "model/core/blender.h"
#include "model/core/model_context.h"

namespace kavrel {

// Distances to the last NUL, space and line-end byte, each with the last byte.
// Created on first use; contribute() is called once per coded bit on the
// general path at levels 4 to 9.
class MarkerDistanceModel {
 public:
  explicit MarkerDistanceModel(ModelContext& context);
  ~MarkerDistanceModel();

  void contribute(Blender& blender);

 private:
  ModelContext& ctx_;
};

}  // namespace kavrel

#endif  // KAVREL_MODEL_GENERAL_MARKER_DISTANCE_MODEL_H_
