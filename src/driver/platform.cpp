#include "driver/platform.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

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

}  // namespace

FileInfo query_file(const char* path) {
  struct stat st;
  if (stat(path, &st) != 0) return FileInfo();
  return file_info(st);
}

FileInfo query_entry(const char* path) {
  struct stat st;
  if (lstat(path, &st) != 0) return FileInfo();
  return file_info(st);
}

bool list_directory(const char* path, std::vector<std::string>& names) {
  names.clear();
  DIR* dir = opendir(path);
  if (dir == nullptr) return false;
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

}  // namespace kavrel
