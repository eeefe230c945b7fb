/*
 * Builds a file under a random temporary name and gives it its final name only once its content is
 * flushed and closed. create opens the file and registers it with InterruptCleanup; a commit then
 * finishes the stream and links or renames within the same directory, while discard removes the
 * file. The directory descriptor, name and cleanup slot are held together until release drops
 * them.
 */
#include "driver/staged_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>

#include "driver/interrupt_cleanup.h"

namespace kavrel {

namespace {

constexpr char kNameCharacters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr int kAttempts = 100;

}  // namespace

int StagedFile::create(int dir_fd, mode_t mode) {
  discard();
  // An own descriptor keeps the later link, rename and unlink working even if the caller closes
  // dir_fd.
  int own_dir = fcntl(dir_fd, F_DUPFD_CLOEXEC, 0);
  if (own_dir < 0) return errno;
  std::random_device random;
  // The array holds 62 characters and a terminating NUL, so sizeof is 63 and the last index picked
  // is 61, the '9'.
  std::uniform_int_distribution<int> pick(0, int(sizeof kNameCharacters) - 2);
  int fd = -1;
  std::string name;
  // From its creation to its registration the file is invisible to the
  // handler: signals wait until it is registered.
  InterruptCleanup::Hold hold;
  for (int attempt = 0; attempt < kAttempts && fd < 0; ++attempt) {
    name = ".kavrel-";
    for (int i = 0; i < 6; ++i) name.push_back(kNameCharacters[pick(random)]);
    fd = openat(own_dir, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    // Only a name already taken is worth another try; O_EXCL reports it as EEXIST.
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    // Saved first, since close may overwrite errno.
    int error = errno;
    close(own_dir);
    return error;
  }
  int slot = InterruptCleanup::remember(own_dir, name.c_str());
  FILE* stream = fdopen(fd, "w+b");
  if (stream == nullptr) {
    int error = errno;
    InterruptCleanup::forget(slot);
    unlinkat(own_dir, name.c_str(), 0);
    close(fd);
    close(own_dir);
    return error;
  }
  stream_ = stream;
  dir_fd_ = own_dir;
  cleanup_slot_ = slot;
  name_ = std::move(name);
  return 0;
}

int StagedFile::finish(bool sync) {
  // A second call after a successful finish does nothing, so a file can be finished before its
  // commit.
  if (stream_ == nullptr) return pending() ? 0 : EBADF;
  FILE* stream = stream_;
  // Cleared before the close below, so that discard does not close the stream again.
  stream_ = nullptr;
  errno = 0;
  int error = 0;
  if (std::fflush(stream) != 0 || std::ferror(stream)) error = errno != 0 ? errno : EIO;
  // File systems that cannot sync (EINVAL) hold nothing a crash could lose.
  if (error == 0 && sync && fsync(fileno(stream)) != 0 && errno != EINVAL) error = errno;
  if (std::fclose(stream) != 0 && error == 0) error = errno != 0 ? errno : EIO;
  if (error != 0) discard();
  return error;
}

int StagedFile::commit_new(const char* name) {
  if (int error = finish()) return error;
  int error = 0;
  // Linking fails with EEXIST when name is taken, so an existing file is not replaced.
  bool linked = linkat(dir_fd_, name_.c_str(), dir_fd_, name, 0) == 0;
  if (!linked) {
    error = errno;
    // File systems without hard links: an exclusive rename does the same.
    if (error == EPERM || error == EOPNOTSUPP || error == ENOSYS || error == EMLINK) {
      error = renameat2(dir_fd_, name_.c_str(), dir_fd_, name, RENAME_NOREPLACE) == 0 ? 0 : errno;
      // The rename already moved the temporary name, so there is nothing to unlink.
      if (error == 0) {
        release();
        return 0;
      }
    }
  }
  // Reached with or without a link: after success the content lives on under name, after failure
  // this deletes it.
  unlinkat(dir_fd_, name_.c_str(), 0);
  release();
  return error;
}

int StagedFile::commit_replace(const char* name) {
  // Synced before the rename, so that a crash does not leave name pointing at unwritten data after
  // the old file is gone.
  if (int error = finish(true)) return error;
  if (renameat(dir_fd_, name_.c_str(), dir_fd_, name) != 0) {
    int error = errno;
    discard();
    return error;
  }
  release();
  return 0;
}

void StagedFile::discard() {
  if (!pending()) return;
  if (stream_ != nullptr) std::fclose(stream_);
  stream_ = nullptr;
  unlinkat(dir_fd_, name_.c_str(), 0);
  release();
}

void StagedFile::release() {
  // Forgotten before the close, while the registered descriptor is still valid.
  InterruptCleanup::forget(cleanup_slot_);
  cleanup_slot_ = -1;
  if (dir_fd_ >= 0) close(dir_fd_);
  dir_fd_ = -1;
  name_.clear();
}

}  // namespace kavrel
