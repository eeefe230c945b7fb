/*
 * Gives tests scratch directories, file helpers and two ways to run the command line, both ending
 * in a RunResult. ChildProcess forks in its constructor with output going to temporary files or a
 * pseudo-terminal; wait() drains the terminal, reaps the child and then reads the files. The
 * in-process run hands similar temporary files to the command line code directly, so process
 * options such as limits and working directory do not apply to it.
 */
#include "support/test_support.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>

#include "programs/command_line_run.h"
#include "support/internal_calls.h"

namespace kavrel::test {

namespace fs = std::filesystem;

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/kavrel-test-XXXXXX";
  // mkdtemp replaces the X characters in place, so it needs a writable, null-terminated copy of
  // the pattern.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) == nullptr) {
    std::perror("mkdtemp");
    std::abort();
  }
  path_ = buffer.data();
}

TempDir::~TempDir() { remove_tree(path_); }

std::string TempDir::write(const std::string& relative, const std::string& content) const {
  std::string full = *this / relative;
  write_file(full, content);
  return full;
}

std::string read_file(const std::string& path, bool* ok) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (ok != nullptr) *ok = false;
    return "";
  }
  std::ostringstream text;
  text << in.rdbuf();
  // An empty file also yields "", so ok is what tells it from one that could not be opened.
  if (ok != nullptr) *ok = true;
  return text.str();
}

bool write_file(const std::string& path, const std::string& content) {
  fs::path parent = fs::path(path).parent_path();
  if (!parent.empty() && !make_dirs(parent.string())) return false;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  out.write(content.data(), std::streamsize(content.size()));
  return bool(out);
}

bool make_dirs(const std::string& path) {
  std::error_code error;
  fs::create_directories(path, error);
  // create_directories reports false for a directory that already exists, so success is judged by
  // what is there afterwards.
  return fs::is_directory(path, error);
}

bool path_exists(const std::string& path) {
  struct stat st;
  // lstat does not follow links, so a dangling symbolic link counts as existing.
  return lstat(path.c_str(), &st) == 0;
}

void remove_tree(const std::string& path) {
  // Make everything writable first so read-only test fixtures go too.
  std::error_code error;
  if (fs::is_directory(fs::symlink_status(path, error))) {
    for (auto it = fs::recursive_directory_iterator(path, fs::directory_options::skip_permission_denied, error);
         it != fs::recursive_directory_iterator(); it.increment(error)) {
      if (error) break;
      // is_directory follows links, so without the second test the permissions of a link's target
      // outside the tree would change. The iterator enters a directory only on the next increment,
      // after the permissions are added here.
      if (it->is_directory(error) && !it->is_symlink(error)) {
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, error);
      }
    }
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, error);
  }
  fs::remove_all(path, error);
}

namespace {

// Reads the stream from its start and closes it, so f must not be used afterwards.
std::string slurp(FILE* f) {
  std::string text;
  std::fflush(f);
  std::rewind(f);
  for (int c; (c = std::fgetc(f)) != EOF;) text.push_back(char(c));
  std::fclose(f);
  return text;
}

}  // namespace

