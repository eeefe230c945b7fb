/*
 * Splits paths purely as text, without asking the file system: one function finds how much of an
 * input path the stored names drop, the other builds what goes before stored names on extraction.
 */
#include "driver/path_names.h"

namespace kavrel {

namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

}  // namespace

int32_t copy_input_path(const char* path, ByteString& copy) {
  copy.clear();
  copy.append(path);
  for (int32_t i = 0; i < copy.length(); ++i) {
    if (copy[i] == '\\') copy[i] = '/';
  }
  int32_t n = copy.length();
  while (n > 0 && copy[n - 1] == '/') --n;
  copy.truncate(n);
  int32_t prefix_len = 0;
  for (int32_t i = 0; i < n; ++i) {
    if (copy[i] == '/') prefix_len = i + 1;
  }
  // A drive counts only when no '/' was found: "C:name" gives 2, but "C:/dir/name" gives 7.
  if (prefix_len == 0 && n >= 2 && copy[1] == ':') prefix_len = 2;
  return prefix_len;
}

void extraction_prefix(const char* source, bool source_is_archive, ByteString& prefix) {
  prefix.clear();
  prefix.append(source);
  if (source_is_archive) {
    int32_t i = prefix.length() - 1;
    while (i >= 0 && !is_separator(prefix[i])) {
      if (i == 1 && prefix[i] == ':') break;
      --i;
    }
    if (i < 0) {
      prefix.clear();
      prefix.append(".");
    } else if (is_separator(prefix[i])) {
      prefix.truncate(i);
    } else {
      prefix.truncate(2);  // a drive: "C:archive.kavrel" keeps "C:"
    }
  }
  int32_t n = prefix.length();
  bool drive = n == 2 && prefix[1] == ':';
  // A bare "C:" gets no '/', which would turn the drive's current directory into its root.
  if (n > 0 && !drive) prefix.append("/");
}

}  // namespace kavrel
