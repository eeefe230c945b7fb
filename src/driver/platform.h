#ifndef KAVREL_DRIVER_PLATFORM_H_
#define KAVREL_DRIVER_PLATFORM_H_

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace kavrel {

// The few system operations the driver needs beyond C stdio: the attribute
// query, opening inputs, the directory walk and what a stream is open on.

// kFifo: a named pipe, or a pipe reached through /dev/stdin and the like;
// kOther: devices and sockets.
enum class FileKind { kMissing, kRegular, kDirectory, kSymbolicLink, kFifo, kOther };

// What a path names (symbolic links followed) and which object it is.
struct FileInfo {
  FileKind kind = FileKind::kMissing;
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t size = 0;  // meaningful for regular files

  bool same_object(const FileInfo& other) const {
    return kind != FileKind::kMissing && other.kind != FileKind::kMissing && device == other.device &&
           inode == other.inode;
  }
};

// The calls below that take a path also work for paths longer than the
// system resolves at once (ENAMETOOLONG): they then open their way one
// directory at a time, following symbolic links as the system would.

// Queries path. A path that cannot be queried for any reason is kMissing;
// errno then tells why. A symbolic link is followed, so the kind is never
// kSymbolicLink.
FileInfo query_file(const char* path);

// Opens path for reading in byte mode, as fopen(path, "rb"); nullptr with
// errno set when it cannot.
FILE* open_for_reading(const char* path);

// An open directory descriptor, closed with its owner; -1 when none.
class DirectoryHandle {
 public:
  explicit DirectoryHandle(int fd = -1) : fd_(fd) {}
  ~DirectoryHandle();
  DirectoryHandle(const DirectoryHandle&) = delete;
  DirectoryHandle& operator=(const DirectoryHandle&) = delete;

  int fd() const { return fd_; }
  bool is_open() const { return fd_ >= 0; }

 private:
  int fd_;
};

// Opens the directory that path names (links followed) for a walk; -1 with
// errno set when it cannot.
int open_directory(const char* path);

// The entry name of the open directory dir_fd, so that a walk resolves one
// name at a time whatever its depth. None follows a symbolic link at name:
// query_entry_at() gives kSymbolicLink for one, the two opens fail (ELOOP).
FileInfo query_entry_at(int dir_fd, const char* name);
int open_directory_at(int dir_fd, const char* name);
FILE* open_for_reading_at(int dir_fd, const char* name);

// The names of the entries of the open directory dir_fd except "." and "..",
// sorted in plain byte order, so that the same tree gives the same listing on
// every file system. dir_fd stays open and the caller's. Returns false (errno
// set) when the directory cannot be listed.
bool list_directory(int dir_fd, std::vector<std::string>& names);

// A new temporary file, open for reading and writing, that has no name
// (it is gone when closed, or when the process ends, however it ends), as
// tmpfile() gives, but in the directory $TMPDIR names, where set and usable,
// else in /tmp: spooled pipes may be large, and TMPDIR is where the user
// wants such files. nullptr with errno set when neither works.
FILE* open_temporary_file();

}  // namespace kavrel

#endif  // KAVREL_DRIVER_PLATFORM_H_
