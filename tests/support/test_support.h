#ifndef KAVREL_TESTS_SUPPORT_TEST_SUPPORT_H_
#define KAVREL_TESTS_SUPPORT_TEST_SUPPORT_H_

// Helpers shared by the unit and end-to-end tests:
//  - TempDir: a fresh directory removed with everything in it at the end;
//  - file helpers: read_file / write_file / make_dirs / path_exists;
//  - running kavrel: run_kavrel (the built executable, KAVREL_BINARY, as a
//    child process) and run_kavrel_in_process (the command line in this
//    process, over the internal run with RunOptions' switches, its streams
//    captured); both give exit status, standard output and error;
//    level_option(5) is "-5";
//  - strip_progress: removes the progress counter from captured output;
//  - the sample corpus: corpus_file("prose.txt") or the
//    KAVREL_CORPUS_FILE_OR_SKIP macro (KAVREL_CORPUS first, else the build's
//    default corpus directory; tests skip when a file is absent).

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "driver/run.h"

namespace kavrel::test {

// A new, empty directory under $TMPDIR (or /tmp), removed recursively when
// the object goes. Names given to its helpers are relative to it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // path() + "/" + relative.
  std::string operator/(const std::string& relative) const { return path_ + "/" + relative; }
  // Writes a file below the directory, creating missing parent directories.
  std::string write(const std::string& relative, const std::string& content) const;

 private:
  std::string path_;
};

// The whole file as bytes; "" and *ok false when it cannot be read.
std::string read_file(const std::string& path, bool* ok = nullptr);
// Creates or replaces path with content, creating missing parent
// directories first. False on any failure.
bool write_file(const std::string& path, const std::string& content);
// mkdir -p.
bool make_dirs(const std::string& path);
bool path_exists(const std::string& path);
// Removes path and everything below it (symbolic links are not followed).
void remove_tree(const std::string& path);

// What a run printed and returned.
struct RunResult {
  int status = -1;  // exit status (128 + signal for a child killed by one)
  std::string out;
  std::string err;
  int64_t max_resident_kib = 0;  // a child's peak resident memory
};

struct ProcessOptions {
  std::string stdin_path = "/dev/null";  // the closing pause reads from here
  std::string cwd;                       // working directory; "" keeps the current one
  int64_t file_size_limit = -1;          // RLIMIT_FSIZE in bytes for the child, -1 none
  int64_t address_space_limit = -1;      // RLIMIT_AS in bytes for the child, -1 none
  bool merge_err = false;                // err goes to out (order check); err stays ""
  bool unprivileged = false;             // a child of root runs as user and group 65534
  // Standard input and/or output on a pseudo-terminal (raw mode: bytes pass
  // unchanged) instead of stdin_path and the capture file; what the child
  // writes to the terminal is its out. terminal_input is typed at it.
  bool terminal_in = false;
  bool terminal_out = false;
  std::string terminal_input;
  int terminal_columns = 80;  // the pseudo-terminal's width
};

// A started child program whose output is captured; wait() collects it.
class ChildProcess {
 public:
  ChildProcess(const std::vector<std::string>& argv, const ProcessOptions& options = {});
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  int pid() const { return pid_; }
  // Waits for the child (once) and returns what it printed and its status.
  RunResult wait();

 private:
  int pid_ = -1;
  std::FILE* out_ = nullptr;
  std::FILE* err_ = nullptr;
  int terminal_ = -1;           // the pseudo-terminal's master side
  bool read_terminal_ = false;  // out is on the terminal
  RunResult result_;
  bool waited_ = false;
};

// Runs the program at argv[0] with the arguments that follow, and waits.
RunResult run_program(const std::vector<std::string>& argv, const ProcessOptions& options = {});

// The argv that runs the built kavrel executable with args.
std::vector<std::string> kavrel_argv(const std::vector<std::string>& args);

// Runs the built kavrel executable with args (program name excluded).
RunResult run_kavrel(const std::vector<std::string>& args, const ProcessOptions& options = {});

// The option of a level: "-0" .. "-9".
inline std::string level_option(int level) { return std::string{'-', char('0' + level)}; }

// Runs the command line in this process with args (program name excluded),
// its compress and extract runs made by run_archive with options; standard
// output and error are capture files, standard input an empty file.
RunResult run_kavrel_in_process(const std::vector<std::string>& args, RunOptions options = RunOptions());

// The names in a directory (not "." and ".."), sorted; empty when it
// cannot be listed.
std::vector<std::string> list_names(const std::string& directory);

// Removes every progress counter (12 columns followed by 12 backspaces).
std::string strip_progress(const std::string& text);

// The directory of sample files: $KAVREL_CORPUS, else the build's default;
// "" when it does not exist.
std::string corpus_dir();
// The path of a sample file, "" when it is absent.
std::string corpus_file(const std::string& name);

}  // namespace kavrel::test

// Declares std::string var holding the sample's path, or skips the test.
// var is the name declared, so it cannot be parenthesised.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define KAVREL_CORPUS_FILE_OR_SKIP(var, name)          \
  std::string var = ::kavrel::test::corpus_file(name); \
  if (var.empty()) GTEST_SKIP() << "sample file " << (name) << " absent"
// NOLINTEND(bugprone-macro-parentheses)

#endif  // KAVREL_TESTS_SUPPORT_TEST_SUPPORT_H_
