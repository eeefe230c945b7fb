#ifndef KAVREL_DRIVER_COMMAND_LINE_H_
#define KAVREL_DRIVER_COMMAND_LINE_H_

#include <cstdint>
#include <cstdio>
#include <vector>

#include "common/byte_string.h"
#include "kavrel/kavrel.h"

namespace kavrel {

// What the command line asks for, before any file is touched.
struct CommandLine {
  int level = kDefaultLevel;       // from a -0..-9 option (compress runs)
  bool explicit_extract = false;   // -d was given
  bool pause = false;              // at most one argument and no option
  bool extract = false;            // the run extracts (else compresses)
  bool show_usage = false;         // no name remained: print the usage text
  std::vector<const char*> names;  // B1..Bm, the arguments after the option
};

// Parses argv[1..argc-1]. An unknown two-character option ends the run with
// fatal_error("Valid options are -0 through -9 or -d\n"). "-" alone and longer
// arguments beginning with '-' are names.
CommandLine parse_command_line(int argc, char** argv);

// Writes the usage text, with the default level quoted as 5.
void print_usage(FILE* out);

// True when a and b are equal once 'A'..'Z' are taken as 'a'..'z'.
bool names_equal_nocase(const char* a, const char* b);

// True when name is at least 8 characters long and ends in "." followed by
// "kavrel" in any letter case.
bool is_archive_name(const char* name);

// The working copy of a command-line input name: every '\' becomes '/', and
// trailing '/' are removed. Returns the prefix length: the index after the
// copy's last '/', or 2 for a drive prefix such as "C:name", else 0. The
// stored names of the files found under the name drop that many characters.
int32_t normalize_input_name(const char* name, ByteString& copy);

// The output prefix of an extract run from its source text (B2 when given,
// else the archive name, whose last component is then cut off). The prefix
// ends in '/' unless it is empty or a drive ("C:").
void make_output_prefix(const char* source, bool source_is_archive, ByteString& prefix);

}  // namespace kavrel

#endif  // KAVREL_DRIVER_COMMAND_LINE_H_
