#include "driver/platform.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace kavrel {

namespace {

FileInfo file_info(const struct stat& st) {
  FileInfo info;
  if (S_ISREG(st.st_mode)) {
    info.kind = FileKind::kRegular;
  } else if (S_ISDIR(st.st_mode)) {
    info.kind = FileKind::kDirectory;
  } else if (S_ISLNK(st.st_mode)) {
    info.kind = FileKind::kSymbolicLink;
  } else if (S_ISFIFO(st.st_mode)) {
    info.kind = FileKind::kFifo;
  } else {
    info.kind = FileKind::kOther;
  }
  info.device = uint64_t(st.st_dev);
  info.inode = uint64_t(st.st_ino);
  info.size = int64_t(st.st_size);
  return info;
}

constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

// The directory holding path's last component, opened one component at a
// time from the root or the current directory, so that no name the system
// resolves is longer than one component; *leaf is set to that last
// component. -1 with errno set when the way is blocked.
int open_parent(const char* path, const char** leaf) {
  int fd = open(path[0] == '/' ? "/" : ".", kDirectoryFlags);
  const char* start = path;
  for (const char* slash = std::strchr(start, '/'); fd >= 0 && slash != nullptr; slash = std::strchr(start, '/')) {
    std::string name(start, size_t(slash - start));
    start = slash + 1;
    if (name.empty()) continue;
    int next = openat(fd, name.c_str(), kDirectoryFlags);
    int error = errno;
    close(fd);
    errno = error;
    fd = next;
  }
  *leaf = start;
  return fd;
}

// A stream over fd (closed when no stream can be made); nullptr for fd < 0.
FILE* fdopen_or_close(int fd, const char* mode) {
  if (fd < 0) return nullptr;
  FILE* stream = fdopen(fd, mode);
  if (stream == nullptr) {
    int error = errno;
    close(fd);
    errno = error;
  }
  return stream;
}

}  // namespace

FileInfo query_file(const char* path) {
  struct stat st;
  if (stat(path, &st) == 0) return file_info(st);
  if (errno != ENAMETOOLONG) return FileInfo();
  const char* leaf = nullptr;
  DirectoryHandle parent(open_parent(path, &leaf));
  if (!parent.is_open() || fstatat(parent.fd(), leaf, &st, 0) != 0) return FileInfo();
  return file_info(st);
}

FILE* open_for_reading(const char* path) {
  FILE* stream = std::fopen(path, "rb");
  if (stream != nullptr || errno != ENAMETOOLONG) return stream;
  const char* leaf = nullptr;
  DirectoryHandle parent(open_parent(path, &leaf));
  if (!parent.is_open()) return nullptr;
  return fdopen_or_close(openat(parent.fd(), leaf, O_RDONLY | O_CLOEXEC), "rb");
}

DirectoryHandle::~DirectoryHandle() {
  if (fd_ >= 0) close(fd_);
}

int open_directory(const char* path) {
  int fd = open(path, kDirectoryFlags);
  if (fd >= 0 || errno != ENAMETOOLONG) return fd;
  const char* leaf = nullptr;
  DirectoryHandle parent(open_parent(path, &leaf));
  if (!parent.is_open()) return -1;
  return openat(parent.fd(), leaf, kDirectoryFlags);
}

FileInfo query_entry_at(int dir_fd, const char* name) {
  struct stat st;
  if (fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return FileInfo();
  return file_info(st);
}

int open_directory_at(int dir_fd, const char* name) { return openat(dir_fd, name, kDirectoryFlags | O_NOFOLLOW); }

FILE* open_for_reading_at(int dir_fd, const char* name) {
  return fdopen_or_close(openat(dir_fd, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC), "rb");
}

bool list_directory(int dir_fd, std::vector<std::string>& names) {
  names.clear();
  // fdopendir takes over the descriptor it is given: a copy of the caller's,
  // read from its start.
  int own = fcntl(dir_fd, F_DUPFD_CLOEXEC, 0);
  if (own < 0) return false;
  DIR* dir = fdopendir(own);
  if (dir == nullptr) {
    int error = errno;
    close(own);
    errno = error;
    return false;
  }
  rewinddir(dir);
  for (;;) {
    errno = 0;
    struct dirent* entry = readdir(dir);
    if (entry == nullptr) break;
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    names.push_back(std::move(name));
  }
  int read_error = errno;
  closedir(dir);
  if (read_error != 0) {
    errno = read_error;
    return false;
  }
  // std::string compares as unsigned char: plain byte order.
  std::sort(names.begin(), names.end());
  return true;
}

namespace {

// A descriptor of a new file in dir without a name: O_TMPFILE where the
// system and the file system have it; elsewhere a file made by mkostemp
// (mode 0600, a name no one else can have taken) and unlinked at once.
int unnamed_file_in(const char* dir) {
#ifdef O_TMPFILE
  int fd = open(dir, O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  // Not offered here (an older kernel takes the flag for O_DIRECTORY).
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return -1;
#endif
  std::string path = std::string(dir) + "/.kavrel-spool-XXXXXX";
  int named = mkostemp(path.data(), O_CLOEXEC);
  if (named < 0) return -1;
  unlink(path.c_str());
  return named;
}

}  // namespace

FILE* open_temporary_file() {
  const char* chosen = std::getenv("TMPDIR");
  int fd = -1;
  if (chosen != nullptr && chosen[0] != '\0') fd = unnamed_file_in(chosen);
  // An unusable TMPDIR leaves the run where it was before: in /tmp.
  if (fd < 0) fd = unnamed_file_in("/tmp");
  if (fd < 0) return nullptr;
  FILE* file = fdopen(fd, "w+b");
  if (file == nullptr) {
    int error = errno;
    close(fd);
    errno = error;
  }
  return file;
}

}  // namespace kavrel
