#include "model/general/bilevel_row_model.h"

// Stand-in: adds no inputs until the model is built.
namespace kavrel {

BilevelRowModel::BilevelRowModel(ModelContext& context) : ctx_(context) {}
BilevelRowModel::~BilevelRowModel() = default;

void BilevelRowModel::contribute(Blender&) {}

}  // namespace kavrel
