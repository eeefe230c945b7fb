/*
 * Both overloads end the run by throwing a FatalError, with or without text.
 */
#include "common/fatal_error.h"

namespace kavrel {

void fatal_error(FailureKind kind) { throw FatalError(kind); }

void fatal_error(const std::string& text, FailureKind kind) { throw FatalError(text, kind); }

}  // namespace kavrel
