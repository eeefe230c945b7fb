#ifndef KAVREL_KAVREL_H_
#define KAVREL_KAVREL_H_

// kavrel as a library: compress files and directory trees into an archive,
// extract an archive into a directory (comparing the files already there), and
// list an archive's stored names and sizes.
//
// The archives are the ones the kavrel program writes and reads, byte for
// byte. The library never writes to standard output or standard error and
// never ends the process: everything it has to say goes to the caller's
// Observer and into the returned Result. Each call is one run that owns all
// its state (models, coder, memory); runs made one after another share
// nothing. Runs must not overlap in one process: a run handles the
// terminating signals (SIGINT, SIGTERM, ...) whose disposition is the default
// one, so that an interrupted run removes its half-written files before the
// signal ends the process, and puts the defaults back at its end.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kavrel/version.h"

namespace kavrel {

inline constexpr int kMinLevel = 0;
inline constexpr int kMaxLevel = 9;
inline constexpr int kDefaultLevel = 5;

// What became of one file of a run.
enum class FileOutcome {
  kStored,            // compressed into the archive
  kChangedWhileRead,  // stored, but the file's size changed while it was read:
                      // the archive holds the listed size (padded with 0xFF
                      // when it shrank), which may not be what is on disk now
  kSkipped,           // an input left out of the archive; reason says why
  kExtracted,         // a new file holds the stored bytes
  kIdentical,         // an existing file equals the stored bytes and was left alone
  kDiffers,           // an existing file differs from the stored bytes (or is
                      // longer); differs_at tells where. It was left alone.
  kNotExtracted,      // nothing was written for this stored file; reason says why
};

// One file's outcome.
struct FileResult {
  // The stored name (relative, '/' separated); empty for a skipped input.
  std::string name;
  std::string path;  // the path on disk: the input read, or the file extracted or compared
  int64_t size = 0;  // bytes listed for the file in the archive (0 for a skipped input)
  FileOutcome outcome = FileOutcome::kStored;
  // kDiffers: the offset of the first byte that differs; equal to size when
  // the existing file holds the stored bytes and more. -1 otherwise.
  int64_t differs_at = -1;
  std::string reason;  // kSkipped, kNotExtracted: why, in words; else empty
};

// How a run ended, in the spirit of leveldb's Status. A run either completes
// (kOk, or kIncomplete when something was left undone: an input not found or
// skipped, a file that differs, a file not extracted) or ends early with one
// of the other kinds; message() then says why, in the words the kavrel
// program prints.
class Result {
 public:
  enum class Kind {
    kOk,
    kIncomplete,
    kNotAnArchive,  // the file does not begin with a kavrel header line
    kCorrupted,     // the header or the coded stream does not make sense
    kTruncated,     // the archive ends before the data it announces
    kIoError,       // a file or the archive could not be opened, read or written
    kOutOfMemory,
    kUsage,  // the request itself is not valid (for example a bad level)
  };

  Result() = default;

  Kind kind() const { return kind_; }
  // True for kOk only.
  bool ok() const { return kind_ == Kind::kOk; }
  // True when the run did everything up to its end (kOk or kIncomplete).
  bool completed() const { return kind_ == Kind::kOk || kind_ == Kind::kIncomplete; }
  // Why the run ended early or what was left undone; empty for kOk.
  const std::string& message() const { return message_; }

  // Every file the run handled, in the order it handled them. A compress
  // run: first the inputs skipped while the inputs were collected, then the
  // stored files in archive order. An extract run: the stored files in
  // archive order. A run that ended early holds the files handled before.
  const std::vector<FileResult>& files() const { return files_; }

  // Compress: the bytes of all stored files, and the archive's length.
  // Extract: the archive's length, and the bytes decoded for its files.
  int64_t bytes_in() const { return bytes_in_; }
  int64_t bytes_out() const { return bytes_out_; }
  // The most memory the run held at once, in bytes (the figure the kavrel
  // program reports as "used N bytes of memory").
  uint64_t memory_used() const { return memory_used_; }
  // The level of the archive written, or of the archive whose header was
  // read; -1 before that.
  int level() const { return level_; }

  // "ok", "incomplete", "not an archive", "corrupted", "truncated",
  // "I/O error", "out of memory" or "usage".
  static const char* kind_name(Kind kind);

 private:
  friend class ResultBuilder;

