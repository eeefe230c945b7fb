#ifndef KAVREL_MODEL_GENERAL_BILEVEL_ROW_MODEL_H_
#define KAVREL_MODEL_GENERAL_BILEVEL_ROW_MODEL_H_

#include "model/core/blender.h"
#include "model/core/model_context.h"

namespace kavrel {

// One-bit-per-pixel rows of 216 bytes: predicts each bit from its neighbours in this and the three rows above.
// Created on first use; contribute() is called once per coded bit on the
// general path at levels 4 to 9.
class BilevelRowModel {
 public:
  explicit BilevelRowModel(ModelContext& context);
  ~BilevelRowModel();

  void contribute(Blender& blender);

 private:
  ModelContext& ctx_;
};

}  // namespace kavrel

#endif  // KAVREL_MODEL_GENERAL_BILEVEL_ROW_MODEL_H_
