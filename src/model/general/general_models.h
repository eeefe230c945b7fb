#ifndef KAVREL_MODEL_GENERAL_GENERAL_MODELS_H_
#define KAVREL_MODEL_GENERAL_GENERAL_MODELS_H_

#include <memory>

#include "model/core/blender.h"
#include "model/core/model_context.h"

namespace kavrel {

class SkipContextModel;
class MarkerDistanceModel;
class BilevelRowModel;
class RecordLengthModel;
class WordContextModel;
class SuccessorHistoryModel;
class MarkovGraphModel;
class X86OpcodeModel;

// The general-purpose models of levels 4 to 9, called on the general path in
// the fixed order that is part of the archive format. Each model is created
// on its first call.
class GeneralModels {
 public:
  explicit GeneralModels(ModelContext& context);
  ~GeneralModels();

  // match_log: log_table of the match length of this bit; order_found: the
  // order-n map's count of known contexts; segment_type: of the current frame.
  void contribute(Blender& blender, int match_log, int order_found, int segment_type);

 private:
  ModelContext& ctx_;
  std::unique_ptr<SkipContextModel> skip_;
  std::unique_ptr<MarkerDistanceModel> marker_;
  std::unique_ptr<BilevelRowModel> bilevel_;
  std::unique_ptr<RecordLengthModel> record_;
  std::unique_ptr<WordContextModel> word_;
  std::unique_ptr<SuccessorHistoryModel> successor_;
  std::unique_ptr<MarkovGraphModel> markov_;
  std::unique_ptr<X86OpcodeModel> x86_;
};

}  // namespace kavrel

#endif  // KAVREL_MODEL_GENERAL_GENERAL_MODELS_H_
