#include "model/general/markov_graph_model.h"

// Stand-in: adds no inputs until the model is built.
namespace kavrel {

MarkovGraphModel::MarkovGraphModel(ModelContext& context) : ctx_(context) {}
MarkovGraphModel::~MarkovGraphModel() = default;

void MarkovGraphModel::contribute(Blender&) {}

}  // namespace kavrel
