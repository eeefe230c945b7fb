#include "model/general/word_context_model.h"

// Stand-in: adds no inputs until the model is built.
namespace kavrel {

WordContextModel::WordContextModel(ModelContext& context) : ctx_(context) {}
WordContextModel::~WordContextModel() = default;

void WordContextModel::contribute(Blender&) {}

}  // namespace kavrel
