#include "model/general/skip_context_model.h"

// Stand-in: adds no inputs until the model is built.
namespace kavrel {

SkipContextModel::SkipContextModel(ModelContext& context) : ctx_(context) {}
SkipContextModel::~SkipContextModel() = default;

void SkipContextModel::contribute(Blender&, int, int) {}

}  // namespace kavrel