  Kind kind_ = Kind::kOk;
  std::string message_;
  std::vector<FileResult> files_;
  int64_t bytes_in_ = 0;
  int64_t bytes_out_ = 0;
  uint64_t memory_used_ = 0;
  int level_ = -1;
};

// How far a run has got.
struct Progress {
  int64_t done = 0;   // bytes of the run's total handled so far
  int64_t total = 0;  // the sum of the listed sizes of the run's files
  // The count the kavrel program shows in place on the console: bytes of the
  // current file handled (while compressing, of its framed form, which is a
  // little longer than the file), a positive multiple of 4096.
  int64_t file_bytes = 0;
};

// Receives what a run reports while it runs. Calls come from the thread that
// made the request, in order; the default of each does nothing. The Result
// holds the same outcomes once the run is over. An exception thrown by an
// observer ends the run and passes out of the call, after the run's
// half-written files (a new archive, an extracted file) were removed.
class Observer {
 public:
  enum class Stream { kOutput, kError };

  virtual ~Observer() = default;

  // Every text the kavrel program prints for this run, exactly: per-file
  // lines and their endings, notes, the closing report ("Time ... used N
  // bytes of memory"), and the message of an early end (then followed by a
  // line feed). kError carries what the program writes to standard error:
  // system error texts for a file name and notes about skipped inputs.
  // Joined in order they are the program's output, except for the counter
  // (see progress) and for the copy of an early end's message that the
  // program also writes to standard error when standard output is not a
  // terminal.
  virtual void message(Stream stream, std::string_view text) {
    (void)stream;
    (void)text;
  }
  // Every 4096 bytes of a file. The program draws file_bytes right-aligned
  // in 12 columns followed by 12 backspaces.
  virtual void progress(const Progress& progress) { (void)progress; }
  // A file is about to be read (compress) or decoded (extract): its stored
  // name, the path on disk and its listed size.
  virtual void file_started(const FileResult& file) { (void)file; }
  // A file is done; the same value the Result's files() will hold.
  virtual void file_done(const FileResult& file) { (void)file; }
};

// One input of a compress run: a file, or a directory whose regular files are
// all stored, recursively, in plain byte order of their names.
struct Input {
  std::string path;
  // When true, an input that yields no file (it names nothing, or an empty
  // directory) is passed over without a note and does not make the run
  // incomplete: the kavrel program's archive base name, which is also an
  // input when it exists. Otherwise such an input is a kSkipped FileResult
  // with the reason "not found".
  bool only_if_present = false;
};

struct CompressOptions {
  int level = kDefaultLevel;     // 0 (store) .. 9
  Observer* observer = nullptr;  // not owned; may be null
};

// Writes the archive at archive_path (as given: no extension is added)
// holding every file found under inputs, in their order. The stored name of a
// file keeps the input's last path component and everything below it
// ("photos" stores "photos/a.jpg", "notes/plan.txt" stores "plan.txt").
// Inputs that are missing, unreadable or cannot be stored are reported and
// skipped (kIncomplete); no file at all is kIoError with "Nothing to compress".
// A level outside 0..9 is kUsage. The archive is never one of its own inputs.
Result compress(const std::string& archive_path, const std::vector<Input>& inputs,
                const CompressOptions& options = CompressOptions());

struct ExtractOptions {
  // Where the stored names are placed; missing directories are created.
  // Without one, the directory the archive lies in. An empty text places the
  // names as they are (relative to the current directory).
  std::optional<std::string> directory;
  Observer* observer = nullptr;  // not owned; may be null
};

// Extracts every stored file below the directory. Extraction never
// overwrites: a file that already exists is compared with the stored bytes
// and left alone (kIdentical or kDiffers). Stored names that are empty,
// absolute or have a ".." component are never written (kNotExtracted).
// Files that differ or cannot be written make the run kIncomplete; a damaged
// archive ends it early (kNotAnArchive, kCorrupted, kTruncated).
Result extract(const std::string& archive_path, const ExtractOptions& options = ExtractOptions());

// One stored file as the archive's file list gives it.
struct Entry {
  std::string name;
  int64_t size = 0;
};

// What list() found.
struct Listing {
  int level = -1;
  std::vector<Entry> entries;  // in archive order
};

// Reads the archive's header and file list without decoding the coded
// stream. The Result's files() stay empty; its kind is kOk, or the reason the
// header cannot be read (kIoError, kNotAnArchive, kCorrupted, kTruncated).
Result list(const std::string& archive_path, Listing& listing);

}  // namespace kavrel

#endif  // KAVREL_KAVREL_H_
