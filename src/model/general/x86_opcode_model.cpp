#include "model/general/x86_opcode_model.h"

// Stand-in: adds no inputs until the model is built.
namespace kavrel {

X86OpcodeModel::X86OpcodeModel(ModelContext& context) : ctx_(context) {}
X86OpcodeModel::~X86OpcodeModel() = default;

void X86OpcodeModel::contribute(Blender&) {}

}  // namespace kavrel
