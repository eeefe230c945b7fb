#ifndef KAVREL_MODEL_GENERAL_SUCCESSOR_HISTORY_MODEL_H_
#define KAVREL_MODEL_GENERAL_SUCCESSOR_HISTORY_MODEL_H_

#include "model/core/blender.h"
#include "model/core/history_hash_map.h"
#include "model/core/model_context.h"
#include "model/general/successor_contexts.h"

namespace kavrel {

// Contexts from the bytes that followed earlier occurrences of the last one and two bytes.
// Created on first use; contribute() is called once per coded bit on the
// general path at levels 4 to 9.
class SuccessorHistoryModel {
 public:
  explicit SuccessorHistoryModel(ModelContext& context);
  ~SuccessorHistoryModel();

  // At bit_pos 0 updates the tables and sets the contexts of SuccessorContexts;
  // on every bit adds the map's 6 inputs per context.
  void contribute(Blender& blender);

 private:
  ModelContext& ctx_;
  HistoryHashMap map_;  // mem_unit bytes, 6 slots
  SuccessorContexts contexts_;
};

}  // namespace kavrel

#endif  // KAVREL_MODEL_GENERAL_SUCCESSOR_HISTORY_MODEL_H_
