#ifndef KAVREL_PROGRAMS_COMMAND_LINE_H_
#define KAVREL_PROGRAMS_COMMAND_LINE_H_

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "kavrel/kavrel.h"

namespace kavrel::cli {

// The commands beyond compressing and extracting, which the names decide.
enum class Command {
  kArchive,   // compress or extract (the specified command line)
  kList,      // -l archive: the stored names and sizes
  kTest,      // -t archive [name...]: decode everything, write nothing
  kToOutput,  // -c archive [name...]: the stored bytes to standard output
  kHelp,      // -h or --help
  kVersion,   // --version
};

// What the command line asks for, before any file is touched.
struct CommandLine {
  int level = kDefaultLevel;      // from a -0..-9 option (compress runs)
  bool level_given = false;       // a -0..-9 option was given
  bool explicit_extract = false;  // -d was given
  bool pause = false;             // at most one argument and no option
  bool extract = false;           // the run extracts (else compresses)
  bool show_usage = false;        // no name remained: print the usage text
  Command command = Command::kArchive;
  std::vector<const char*> names;  // B1..Bm, the arguments after the option
};

// A command line that cannot be run; text() is what the program prints.
class CommandLineError : public std::runtime_error {
 public:
  explicit CommandLineError(const std::string& text) : std::runtime_error(text) {}
  std::string text() const { return what(); }
};

// Parses argv[1..argc-1]. A first argument of a dash and one character is an
// option: -0..-9, -d, and the commands -l, -t, -c and -h; any other ends the run
// with CommandLineError("Valid options are -0 through -9 or -d\n"). A first
// argument that is exactly "--help" or "--version" is that command (a file
// of that name is reached as "./--help"). "-" alone and other longer
// arguments beginning with '-' are names. A recognised option or command
// clears the pause.
CommandLine parse_command_line(int argc, char** argv);

// Writes the usage text, with the default level quoted as 5.
void print_usage(FILE* out);

// The usage text followed by the commands beyond it, one line each, and a
// pointer to the manual page.
void print_help(FILE* out);

// True when a and b are equal once 'A'..'Z' are taken as 'a'..'z'.
bool names_equal_nocase(const char* a, const char* b);

// True when name is at least 8 characters long and ends in "." followed by
// "kavrel" in any letter case.
bool is_archive_name(const char* name);

}  // namespace kavrel::cli

#endif  // KAVREL_PROGRAMS_COMMAND_LINE_H_
