#include "driver/archive_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace kavrel {

namespace {

// A device or FIFO written in place: its offset tells nothing (a FIFO has
// none, /dev/null's stays 0), so the stream counts the bytes it writes.
struct CountingCookie {
  int fd;
  off64_t position;
};

// Writes all of data, or fails with errno set (the stream then has its
// error flag, which the run checks).
ssize_t write_counted(void* cookie, const char* data, size_t size) {
  auto* state = static_cast<CountingCookie*>(cookie);
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::write(state->fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return -1;
    }
    done += size_t(n);
  }
  state->position += off64_t(size);
  return ssize_t(size);
}

// Only the position may be asked for.
int tell_counted(void* cookie, off64_t* offset, int whence) {
  auto* state = static_cast<CountingCookie*>(cookie);
  if ((whence == SEEK_CUR && *offset == 0) || (whence == SEEK_SET && *offset == state->position)) {
    *offset = state->position;
    return 0;
  }
  errno = ESPIPE;
  return -1;
}

int close_counted(void* cookie) {
  auto* state = static_cast<CountingCookie*>(cookie);
  int result = close(state->fd);
  delete state;
  return result;
}

// Opens name as fopen(name, "wb+") does, with a stream whose position is
// the count of bytes written; nullptr with errno set on failure.
FILE* open_counted(const char* name) {
  int fd = ::open(name, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  cookie_io_functions_t functions{};
  functions.write = write_counted;
  functions.seek = tell_counted;
  functions.close = close_counted;
  auto* cookie = new CountingCookie{fd, 0};
  FILE* stream = fopencookie(cookie, "wb", functions);
  if (stream == nullptr) {
    int error = errno;
    close(fd);
    delete cookie;
    errno = error;
  }
  return stream;
}

}  // namespace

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
      // Devices, FIFOs; for a directory the open reports EISDIR.
      direct_.reset(open_counted(name));
      return direct_ != nullptr ? 0 : errno;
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
