#ifndef KAVREL_MODEL_GENERAL_SUCCESSOR_HISTORY_MODEL_H_
#define KAVREL_MODEL_GENERAL_SUCCESSOR_HISTORY_MODEL_H_

#include "model/core/blender.h"
#include "model/core/model_context.h"

namespace kavrel {

// Contexts from the bytes that followed earlier occurrences of the last one and two bytes.
// Created on first use; contribute() is called once per coded bit on the
// general path at levels 4 to 9.
class SuccessorHistoryModel {
 public:
  explicit SuccessorHistoryModel(ModelContext& context);
  ~SuccessorHistoryModel();

  void contribute(Blender& blender);

 private:
  ModelContext& ctx_;
};

}  // namespace kavrel

#endif  // KAVREL_MODEL_GENERAL_SUCCESSOR_HISTORY_MODEL_H_
