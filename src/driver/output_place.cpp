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
  problem_ = Problem::kNone;
  error_ = 0;
  // One component at a time from the root or the current directory, so that
  // no path the system resolves is longer than one name. The components of
  // the target directory (those that end inside the first prefix_len
  // characters) are followed even through links; the ones below it never.
  dir_fd_ = ::open(path[0] == '/' ? "/" : ".", kDirectoryFlags);
  if (dir_fd_ < 0) return fail(errno);
  size_t start = 0;
  for (;;) {
    const char* slash = std::strchr(path + start, '/');
    if (slash == nullptr) break;
    size_t end = size_t(slash - path);
    if (!enter(path, start, end, end < size_t(prefix_len), console)) return false;
    start = end + 1;
  }
  leaf_ = path + start;
  if (*leaf_ == '\0') return fail(EISDIR);
  return true;
}

// Moves dir_fd_ into the component path[begin, end), making it when it is
// missing.
bool OutputPlace::enter(const char* path, size_t begin, size_t end, bool follow, Console& console) {
  std::string name(path + begin, end - begin);
  if (name.empty() || name == ".") return true;
  const int flags = kDirectoryFlags | (follow ? 0 : O_NOFOLLOW);
  int next = openat(dir_fd_, name.c_str(), flags);
  if (next < 0 && errno == ENOENT) {
    if (mkdirat(dir_fd_, name.c_str(), 0777) == 0) {
      console.print("Created directory %s\n", shown_name(std::string(path, end).c_str()).c_str());
    } else if (errno != EEXIST) {
      // The cause is the directory that could not be made, not the absence it leaves.
      return fail(errno);
    }
    next = openat(dir_fd_, name.c_str(), flags);
  }
  if (next < 0) {
    int error = errno;
    struct stat st;
    if (!follow && fstatat(dir_fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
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
