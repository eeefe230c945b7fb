#ifndef KAVREL_MODEL_GENERAL_MARKER_DISTANCE_MODEL_H_
#define KAVREL_MODEL_GENERAL_MARKER_DISTANCE_MODEL_H_

#include "model/core/blender.h"
#include "model/core/history_hash_map.h"
#include "model/core/model_context.h"
#include "model/general/marker_contexts.h"

namespace kavrel {

// Distances to the last NUL, space and line-end byte, each with the last byte.
// Created on first use; contribute() is called once per coded bit on the
// general path at levels 4 to 9.
class MarkerDistanceModel {
 public:
  explicit MarkerDistanceModel(ModelContext& context);
  ~MarkerDistanceModel();

  // At bit_pos 0 updates the tables and sets the contexts of MarkerContexts;
  // on every bit adds the map's 6 inputs per context.
  void contribute(Blender& blender);

 private:
  ModelContext& ctx_;
  HistoryHashMap map_;  // mem_unit bytes, 3 slots
  MarkerContexts contexts_;
};

}  // namespace kavrel

#endif  // KAVREL_MODEL_GENERAL_MARKER_DISTANCE_MODEL_H_
