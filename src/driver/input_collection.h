#ifndef KAVREL_DRIVER_INPUT_COLLECTION_H_
#define KAVREL_DRIVER_INPUT_COLLECTION_H_

#include <cstdint>
#include <cstdio>
#include <vector>

#include "common/byte_string.h"
#include "common/memory_account.h"
#include "common/zeroed_array.h"
#include "driver/archive_header.h"
#include "driver/console.h"
#include "driver/platform.h"
#include "driver/spool.h"
#include "driver/stream_util.h"
#include "kavrel/kavrel.h"

namespace kavrel {

// name without its leading "/" and "../" components (a pointer into name).
const char* strip_leading_parents(const char* name);

// Collects the inputs of a compress run into the list of files the archive
// is built from, in archive order: per file its stored name, the path it is
// read from and its size (and, for data that is not a file on disk, the open
// stream that holds it). The stored name of a path input is the full path
// without its first prefix_len characters.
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
// A pipe or FIFO named to walk_path (not one met inside a directory) is read
// to its end into an unnamed temporary file, as is a caller's Source
// (add_caller_input); devices and sockets are skipped. Every skip sets
// incomplete(), nothing ends the run (a Source's SourceError, or any other
// exception it throws, passes out).
class InputCollector {
 public:
  // archive: what the archive path named before collection (kMissing when
  // it did not exist yet). limits: what the header written for the files
  // may hold; a file whose list line would pass them is skipped with a note,
  // so that the archive of the others can be read.
  InputCollector(MemoryAccount& memory, Console& console, const FileInfo& archive,
                 const HeaderLimits& limits = HeaderLimits());

  // Adds every file at or below path; returns how many it added.
  int32_t walk_path(const char* path, int32_t prefix_len);
  // Adds a bytes or source input (input.name set); returns 1 when added.
  int32_t add_caller_input(const Input& input);

  int32_t files() const { return files_; }
  // File i, 0 <= i < files(): stored name, path (empty for caller data),
  // listed size, and the open stream holding its bytes (nullptr: open the
  // path).
  const char* stored_name(int32_t i) const { return texts_.data() + entries_[size_t(i)].name_at; }
  const char* path(int32_t i) const { return texts_.data() + entries_[size_t(i)].path_at; }
  int32_t size(int32_t i) const { return entries_[size_t(i)].size; }
  FILE* stream(int32_t i) const;

  bool incomplete() const { return incomplete_; }
  // How many inputs were reported (skipped or failed) so far.
  int32_t reports() const { return reports_; }

 private:
  struct CollectedFile {
    int64_t name_at;  // offsets into texts_ of NUL-terminated texts
    int64_t path_at;
    int32_t size;
    int32_t stream;  // index into streams_, or -1
  };

  // dir_fd: the open directory holding path, whose entry there is name; or
  // kNoDirectory for a name given to walk_path, which path itself reaches.
  static constexpr int kNoDirectory = -1;
  int32_t walk(ByteString& path, int32_t prefix_len, const FileInfo& info, int dir_fd, const char* name);
  int32_t add_input_file(const char* path, int32_t prefix_len, int dir_fd, const char* name);
  // A pipe or FIFO named on its own: its bytes, spooled.
  int32_t add_pipe(const char* path, int32_t prefix_len);
  // The stored name after the checks every stored name passes (nullptr, after
  // the note, when the file is skipped).
  const char* checked_stored_name(const char* path, const char* stored);
  // nullptr when the list line of a file of size bytes under stored fits
  // the header's bounds (then counted as taken), else the reason to skip.
  const char* take_list_line(const char* stored, int64_t size);
  void add_entry(const char* stored, const char* path, int64_t size, FileHandle stream);
  // Adds a spooled stream under stored (path: the file on disk, empty for a
  // caller's input), or reports under shown why it cannot be stored. Returns
  // the files added (0 or 1).
  int32_t add_spooled(const char* stored, const char* path, const char* shown, Spooled& spooled);
  int64_t add_text(const char* text);
  void skip(const char* path, const char* reason);
  void report_error(const char* path, int error_number);

  MemoryAccount& memory_;
  Console& console_;
  FileInfo archive_;
  HeaderLimits limits_;
  int64_t header_bytes_;  // of the header so far, with its header line and end marker
  ZeroedArray<CollectedFile> entries_;
  ZeroedArray<char> texts_;
  int64_t texts_used_ = 0;
  std::vector<FileHandle> streams_;
  std::vector<FileInfo> open_directories_;  // the directories on the current path
  int32_t files_ = 0;
  bool incomplete_ = false;
  int32_t reports_ = 0;
  const char* walk_root_ = "";  // the path given to walk_path
  bool stripped_ = false;       // the note on stripped names was given for it
};

}  // namespace kavrel

#endif  // KAVREL_DRIVER_INPUT_COLLECTION_H_
