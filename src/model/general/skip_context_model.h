#ifndef KAVREL_MODEL_GENERAL_SKIP_CONTEXT_MODEL_H_
#define KAVREL_MODEL_GENERAL_SKIP_CONTEXT_MODEL_H_

#include "model/core/blender.h"
#include "model/core/history_hash_map.h"
#include "model/core/model_context.h"
#include "model/general/skip_contexts.h"

namespace kavrel {

// Skip contexts: the last bytes masked and pairs of bytes with gaps between
// them, with the match length, the order-n hit count and character classes.
// Created on first use; contribute() is called once per coded bit on the
// general path at levels 4 to 9.
class SkipContextModel {
 public:
  explicit SkipContextModel(ModelContext& context);
  ~SkipContextModel();

  // match_log: log_table of this bit's match length; order_found: the
  // order-n map's count of known contexts on this bit. Both are read only
  // at bit_pos 0, where the 40 contexts of SkipContexts are set; on every
  // bit the map adds its 6 inputs per context.
  void contribute(Blender& blender, int match_log, int order_found);

 private:
  ModelContext& ctx_;
  HistoryHashMap map_;  // 2 * mem_unit bytes; 48 slots, the last 8 never set
  SkipContexts contexts_;
};

}  // namespace kavrel

#endif  // KAVREL_MODEL_GENERAL_SKIP_CONTEXT_MODEL_H_
