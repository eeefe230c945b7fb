#include "driver/archive_header.h"

namespace kavrel {

void write_archive_header(FILE* archive, int level, const char* file_list) {
  std::fprintf(archive, "kavrel -%d\r\n%s", level, file_list);
  putc_unlocked(kEndMarker, archive);
}

bool read_text_line(FILE* stream, ByteString& line) {
  line.clear();
  line.append("");
  for (;;) {
    int c = getc_unlocked(stream);
    if (c == EOF || c == kEndMarker) return false;
    if (c == '\n') return true;
    if (c != '\r') line.append_char(char(c));
  }
}

bool parse_stored_size(const char* text, bool need_tab, int32_t& size) {
  int64_t value = 0;
  const char* p = text;
  for (; *p >= '0' && *p <= '9'; ++p) {
    value = value * 10 + (*p - '0');
    if (value > INT32_MAX) return false;
  }
  if (p == text) return false;
  if (*p != '\t' && (need_tab || *p != '\0')) return false;
  size = int32_t(value);
  return true;
}

FileListParse parse_file_list(ZeroedArray<char>& buffer, int32_t files, ZeroedArray<int32_t>& sizes,
                              ZeroedArray<int32_t>& name_offsets) {
  FileListParse result;
  char* base = buffer.data();
  char* c = base;
  // Onto the LF that ends the header line.
  while (*c != '\r' && *c != '\0') ++c;
  if (*c != '\0') ++c;
  for (int32_t i = 0; i < files; ++i) {
    if (*c == '\0' || !parse_stored_size(c + 1, true, sizes[size_t(i)])) {
      result.error_offset = int32_t(c + 1 - base);
      return result;
    }
    while (*c != '\t' && *c != '\0') ++c;
    name_offsets[size_t(i)] = int32_t(c + 1 - base);
    while (*c != '\r' && *c != '\0') ++c;
    if (*c == '\0') {
      result.error_offset = int32_t(c - base);
      return result;
    }
    *c = '\0';
    ++c;
  }
  result.ok = true;
  return result;
}

}  // namespace kavrel
