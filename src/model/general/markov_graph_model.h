#ifndef KAVREL_MODEL_GENERAL_MARKOV_GRAPH_MODEL_H_
#define KAVREL_MODEL_GENERAL_MARKOV_GRAPH_MODEL_H_

#include "model/core/blender.h"
#include "model/core/model_context.h"

namespace kavrel {

// A bit-level graph that grows longer contexts by cloning nodes; rebuilt when its store fills.
// Created on first use; contribute() is called once per coded bit on the
// general path at levels 4 to 9.
class MarkovGraphModel {
 public:
  explicit MarkovGraphModel(ModelContext& context);
  ~MarkovGraphModel();

  void contribute(Blender& blender);

 private:
  ModelContext& ctx_;
};

}  // namespace kavrel

#endif  // KAVREL_MODEL_GENERAL_MARKOV_GRAPH_MODEL_H_
