#ifndef KAVREL_DRIVER_INPUT_NAMES_H_
#define KAVREL_DRIVER_INPUT_NAMES_H_

#include <cstdint>

#include "common/byte_string.h"

namespace kavrel {

// The working copy of an input name: every '\' becomes '/', and trailing '/'
// are removed. Returns the prefix length: the index after the copy's last
// '/', or 2 for a drive prefix such as "C:name", else 0. The stored names of
// the files found under the name drop that many characters.
int32_t normalize_input_name(const char* name, ByteString& copy);

// The output prefix of an extract run from its source text (the target
// directory when given, else the archive name, whose last component is then
// cut off). The prefix ends in '/' unless it is empty or a drive ("C:").
void make_output_prefix(const char* source, bool source_is_archive, ByteString& prefix);

}  // namespace kavrel

#endif  // KAVREL_DRIVER_INPUT_NAMES_H_
