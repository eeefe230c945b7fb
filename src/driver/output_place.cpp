#include "driver/output_place.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kavrel {

namespace {

constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

}  // namespace

OutputPlace::~OutputPlace() {
  if (dir_fd_ >= 0) close(dir_fd_);
}

bool OutputPlace::fail(int error) {
  problem_ = Problem::kSystemError;
  error_ = error != 0 ? error : EIO;
  return false;
}

bool OutputPlace::open(const char* path, int32_t prefix_len, Console& console) {
  if (dir_fd_ >= 0) close(dir_fd_);
  dir_fd_ = -1;
  problem_ = Problem::kNone;
  error_ = 0;
  const std::string text(path);
  size_t prefix = size_t(prefix_len);

  // The target directory: the prefix up to its last '/', or the current
  // directory. Its missing directories are made as the user named them.
  size_t split = prefix == 0 ? std::string::npos : text.rfind('/', prefix - 1);
  std::string target = split == std::string::npos ? std::string(".") : text.substr(0, split + 1);
  dir_fd_ = ::open(target.c_str(), kDirectoryFlags);
  if (dir_fd_ < 0 && errno == ENOENT) {
    int mkdir_error = 0;
    for (size_t i = 1; i < target.size(); ++i) {
      if (target[i] != '/') continue;
      std::string directory = target.substr(0, i);
      if (mkdir(directory.c_str(), 0777) == 0) {
        console.print("Created directory %s\n", shown_name(directory.c_str()).c_str());
      } else if (errno != EEXIST) {
        mkdir_error = errno;
      }
    }
    dir_fd_ = ::open(target.c_str(), kDirectoryFlags);
    // The cause is the directory that could not be made, not the absence it left.
    if (dir_fd_ < 0 && errno == ENOENT && mkdir_error != 0) errno = mkdir_error;
  }
  if (dir_fd_ < 0) return fail(errno);

  // Below the target: one component at a time, never through a link.
  size_t start = split == std::string::npos ? 0 : split + 1;
  for (;;) {
    size_t slash = text.find('/', start);
    if (slash == std::string::npos) break;
    if (!enter(path, slash, console)) return false;
    start = slash + 1;
  }
  leaf_ = path + start;
  if (*leaf_ == '\0') return fail(EISDIR);
  return true;
}

// Moves dir_fd_ into the component of path that ends at end (and starts
// after the previous '/').
bool OutputPlace::enter(const char* path, size_t end, Console& console) {
  size_t begin = end;
  while (begin > 0 && path[begin - 1] != '/') --begin;
  std::string name(path + begin, end - begin);
  if (name.empty() || name == ".") return true;
  int next = openat(dir_fd_, name.c_str(), kDirectoryFlags | O_NOFOLLOW);
  if (next < 0 && errno == ENOENT) {
    if (mkdirat(dir_fd_, name.c_str(), 0777) == 0) {
      console.print("Created directory %s\n", shown_name(std::string(path, end).c_str()).c_str());
    } else if (errno != EEXIST) {
      return fail(errno);
    }
    next = openat(dir_fd_, name.c_str(), kDirectoryFlags | O_NOFOLLOW);
  }
  if (next < 0) {
    int error = errno;
    struct stat st;
    if (fstatat(dir_fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
      problem_ = Problem::kSymbolicLink;
      link_path_.assign(path, end);
      return false;
    }
    return fail(error);
  }
  close(dir_fd_);
  dir_fd_ = next;
  return true;
}

}  // namespace kavrel
