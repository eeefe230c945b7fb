#ifndef KAVREL_DRIVER_INPUT_COLLECTION_H_
#define KAVREL_DRIVER_INPUT_COLLECTION_H_

#include <cstdint>
#include <vector>

#include "common/byte_string.h"
#include "common/memory_account.h"
#include "driver/console.h"
#include "driver/platform.h"

namespace kavrel {

// name without its leading "/" and "../" components (a pointer into name).
const char* strip_leading_parents(const char* name);

// Collects the inputs of a compress run into the two texts the archive is
// built from:
//  - file_list: one line per file as it goes into the archive header,
//    "<size>\t<stored name>\r\n";
//  - path_list: each file's full path followed by LF, in the same order.
// The stored name is the full path without its first prefix_len characters.
//
// Only regular files are collected. Directories are walked recursively with
// their entries in plain byte order; symbolic links met inside a directory
// are skipped with a note (a name passed to walk_path is followed), a
// directory already on the current path is not entered again, and the
// archive being written is never one of its own inputs. Stored names lose
// their leading "/" and "../" components, with one note per walk_path;
// files whose stored name extraction would still refuse, files of 2 GiB or
// more, and names that the header cannot hold (CR, LF, 0x1A) are skipped
// with a note on the error stream; so are unreadable files and directories.
// Every skip sets incomplete(), nothing ends the run.
class InputCollector {
 public:
  // archive: what the archive path named before collection (kMissing when
  // it did not exist yet).
  InputCollector(MemoryAccount& memory, Console& console, const FileInfo& archive);

  // Adds every file at or below path; returns how many it added.
  int32_t walk_path(const char* path, int32_t prefix_len);

  ByteString& file_list() { return file_list_; }
  ByteString& path_list() { return path_list_; }
  int32_t files() const { return files_; }
  bool incomplete() const { return incomplete_; }
  // How many inputs were reported (skipped or failed) so far.
  int32_t reports() const { return reports_; }

 private:
  // dir_fd: the open directory holding path, whose entry there is name; or
  // kNoDirectory for a name given to walk_path, which path itself reaches.
  static constexpr int kNoDirectory = -1;
  int32_t walk(ByteString& path, int32_t prefix_len, const FileInfo& info, int dir_fd, const char* name);
  int32_t add_input_file(const char* path, int32_t prefix_len, int dir_fd, const char* name);
  void skip(const char* path, const char* reason);
  void report_error(const char* path, int error_number);

  MemoryAccount& memory_;
  Console& console_;
  FileInfo archive_;
  ByteString file_list_;
  ByteString path_list_;
  std::vector<FileInfo> open_directories_;  // the directories on the current path
  int32_t files_ = 0;
  bool incomplete_ = false;
  int32_t reports_ = 0;
  const char* walk_root_ = "";  // the path given to walk_path
  bool stripped_ = false;       // the note on stripped names was given for it
};

}  // namespace kavrel

#endif  // KAVREL_DRIVER_INPUT_COLLECTION_H_
