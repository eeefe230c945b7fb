/*
 * Writes the text header that precedes the coded stream and parses it back byte by byte.
 * ArchiveHeader::read() takes its input through next(), so offset_ counts the bytes consumed and
 * serves the length bounds, the error offsets and the final stream position alike. Names collect
 * in one NUL-separated pool, and each entry refers to its name by offset because the pool moves
 * when it grows.
 */
#include "driver/archive_header.h"

#include <cstdint>

#include "kavrel/kavrel.h"

namespace kavrel {

void write_archive_header(FILE* archive, int level, const char* file_list) {
  std::fprintf(archive, "kavrel -%d\r\n%s", level, file_list);
  putc_unlocked(kEndMarker, archive);
}

bool read_text_line(FILE* stream, ByteString& line) {
  line.clear();
  line.append("");
  for (int32_t n = 0; n < kMaxHeaderLineBytes; ++n) {
    int c = getc_unlocked(stream);
    if (c == EOF || c == kEndMarker) return false;
    if (c == '\n') return true;
    if (c != '\r') line.append_char(char(c));
  }
  return false;
}

bool parse_stored_size(const char* text, bool need_tab, int32_t& size) {
  int64_t value = 0;
  const char* p = text;
  for (; *p >= '0' && *p <= '9'; ++p) {
    value = value * 10 + (*p - '0');
    // Testing after each digit keeps value far from 64-bit overflow however long the digit run is.
    if (value > INT32_MAX) return false;
  }
  if (p == text) return false;
  if (*p != '\t' && (need_tab || *p != '\0')) return false;
  size = int32_t(value);
  return true;
}

int ArchiveHeader::next(FILE* stream) {
  int c = getc_unlocked(stream);
  if (c != EOF) ++offset_;
  return c;
}

ArchiveHeader::Status ArchiveHeader::corrupted(int64_t at) {
  error_offset_ = at;
  return Status::kCorrupted;
}

void ArchiveHeader::push_name_byte(char c) {
  // Growth doubles, so the copying done by resize() stays proportional to the bytes stored.
  if (names_used_ == names_.size()) names_.resize(names_used_ < 4096 ? 4096 : names_used_ * 2);
  names_[size_t(names_used_++)] = c;
}

void ArchiveHeader::push_entry(const Entry& entry) {
  if (files_ == entries_.size()) entries_.resize(files_ < 64 ? 64 : int64_t(files_) * 2);
  entries_[size_t(files_++)] = entry;
}

ArchiveHeader::Status ArchiveHeader::read(FILE* stream) {
  // create() also ties the arrays to the account, which resize() needs when a push first
  // allocates.
  entries_.create(memory_, 0);
  names_.create(memory_, 0);
  files_ = 0;
  names_used_ = 0;
  level_ = kDefaultLevel;
  offset_ = 0;
  error_offset_ = 0;

  for (int i = 0; i < kArchiveMagicLength; ++i) {
    if (next(stream) != kArchiveMagic[i]) return Status::kNotArchive;
  }
  // The rest of the header line; its first byte is the level digit.
  int c = next(stream);
  // The byte is not consumed here: the loop tests it again, so a CR directly after the magic ends
  // the line and leaves the default level.
  if (c >= '0' && c <= '9') level_ = c - '0';
  for (;; c = next(stream)) {
    if (c == EOF) return Status::kTruncated;
    if (c == kEndMarker) return Status::kNotArchive;  // no header line at all
    if (c == '\r') break;
    // Two bytes stay reserved for CR LF: with a bound of 65536, a byte other than CR at offset
    // 65534 is rejected.
    if (c == '\n' || c == '\0' || offset_ > limits_.line_bytes - 2) return corrupted(offset_ - 1);
  }
  c = next(stream);
  if (c == EOF) return Status::kTruncated;
  if (c != '\n') return corrupted(offset_ - 1);

  for (;;) {
    const int64_t line_start = offset_;
    // Bytes of this line before CR LF stay within the line bound.
    auto line_too_long = [&] { return offset_ - line_start > limits_.line_bytes - 2; };
    c = next(stream);
    // An end marker at line_start makes the header line_start + 1 bytes long, so this test must
    // come before the marker is accepted.
    if (c != EOF && line_start >= limits_.header_bytes) return corrupted(line_start);
    if (c == kEndMarker) break;
    int64_t value = 0;
    bool digits = false;
    for (; c >= '0' && c <= '9'; c = next(stream)) {
      value = value * 10 + (c - '0');
      // Leading zeros never raise value, so the length test is what ends a long run of them.
      if (value > INT32_MAX || line_too_long()) return corrupted(line_start);
      digits = true;
    }
    if (c == EOF) return Status::kTruncated;
    if (!digits || c != '\t') return corrupted(line_start);
    if (line_too_long()) return corrupted(offset_ - 1);  // the TAB itself
    const int64_t name_start = names_used_;
    for (;;) {
      c = next(stream);
      if (c == EOF) return Status::kTruncated;
      if (c == '\r') break;
      if (c == '\n' || c == '\0' || c == kEndMarker || line_too_long()) return corrupted(offset_ - 1);
      push_name_byte(char(c));
    }
    c = next(stream);
    if (c == EOF) return Status::kTruncated;
    if (c != '\n') return corrupted(offset_ - 1);
    push_name_byte('\0');
    if (files_ == INT32_MAX) return corrupted(line_start);
    push_entry(Entry{uint32_t(name_start), int32_t(value)});
  }
  return Status::kOk;
}

}  // namespace kavrel
