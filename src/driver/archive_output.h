#ifndef KAVREL_DRIVER_ARCHIVE_OUTPUT_H_
#define KAVREL_DRIVER_ARCHIVE_OUTPUT_H_

#include <cstdio>
#include <string>

#include "driver/staged_file.h"
#include "driver/stream_util.h"

namespace kavrel {

// The archive a compress run writes. It is written to a new temporary file
// beside the archive and takes the archive's name only in commit(), so that
// a run that fails, is interrupted or runs out of memory leaves an archive
// of that name as it was, and two runs writing one name each leave a whole
// archive (the later commit wins).
//
// A name that is a symbolic link to a regular file has the link's target
// replaced (the link stays). A name of something other than a regular file
// or a directory (a device such as /dev/null, a FIFO) is opened and written
// in place, as there is nothing to replace; its stream tells the count of
// bytes written as its position. An existing archive passes its
// permission bits (and, where the system allows, its owner) to the new one,
// and one that may not be written is not replaced.
class ArchiveOutput {
 public:
  ArchiveOutput() = default;
  ~ArchiveOutput();
  ArchiveOutput(const ArchiveOutput&) = delete;
  ArchiveOutput& operator=(const ArchiveOutput&) = delete;

  // Prepares writing the archive name; returns 0 or the errno to report for
  // name. The stream is then open for writing (and for reading, when it is
  // the temporary file).
  int open(const char* name);
  FILE* stream() const;

  // Makes the whole written stream the archive; returns 0 or the errno of
  // the failing write or rename, after which nothing of this run is left.
  int commit();

 private:
  StagedFile staged_;
  FileHandle direct_;
  int dir_fd_ = -1;
  std::string final_name_;  // inside dir_fd_
};

}  // namespace kavrel

#endif  // KAVREL_DRIVER_ARCHIVE_OUTPUT_H_
