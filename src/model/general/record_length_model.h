#ifndef KAVREL_MODEL_GENERAL_RECORD_LENGTH_MODEL_H_
#define KAVREL_MODEL_GENERAL_RECORD_LENGTH_MODEL_H_

#include "model/core/blender.h"
#include "model/core/history_hash_map.h"
#include "model/core/model_context.h"
#include "model/general/record_contexts.h"

namespace kavrel {

// Fixed-length records: detects a record length by votes and models bytes one and two records back.
// Created on first use; contribute() is called once per coded bit on the
// general path at levels 4 to 9.
class RecordLengthModel {
 public:
  explicit RecordLengthModel(ModelContext& context);
  ~RecordLengthModel();

  // At bit_pos 0 updates the detector and sets three contexts in each map;
  // on every bit adds the inputs of map_a_, map_b_, map_c_ and map_d_, in this
  // order.
  void contribute(Blender& blender);

 private:
  ModelContext& ctx_;
  HistoryHashMap map_a_;  // 32768 bytes at every level
  HistoryHashMap map_b_;  // 16384 bytes
  HistoryHashMap map_c_;  // 65536 bytes
  HistoryHashMap map_d_;  // mem_unit bytes
  RecordContexts contexts_;
};

}  // namespace kavrel

#endif  // KAVREL_MODEL_GENERAL_RECORD_LENGTH_MODEL_H_
