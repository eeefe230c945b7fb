#ifndef KAVREL_DRIVER_PLATFORM_H_
#define KAVREL_DRIVER_PLATFORM_H_

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace kavrel {

// The few system operations the driver needs beyond C stdio: the attribute
// query and the directory listing.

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

// Queries path. A path that cannot be queried for any reason is kMissing;
// errno then tells why. A symbolic link is followed, so the kind is never
// kSymbolicLink.
FileInfo query_file(const char* path);

// As query_file, but a symbolic link at the last component is not followed:
// it is kSymbolicLink.
FileInfo query_entry(const char* path);

// The names of a directory's entries except "." and "..", sorted in plain
// byte order, so that the same tree gives the same listing on every file
// system. Returns false (errno set) when the directory cannot be listed.
bool list_directory(const char* path, std::vector<std::string>& names);

}  // namespace kavrel

#endif  // KAVREL_DRIVER_PLATFORM_H_
