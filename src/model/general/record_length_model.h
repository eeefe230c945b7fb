#ifndef KAVREL_MODEL_GENERAL_RECORD_LENGTH_MODEL_H_
#define KAVREL_MODEL_GENERAL_RECORD_LENGTH_MODEL_H_

#include "model/core/blender.h"
#include "model/core/model_context.h"

namespace kavrel {

// Fixed-length records: detects a record length by votes and models bytes one and two records back.
// Created on first use; contribute() is called once per coded bit on the
// general path at levels 4 to 9.
class RecordLengthModel {
 public:
  explicit RecordLengthModel(ModelContext& context);
  ~RecordLengthModel();

  void contribute(Blender& blender);

 private:
  ModelContext& ctx_;
};

}  // namespace kavrel

#endif  // KAVREL_MODEL_GENERAL_RECORD_LENGTH_MODEL_H_
