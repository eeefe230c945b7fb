#ifndef KAVREL_DRIVER_STAGED_FILE_H_
#define KAVREL_DRIVER_STAGED_FILE_H_

#include <sys/types.h>

#include <cstdio>
#include <string>

namespace kavrel {

// A new file that is written under a temporary name in its directory and
// gets its real name only when it is complete, so that a reader never sees
// a partial file under that name:
//
//   StagedFile file;
//   if (int e = file.create(dir_fd)) ...;       // report e
//   write to file.stream() ...
//   if (int e = file.finish()) ...;             // a write error
//   if (int e = file.commit_new("name")) ...;   // or commit_replace()
//
// Until a commit succeeds, the temporary file is removed by discard(), by
// the destructor (so also when a fatal error unwinds past it) and, while an
// InterruptCleanup is installed, by a terminating signal. Errors are
// returned as errno values (0 for success); reporting them under the name
// the user knows is the caller's part.
class StagedFile {
 public:
  StagedFile() = default;
  ~StagedFile() { discard(); }
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;

  // Creates the temporary file ".kavrel-" + 6 random characters in the
  // directory dir_fd (kept open, as a duplicate, until commit or discard),
  // with permissions mode as limited by the umask, and opens it for reading
  // and writing in byte mode. Any previous file is discarded first.
  int create(int dir_fd, mode_t mode = 0666);

  // The open stream; nullptr before create() and after finish().
  FILE* stream() const { return stream_; }
  // True from create() until a commit or discard().
  bool pending() const { return dir_fd_ >= 0; }

  // Ends writing: flushes and closes the stream, with sync also waits until
  // the contents have reached the disk (fsync). On a write error the
  // temporary file is removed and the error returned. Commits call it when
  // it was not called before.
  int finish(bool sync = false);

  // Links the finished file to name in its directory without ever replacing
  // an entry of that name: EEXIST when one appeared meanwhile. On any
  // failure the temporary file is removed.
  int commit_new(const char* name);

  // Gives the file name (rename), replacing whatever name held, after its
  // contents have reached the disk, so that after a crash the name holds
  // either the old file or the whole new one. On failure the temporary file
  // is removed.
  int commit_replace(const char* name);

  // Closes and removes the temporary file; nothing when nothing is pending.
  void discard();

 private:
  void release();

  FILE* stream_ = nullptr;
  int dir_fd_ = -1;
  int cleanup_slot_ = -1;
  std::string name_;  // the temporary name inside the directory
};

}  // namespace kavrel

#endif  // KAVREL_DRIVER_STAGED_FILE_H_
