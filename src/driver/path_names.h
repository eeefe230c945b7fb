#ifndef KAVREL_DRIVER_PATH_NAMES_H_
#define KAVREL_DRIVER_PATH_NAMES_H_

#include <cstdint>

#include "common/byte_string.h"

namespace kavrel {

// The working copy of an input path: every '\' becomes '/', and trailing '/'
// are removed. Returns the prefix length: the index after the copy's last
// '/', or 2 for a drive prefix such as "C:name", else 0. The stored names of
// the files found under the path drop that many characters.
int32_t copy_input_path(const char* path, ByteString& copy);

// The prefix extracted files' stored names are placed after: the directory
// when given, else the archive path with its last component cut off ("."
// when it has none, "C:" for a drive). It ends in '/' unless it is empty or
// a drive.
void extraction_prefix(const char* source, bool source_is_archive, ByteString& prefix);

}  // namespace kavrel

#endif  // KAVREL_DRIVER_PATH_NAMES_H_
