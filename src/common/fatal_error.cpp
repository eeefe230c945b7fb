#include "common/fatal_error.h"

namespace kavrel {

void fatal_error() { throw FatalError(); }

void fatal_error(const std::string& text) { throw FatalError(text); }

}  // namespace kavrel
