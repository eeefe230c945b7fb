/*
 * Turns the arguments into a CommandLine and provides the path helpers for naming inputs and
 * outputs. An optional two-character switch comes first, and the remaining arguments are names.
 * Without -d, the suffix of the first name decides between extracting and compressing. Both path
 * helpers accept either slash and treat a drive prefix as a directory part.
 */
#include "driver/command_line.h"

#include <cstring>

#include "common/fatal_error.h"

namespace kavrel {

namespace {

// This is a printf format taking one int, the default level, so a literal percent sign has to be
// doubled.
const char kUsageText[] =
    "kavrel v2 archiver\n"
    "\n"
    "To compress or extract, drop a file or folder on the kavrel icon.\n"
    "The output will be put in the same folder as the input.\n"
    "\n"
    "Or from a command window: To compress:\n"
    "  kavrel -level file               (compresses to file.kavrel)\n"
    "  kavrel -level archive files...   (creates archive.kavrel)\n"
    "  kavrel file                      (level -%d, pause when done)\n"
    "level: -0 = store, -1 -2 -3 = faster (uses 35, 48, 59 MB)\n"
    "-4 -5 -6 -7 -8 = smaller (uses 133, 233, 435, 837, 1643 MB)\n"
    "You may also compress directories.\n"
    "\n"
    "To extract or compare:\n"
    "  kavrel -d dir1/archive.kavrel      (extract to dir1)\n"
    "  kavrel -d dir1/archive.kavrel dir2 (extract to dir2)\n"
    "  kavrel archive.kavrel              (extract, pause when done)\n"
    "\n"
    "To view contents: more < archive.kavrel\n"
    "\n";

char fold_case(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

bool is_separator(char c) { return c == '/' || c == '\\'; }

}  // namespace

CommandLine parse_command_line(int argc, char** argv) {
  CommandLine line;
  int first = 1;
  line.pause = argc - 1 <= 1;
  // Only a dash plus exactly one character is a switch; "-" and "-10" are taken as file names.
  if (argc > 1 && argv[1][0] == '-' && argv[1][1] != '\0' && argv[1][2] == '\0') {
    char option = argv[1][1];
    if (option >= '0' && option <= '9') {
      line.level = option - '0';
    } else if (option == 'd') {
      line.explicit_extract = true;
    } else {
      fatal_error("Valid options are -0 through -9 or -d\n", FailureKind::kUsage);
    }
    line.pause = false;
    first = 2;
  }
  for (int i = first; i < argc; ++i) line.names.push_back(argv[i]);
  if (line.names.empty()) {
    line.show_usage = true;
    return line;
  }
  line.extract = line.explicit_extract || is_archive_name(line.names[0]);
  return line;
}

void print_usage(FILE* out) { std::fprintf(out, kUsageText, kDefaultLevel); }

bool names_equal_nocase(const char* a, const char* b) {
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    if (fold_case(*a) != fold_case(*b)) return false;
  }
  // The loop stops once either string ends, so this holds only when both end together.
  return *a == *b;
}

bool is_archive_name(const char* name) {
  size_t n = std::strlen(name);
  // Eight is the suffix's seven characters plus at least one before it: "a.kavrel" passes,
  // ".kavrel" alone does not.
  return n >= 8 && name[n - 7] == '.' && names_equal_nocase(name + n - 6, "kavrel");
}

// Returns the length of the leading directory part, separator included: "a\b\c/" becomes "a/b/c"
// and gives 4.
int32_t normalize_input_name(const char* name, ByteString& copy) {
  copy.clear();
  copy.append(name);
  for (int32_t i = 0; i < copy.length(); ++i) {
    if (copy[i] == '\\') copy[i] = '/';
  }
  // Trailing slashes go before the prefix is measured; otherwise "a/b/" would count wholly as
  // prefix and leave no last component.
  int32_t n = copy.length();
  while (n > 0 && copy[n - 1] == '/') --n;
  copy.truncate(n);
  int32_t prefix_len = 0;
  for (int32_t i = 0; i < n; ++i) {
    if (copy[i] == '/') prefix_len = i + 1;
  }
  if (prefix_len == 0 && n >= 2 && copy[1] == ':') prefix_len = 2;
  return prefix_len;
}

void make_output_prefix(const char* source, bool source_is_archive, ByteString& prefix) {
  prefix.clear();
  prefix.append(source);
  if (source_is_archive) {
    int32_t i = prefix.length() - 1;
    while (i >= 0 && !is_separator(prefix[i])) {
      // A colon counts as a drive mark only at index 1; elsewhere it is an ordinary name
      // character.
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
  // "dir2" becomes "dir2/", but a bare "C:" gets no slash, since "C:/" would mean the drive's root
  // instead of its current directory.
  int32_t n = prefix.length();
  bool drive = n == 2 && prefix[1] == ':';
  if (n > 0 && !drive) prefix.append("/");
}

}  // namespace kavrel
