#include "model/general/record_length_model.h"

// Stand-in: adds no inputs until the model is built.
namespace kavrel {

RecordLengthModel::RecordLengthModel(ModelContext& context) : ctx_(context) {}
RecordLengthModel::~RecordLengthModel() = default;

void RecordLengthModel::contribute(Blender&) {}

}  // namespace kavrel
