#ifndef KAVREL_DRIVER_ARCHIVE_HEADER_H_
#define KAVREL_DRIVER_ARCHIVE_HEADER_H_

#include <cstdint>
#include <cstdio>

#include "common/byte_string.h"
#include "common/zeroed_array.h"

namespace kavrel {

// An archive starts with the header line "kavrel -" + level digit + CR LF,
// then one line per stored file (decimal size, TAB, stored name, CR LF), then
// the end marker 0x1A; the coded stream follows at once.
inline constexpr char kArchiveMagic[] = "kavrel -";
inline constexpr int kArchiveMagicLength = 8;
inline constexpr int kEndMarker = 0x1A;

// Writes header line, file list text and end marker in one formatted write.
// Write errors surface through ferror / fflush of the stream.
void write_archive_header(FILE* archive, int level, const char* file_list);

// Reads bytes into line until LF, the end marker or end of file; CRs are
// dropped, the LF or marker is consumed, not stored, and the text is
// NUL-terminated. True when it stopped at LF. Each call replaces line.
bool read_text_line(FILE* stream, ByteString& line);

// Parses the size that starts a file list line: one or more decimal digits,
// value below 2^31, followed by a TAB (or, when need_tab is false, also by
// the end of the text). The value goes to size; false when the text does not
// start with such a number.
bool parse_stored_size(const char* text, bool need_tab, int32_t& size);

// The stored files of an extract run, parsed from the header bytes 0..P-1
// held in buffer (P + 4 bytes, the last 4 zero). The name offsets point into
// buffer, where each name's CR has become a NUL.
struct FileListParse {
  bool ok = false;
  int32_t error_offset = 0;  // offset in buffer where parsing failed
};
FileListParse parse_file_list(ZeroedArray<char>& buffer, int32_t files, ZeroedArray<int32_t>& sizes,
                              ZeroedArray<int32_t>& name_offsets);

}  // namespace kavrel

#endif  // KAVREL_DRIVER_ARCHIVE_HEADER_H_
