/*
 * Turns the argument vector into a CommandLine and supplies the usage and help texts. Parsing
 * reads at most one option, from the first argument, and takes what follows as names; the first
 * name's suffix then helps decide between extracting and compressing. No file is opened or looked
 * up here, so that choice rests on spelling alone.
 */
#include "programs/command_line.h"

#include <cstring>

namespace kavrel::cli {

namespace {

// This is a printf format: print_usage fills the single %d with kDefaultLevel, so a literal
// percent sign added here must be written %%. kMoreCommands goes through fputs and needs no such
// doubling.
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

const char kMoreCommands[] =
    "More:\n"
    "  kavrel -l archive.kavrel                 (list the stored files)\n"
    "  kavrel -t archive.kavrel                 (test: decode all, write nothing)\n"
    "  kavrel -d archive.kavrel dir names...    (extract only these files or directories)\n"
    "  kavrel -c archive.kavrel [names...]      (write the stored bytes to standard output)\n"
    "  kavrel -level archive -                  (compress standard input, stored as stdin)\n"
    "  kavrel -l - (or -t -, -c -, -d -)        (the archive from standard input)\n"
    "  kavrel -h, kavrel --help                 (print this text)\n"
    "  kavrel --version                         (print the version)\n"
    "A file called --help or --version is named ./--help or ./--version.\n"
    "See kavrel(1) for more.\n";

// Folds ASCII letters only, whatever the locale; bytes of multibyte characters pass unchanged.
char fold_case(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

}  // namespace

CommandLine parse_command_line(int argc, char** argv) {
  CommandLine line;
  int first = 1;
  line.pause = argc - 1 <= 1;
  // Matches exactly two characters. The tests run left to right, so an empty argument or a lone
  // "-" stops them before a byte past the terminator is read.
  if (argc > 1 && argv[1][0] == '-' && argv[1][1] != '\0' && argv[1][2] == '\0') {
    char option = argv[1][1];
    if (option >= '0' && option <= '9') {
      line.level = option - '0';
      line.level_given = true;
    } else if (option == 'd') {
      line.explicit_extract = true;
    } else if (option == 'l') {
      line.command = Command::kList;
    } else if (option == 't') {
      line.command = Command::kTest;
    } else if (option == 'c') {
      line.command = Command::kToOutput;
    } else if (option == 'h') {
      line.command = Command::kHelp;
      line.pause = false;
      // Returns before names are gathered, so arguments after -h are ignored.
      return line;
    } else {
      throw CommandLineError("Valid options are -0 through -9 or -d\n");
    }
    line.pause = false;
    first = 2;
  } else if (argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "--version") == 0)) {
    // Index 2 is the first letter after the dashes: 'h' or 'v'.
    line.command = argv[1][2] == 'h' ? Command::kHelp : Command::kVersion;
    line.pause = false;
    return line;
  }
  // The pointers are borrowed from argv, which must outlive the returned line.
  for (int i = first; i < argc; ++i) line.names.push_back(argv[i]);
  if (line.names.empty()) {
    line.show_usage = true;
    return line;
  }
  // A level does not prevent extraction: "-5 a.kavrel" gives extract true with level_given set.
  line.extract = line.command == Command::kArchive && (line.explicit_extract || is_archive_name(line.names[0]));
  return line;
}

void print_usage(FILE* out) { std::fprintf(out, kUsageText, kDefaultLevel); }

void print_help(FILE* out) {
  print_usage(out);
  std::fputs(kMoreCommands, out);
}

bool names_equal_nocase(const char* a, const char* b) {
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    if (fold_case(*a) != fold_case(*b)) return false;
  }
  // Equal only if both strings ended together; "ab" against "abc" compares '\0' with 'c'.
  return *a == *b;
}

bool is_archive_name(const char* name) {
  size_t n = std::strlen(name);
  // The length test comes first because n is unsigned and n - 7 would wrap. For "a.kavrel", n is
  // 8, the dot is at 1 and the suffix starts at 2; a bare ".kavrel" has 7 characters and is
  // refused.
  return n >= 8 && name[n - 7] == '.' && names_equal_nocase(name + n - 6, "kavrel");
}

}  // namespace kavrel::cli
