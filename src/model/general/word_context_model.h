#ifndef KAVREL_MODEL_GENERAL_WORD_CONTEXT_MODEL_H_
#define KAVREL_MODEL_GENERAL_WORD_CONTEXT_MODEL_H_

#include "model/core/blender.h"
#include "model/core/history_hash_map.h"
#include "model/core/model_context.h"
#include "model/general/word_contexts.h"

namespace kavrel {

// Text contexts: the current word with up to five preceding words, all
// letters so far, every other byte back (B(1), B(3), B(5) and B(2), B(4),
// B(6)), and the column with the byte above. Created
// on first use; contribute() is called once per coded bit on the general
// path at levels 4 to 9.
class WordContextModel {
 public:
  explicit WordContextModel(ModelContext& context);
  ~WordContextModel();

  // At bit_pos 0 sets the 19 contexts of WordContexts; on every bit adds the
  // map's 6 inputs per context.
  void contribute(Blender& blender);

 private:
  ModelContext& ctx_;
  HistoryHashMap map_;  // 16 * mem_unit bytes; 20 slots, the last never set
  WordContexts contexts_;
};

}  // namespace kavrel

#endif  // KAVREL_MODEL_GENERAL_WORD_CONTEXT_MODEL_H_
