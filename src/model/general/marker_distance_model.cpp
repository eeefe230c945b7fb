#include "model/general/marker_distance_model.h"

// Stand-in: adds no inputs until the model is built.
namespace kavrel {

MarkerDistanceModel::MarkerDistanceModel(ModelContext& context) : ctx_(context) {}
MarkerDistanceModel::~MarkerDistanceModel() = default;

void MarkerDistanceModel::contribute(Blender&) {}

}  // namespace kavrel
