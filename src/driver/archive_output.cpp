#include "driver/archive_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "driver/caller_streams.h"

namespace kavrel {

ArchiveOutput::~ArchiveOutput() {
  staged_.discard();
  if (dir_fd_ >= 0) close(dir_fd_);
}

int ArchiveOutput::open(const char* name) {
  std::string target = name;
  struct stat st;
  bool existing = false;
  if (lstat(name, &st) == 0) {
    if (S_ISLNK(st.st_mode) && stat(name, &st) == 0 && S_ISREG(st.st_mode)) {
      char* resolved = realpath(name, nullptr);
      if (resolved == nullptr) return errno;
      target = resolved;
      std::free(resolved);
      existing = true;
    } else if (S_ISREG(st.st_mode)) {
      existing = true;
    } else if (!S_ISLNK(st.st_mode)) {
      // Devices, FIFOs; for a directory the open reports EISDIR. Their
      // offset tells nothing (a FIFO has none, /dev/null's stays 0), so the
      // stream counts the bytes written.
      int fd = ::open(name, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
      if (fd < 0) return errno;
      direct_.reset(open_counting_stream(fd));
      return 0;
    }
    // A link to nothing is replaced by the archive.
  }
  if (existing && access(target.c_str(), W_OK) != 0) return errno;

  size_t slash = target.rfind('/');
  std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
  final_name_ = slash == std::string::npos ? target : target.substr(slash + 1);
  dir_fd_ = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd_ < 0) return errno;
  if (int error = staged_.create(dir_fd_)) return error;
  if (existing) {
    int fd = fileno(staged_.stream());
    // Best effort: only a privileged run may give a file away.
    [[maybe_unused]] int owner_kept = fchown(fd, st.st_uid, st.st_gid);
    fchmod(fd, st.st_mode & 07777);
  }
  return 0;
}

FILE* ArchiveOutput::stream() const { return direct_ != nullptr ? direct_.get() : staged_.stream(); }

int ArchiveOutput::commit() {
  if (direct_ != nullptr) {
    FILE* stream = direct_.release();
    errno = 0;
    int error = 0;
    if (std::fflush(stream) != 0 || std::ferror(stream)) error = errno != 0 ? errno : EIO;
    if (std::fclose(stream) != 0 && error == 0) error = errno != 0 ? errno : EIO;
    return error;
  }
  return staged_.commit_replace(final_name_.c_str());
}

}  // namespace kavrel
