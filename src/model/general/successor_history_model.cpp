#include "model/general/successor_history_model.h"

// Stand-in: adds no inputs until the model is built.
namespace kavrel {

SuccessorHistoryModel::SuccessorHistoryModel(ModelContext& context) : ctx_(context) {}
SuccessorHistoryModel::~SuccessorHistoryModel() = default;

void SuccessorHistoryModel::contribute(Blender&) {}

}  // namespace kavrel
