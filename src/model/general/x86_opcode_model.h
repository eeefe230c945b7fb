#ifndef KAVREL_MODEL_GENERAL_X86_OPCODE_MODEL_H_
#define KAVREL_MODEL_GENERAL_X86_OPCODE_MODEL_H_

#include "model/core/blender.h"
#include "model/core/model_context.h"

namespace kavrel {

// 32-bit x86 code: twelve opcode-position hypotheses with prefixes and ModRM (called only in exe segments).
// Created on first use; contribute() is called once per coded bit on the
// general path at levels 4 to 9.
class X86OpcodeModel {
 public:
  explicit X86OpcodeModel(ModelContext& context);
  ~X86OpcodeModel();

  void contribute(Blender& blender);

 private:
  ModelContext& ctx_;
};

}  // namespace kavrel

#endif  // KAVREL_MODEL_GENERAL_X86_OPCODE_MODEL_H_