namespace {

// Opens a pseudo-terminal in raw mode, columns wide: its master side in
// *master, the other side returned (-1 on failure).
int open_terminal(int* master, int columns) {
  *master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (*master < 0) return -1;
  int side = -1;
  if (grantpt(*master) == 0 && unlockpt(*master) == 0) side = open(ptsname(*master), O_RDWR | O_NOCTTY | O_CLOEXEC);
  struct termios mode;
  if (side >= 0 && tcgetattr(side, &mode) == 0) {
    // Raw mode turns off echo and line feed translation, so typed input does not show up in the
    // output and "\n" does not become "\r\n".
    cfmakeraw(&mode);
    tcsetattr(side, TCSANOW, &mode);
    struct winsize size {};
    size.ws_row = 24;
    size.ws_col = static_cast<unsigned short>(columns);
    ioctl(side, TIOCSWINSZ, &size);
  }
  return side;
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const ProcessOptions& options) {
  out_ = std::tmpfile();
  err_ = std::tmpfile();
  int master = -1, side = -1;
  if (options.terminal_in || options.terminal_out) {
    side = open_terminal(&master, options.terminal_columns);
    if (side < 0) {
      std::perror("pseudo-terminal");
      std::abort();
    }
  }
  std::fflush(stdout);
  std::fflush(stderr);
  pid_ = fork();
  if (pid_ == 0) {
    // Opened before chdir, so a relative stdin_path is resolved against the parent's directory,
    // while a relative argv[0] is resolved against options.cwd.
    int in = options.terminal_in ? side : open(options.stdin_path.c_str(), O_RDONLY);
    if (in >= 0) dup2(in, 0);
    dup2(options.terminal_out ? side : fileno(out_), 1);
    // Merged output shares one file offset with standard output when that goes to out_, so the two
    // interleave in the order written.
    dup2(fileno(options.merge_err ? out_ : err_), 2);
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
    // The ignored signal and the limits set here survive execv. The file size limit covers the
    // capture files too.
    if (options.file_size_limit >= 0) {
      // A write past the limit then fails with EFBIG instead of a signal.
      signal(SIGXFSZ, SIG_IGN);
      struct rlimit limit;
      limit.rlim_cur = limit.rlim_max = rlim_t(options.file_size_limit);
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    if (options.address_space_limit >= 0) {
      struct rlimit limit;
      limit.rlim_cur = limit.rlim_max = rlim_t(options.address_space_limit);
      setrlimit(RLIMIT_AS, &limit);
    }
    // The group goes first, since after setuid the process may no longer change it. A caller that
    // is not root skips this. Exit codes 125, 126 and 127 mark failures here, in chdir and in
    // execv.
    if (options.unprivileged && geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(125);
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  // The parent must give up its copy of this side: while it stays open, the read loop in wait()
  // never sees the terminal closed and would hang.
  if (side >= 0) close(side);
  if (master >= 0) {
    const std::string& typed = options.terminal_input;
    if (!typed.empty() && write(master, typed.data(), typed.size()) < 0) std::perror("terminal input");
    // Kept open until wait(): closing it would hang the terminal up.
    terminal_ = master;
    read_terminal_ = options.terminal_out;
  }
}

// Waiting here reaps the child and closes the capture files even when the test never called
// wait().
ChildProcess::~ChildProcess() { wait(); }

// The first call does the work and stores the result; later calls, the destructor's included,
// return the stored copy.
RunResult ChildProcess::wait() {
  if (waited_) return result_;
  waited_ = true;
  // Everything the child writes to the terminal, until its side is closed
  // (EIO), so that it never blocks on a full terminal.
  char buffer[4096];
  for (ssize_t got;
       read_terminal_ && ((got = read(terminal_, buffer, sizeof buffer)) > 0 || (got < 0 && errno == EINTR));) {
    if (got > 0) result_.out.append(buffer, size_t(got));
  }
  int status = 0;
  struct rusage usage {};
  // A signal may interrupt the wait, so it is retried on EINTR. wait4 also reports the resource
  // usage of this one child.
  while (wait4(pid_, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  result_.max_resident_kib = int64_t(usage.ru_maxrss);
  if (terminal_ >= 0) close(terminal_);
  terminal_ = -1;
  // A child killed by SIGKILL (9) gives 128 + 9 = 137.
  result_.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  // Appended, because out may already hold what was read from the terminal.
  result_.out += slurp(out_);
  result_.err = slurp(err_);
  return result_;
}

RunResult run_program(const std::vector<std::string>& argv, const ProcessOptions& options) {
  return ChildProcess(argv, options).wait();
}

std::vector<std::string> kavrel_argv(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {KAVREL_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

RunResult run_kavrel(const std::vector<std::string>& args, const ProcessOptions& options) {
  return run_program(kavrel_argv(args), options);
}

RunResult run_kavrel_in_process(const std::vector<std::string>& args, RunOptions options) {
  FILE* out = std::tmpfile();
  FILE* err = std::tmpfile();
  FILE* in = std::tmpfile();
  cli::Streams streams;
  streams.out = out;
  streams.err = err;
  streams.in = in;
  std::vector<std::string> storage = {"kavrel"};
  storage.insert(storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  argv.reserve(storage.size() + 1);
  // The pointers go into storage's strings, so they are taken only after storage is complete;
  // growing it later would invalidate them.
  for (std::string& a : storage) argv.push_back(a.data());
  argv.push_back(nullptr);
  const InternalCalls calls(std::move(options));
  RunResult result;
  result.status = cli::run_command_line(int(storage.size()), argv.data(), streams, &calls);
  // slurp closes out and err, which leaves only in to close here.
  result.out = slurp(out);
  result.err = slurp(err);
  std::fclose(in);
  return result;
}

std::vector<std::string> list_names(const std::string& directory) {
  std::vector<std::string> names;
  std::error_code error;
  // A directory that cannot be opened sets error and ends the loop at once. Entries come in no
  // particular order, hence the sort below.
  for (auto it = fs::directory_iterator(directory, error); !error && it != fs::directory_iterator();
       it.increment(error)) {
    names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string strip_progress(const std::string& text) {
  static const std::string kBackspaces(12, '\b');
  std::string result = text;
  for (size_t at; (at = result.find(kBackspaces)) != std::string::npos;) {
    // With "abc", 12 counter columns and 12 backspaces, at is 15, begin is 3 and 24 characters go,
    // leaving "abc". Fewer than 12 characters before the backspaces are removed down to the start.
    size_t begin = at >= 12 ? at - 12 : 0;
    result.erase(begin, at + 12 - begin);
  }
  return result;
}

std::string corpus_dir() {
  const char* env = std::getenv("KAVREL_CORPUS");
  std::string dir = env != nullptr && *env != '\0' ? env : KAVREL_DEFAULT_CORPUS;
  std::error_code error;
  // A KAVREL_CORPUS that names no directory gives "" and does not fall back to the default.
  return fs::is_directory(dir, error) ? dir : "";
}

std::string corpus_file(const std::string& name) {
  std::string dir = corpus_dir();
  if (dir.empty()) return "";
  std::string path = dir + "/" + name;
  std::error_code error;
  return fs::is_regular_file(path, error) ? path : "";
}

}  // namespace kavrel::test
