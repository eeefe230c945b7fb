#ifndef KAVREL_DRIVER_ARCHIVE_HEADER_H_
#define KAVREL_DRIVER_ARCHIVE_HEADER_H_

#include <cstdint>
#include <cstdio>

#include "common/byte_string.h"
#include "common/memory_account.h"
#include "common/zeroed_array.h"

namespace kavrel {

// An archive starts with the header line "kavrel -" + level digit + CR LF,
// then one line per stored file (decimal size, TAB, stored name, CR LF), then
// the end marker 0x1A; the coded stream follows at once.
inline constexpr char kArchiveMagic[] = "kavrel -";
inline constexpr int kArchiveMagicLength = 8;
inline constexpr int kEndMarker = 0x1A;

// Bounds on what a header may hold, far above anything kavrel writes (a
// stored name is a path the system could open, at most a few KiB): one line,
// CR LF included, and the whole header up to and including the end marker.
// They keep a hostile header from taking unbounded time or memory.
inline constexpr int32_t kMaxHeaderLineBytes = int32_t(1) << 16;
inline constexpr int64_t kMaxHeaderBytes = int64_t(1) << 30;

// Writes header line, file list text and end marker in one formatted write.
// Write errors surface through ferror / fflush of the stream.
void write_archive_header(FILE* archive, int level, const char* file_list);

// Reads bytes into line until LF, the end marker or end of file; CRs are
// dropped, the LF or marker is consumed, not stored, and the text is
// NUL-terminated. True when it stopped at LF. Each call replaces line. A line
// longer than kMaxHeaderLineBytes is not read to its end: the call stops
// there and returns false.
bool read_text_line(FILE* stream, ByteString& line);

// Parses the size that starts a file list line: one or more decimal digits,
// value below 2^31, followed by a TAB (or, when need_tab is false, also by
// the end of the text). The value goes to size; false when the text does not
// start with such a number.
bool parse_stored_size(const char* text, bool need_tab, int32_t& size);

// The bounds a header must keep; other values than the defaults are for
// tests, which reach them with small inputs.
struct HeaderLimits {
  int32_t line_bytes = kMaxHeaderLineBytes;
  int64_t header_bytes = kMaxHeaderBytes;
};

// The header of an archive as an extract run reads it.
class ArchiveHeader {
 public:
  enum class Status {
    kOk,
    kNotArchive,  // the stream does not begin with the header line
    kTruncated,   // the stream ends before the end marker
    kCorrupted,   // a line breaks the layout or a bound; see error_offset()
  };

  using Limits = HeaderLimits;

  explicit ArchiveHeader(MemoryAccount& memory, Limits limits = Limits()) : memory_(memory), limits_(limits) {}

  // Reads the header from stream's current position (the start of the
  // archive) and leaves the stream just after the end marker, at the first
  // byte of the coded stream, when the result is kOk. The layout is strict:
  //  - the first 8 bytes are "kavrel -"; the header line ends in CR LF and
  //    holds no other CR, no NUL and no end marker; its 9th byte gives the
  //    level ('0'..'9', any other byte means level 5);
  //  - every list line is one or more decimal digits (a value below 2^31),
  //    TAB, a name without CR, LF, NUL or end marker (it may hold TABs),
  //    CR LF; the list ends with the end marker at the start of a line;
  //  - no line is longer than limits.line_bytes (kMaxHeaderLineBytes), and
  //    the header with its end marker takes at most limits.header_bytes
  //    (kMaxHeaderBytes).
  // An end of input after the magic and before the end marker is kTruncated;
  // one before or inside the magic is kNotArchive.
  Status read(FILE* stream);

  int level() const { return level_; }
  int32_t files() const { return files_; }
  int32_t size(int32_t i) const { return entries_[size_t(i)].size; }
  // The stored name of file i, NUL-terminated.
  const char* name(int32_t i) const { return names_.data() + entries_[size_t(i)].name_offset; }
  // kCorrupted: the archive offset of the byte that broke the layout (for a
  // bad size field, the start of that field).
  int64_t error_offset() const { return error_offset_; }
  // The bytes the stored names take, their NULs included.
  int64_t name_bytes() const { return names_used_; }
  // The archive offset of the coded stream (the header's length).
  int64_t stream_offset() const { return offset_; }

 private:
  // 8 bytes per stored file: the names of a header within kMaxHeaderBytes
  // lie below 2^32.
  struct Entry {
    uint32_t name_offset;
    int32_t size;
  };
  static_assert(kMaxHeaderBytes <= int64_t(UINT32_MAX), "name offsets are 32-bit");

  // The next byte of the stream (-1 at its end), counting the offset.
  int next(FILE* stream);
  Status corrupted(int64_t at);
  void push_name_byte(char c);
  void push_entry(const Entry& entry);

  MemoryAccount& memory_;
  Limits limits_;
  int level_ = 5;
  int32_t files_ = 0;
  int64_t offset_ = 0;  // of the next byte to read
  int64_t error_offset_ = 0;
  ZeroedArray<Entry> entries_;
  ZeroedArray<char> names_;
  int64_t names_used_ = 0;
};

}  // namespace kavrel

#endif  // KAVREL_DRIVER_ARCHIVE_HEADER_H_
