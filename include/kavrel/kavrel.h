#ifndef KAVREL_KAVREL_H_
#define KAVREL_KAVREL_H_

// kavrel as a library: compress files, directory trees, buffers and streams
// into an archive; extract an archive into a directory (comparing the files
// already there) or into the caller's sink; test an archive without writing
// anything; list an archive's stored names and sizes.
//
// The archives are the ones the kavrel program writes and reads, byte for
// byte. The library never writes to standard output or standard error and
// never ends the process: everything it has to say goes to the caller's
// Observer and into the returned Result. Each call is one run that owns all
// its state (models, coder, memory); runs share nothing, so runs in
// different threads of one process may overlap. Only the terminating-signal
// cleanup (clean_up_on_signal, off by default) acts for the whole process.

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kavrel/version.h"

// Marks the library's public interface: in a shared build, everything else
// stays hidden inside the library.
#if defined(__GNUC__) || defined(__clang__)
#define KAVREL_EXPORT __attribute__((visibility("default")))
#else
#define KAVREL_EXPORT
#endif

namespace kavrel {

inline constexpr int kMinLevel = 0;
inline constexpr int kMaxLevel = 9;
inline constexpr int kDefaultLevel = 5;

// The library's version at run time ("2.0.0"; KAVREL_VERSION_STRING is the
// version of the headers compiled against).
KAVREL_EXPORT std::string_view version();

// The memory figure a run at this level reports ("used N bytes of memory",
// Result::memory_used()) for a small input of plain data, known before any
// run. A run's figure exceeds it by its file list (some dozens of bytes per
// stored file) and, when its data holds images or JPEG data, by the tables
// of those models (at level 9 some 300 MB). 0 for a level outside 0..9, or
// when the tables cannot be had. Takes some milliseconds.
KAVREL_EXPORT uint64_t estimate_memory(int level);

// What became of one file of a run.
enum class FileOutcome {
  kStored,            // compressed into the archive
  kChangedWhileRead,  // stored, but the file's size changed while it was read
                      // (or a read of it failed, as if it shrank there): the
                      // archive holds the listed size (padded with 0xFF when
                      // it shrank), which may not be what is on disk now
  kSkipped,           // an input left out of the archive; reason says why
  kExtracted,         // a new file holds the stored bytes
  kIdentical,         // an existing file equals the stored bytes and was left alone
  kDiffers,           // an existing file differs from the stored bytes (or is
                      // longer); differs_at tells where. It was left alone.
  kNotExtracted,      // nothing was written for this stored file; reason says why
  kTested,            // test run: the file decoded, and every check after it passed
  kWritten,           // extract run with a FileSink: the bytes went to the sink
  kNotInArchive,      // a chosen name (ExtractOptions::chosen) that matches no stored file
};

// A short name of each outcome: "stored", "changed while read", "skipped",
// "extracted", "identical", "differs", "not extracted", "tested", "written",
// "not in archive".
KAVREL_EXPORT const char* outcome_name(FileOutcome outcome);

// name as kavrel shows it in every message: control characters (0x00..0x1F,
// 0x7F and the C1 controls 0x80..0x9F, raw or UTF-8 encoded) become a
// backslash and three octal digits ("\033"), so that a stored name cannot
// move the cursor, set a window title or otherwise drive a terminal. Every
// other byte is kept. For callers that print names themselves.
KAVREL_EXPORT std::string shown_name(std::string_view name);

// One file's outcome.
struct FileResult {
  // The stored name (relative, '/' separated); empty for a skipped input.
  // kNotInArchive: the chosen name as given.
  std::string name;
  // The path on disk: the input read, or the file extracted or compared.
  // Empty where there is none (buffer and source inputs, test runs, a sink).
  std::string path;
  int64_t size = 0;  // bytes listed for the file in the archive (0 for a skipped input)
  FileOutcome outcome = FileOutcome::kStored;
  // kDiffers: the offset of the first byte that differs; equal to size when
  // the existing file holds the stored bytes and more. -1 otherwise.
  int64_t differs_at = -1;
  std::string reason;  // kSkipped, kNotExtracted: why, in words; else empty
};

// The outcomes of a run's files, kept compactly (32 bytes per file besides
// its texts); each element is made as a FileResult when it is read.
// Iterate as a container: for (const FileResult& file : result.files()).
class KAVREL_EXPORT FileList {
 public:
  class Iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = FileResult;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = FileResult;

    Iterator(const FileList* list, size_t index) : list_(list), index_(index) {}
    FileResult operator*() const { return (*list_)[index_]; }
    Iterator& operator++() {
      ++index_;
      return *this;
    }
    bool operator==(const Iterator& other) const { return index_ == other.index_; }
    bool operator!=(const Iterator& other) const { return index_ != other.index_; }

   private:
    const FileList* list_;
    size_t index_;
  };

  size_t size() const { return records_.size(); }
  bool empty() const { return records_.empty(); }
  // File i, 0 <= i < size().
  FileResult operator[](size_t i) const;
  FileResult front() const { return (*this)[0]; }
  FileResult back() const { return (*this)[size() - 1]; }
  Iterator begin() const { return Iterator(this, 0); }
  Iterator end() const { return Iterator(this, size()); }

 private:
  friend class FileListBuilder;

  // Texts lie in text_: the name at name_at, then (unless the path is the
  // list's path_prefix_ followed by the name) the path. A reason is kept
  // once for a row of files that give the same one: reason is 0 or 1 + its
  // index in reasons_.
  struct Record {
    uint64_t name_at;
    uint32_t name_length;
    uint32_t path_length;
    uint32_t reason;
    int32_t size;
    int32_t differs_at;
    uint8_t outcome;
    uint8_t path_is_prefixed;
  };
  struct Reason {
    uint64_t at;
    uint64_t length;
  };

  std::vector<Record> records_;
  std::vector<Reason> reasons_;
  std::string text_;
  std::string path_prefix_;
};

// How a run ended, in the spirit of leveldb's Status. A run either completes
// (kOk, or kIncomplete when something was left undone: an input not found or
// skipped, a file that differs, a file not extracted, a chosen name not in
// the archive) or ends early with one of the other kinds; message() then
// says why, in the words the kavrel program prints.
class KAVREL_EXPORT Result {
 public:
  enum class Kind {
    kOk,
    kIncomplete,
    kNotAnArchive,  // the file does not begin with a kavrel header line
    kCorrupted,     // the header or the coded stream does not make sense
    kTruncated,     // the archive ends before the data it announces
    kIoError,       // a file or the archive could not be opened, read or written
                    // (a Source or Sink that threw SourceError / SinkError too)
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
  // stored files in archive order. An extract or test run: the stored files
  // in archive order (only the chosen ones, when files were chosen), then a
  // kNotInArchive entry per chosen name that matched nothing. A run that
  // ended early holds the files handled before.
  const FileList& files() const { return files_; }

  // Compress: the bytes of all stored files, and the archive's length.
  // Extract and test: the archive's length (when known: a path to a regular
  // file, or bytes), and the bytes decoded for its files.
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
  FileList files_;
  int64_t bytes_in_ = 0;
  int64_t bytes_out_ = 0;
  uint64_t memory_used_ = 0;
  int level_ = -1;
};

// How far a run has got.
struct Progress {
  int64_t done = 0;   // bytes of the run's total handled so far
  int64_t total = 0;  // the sum of the listed sizes of the files the run codes
  // The count the kavrel program shows in place on the console: bytes of the
  // current file handled (while compressing, of its framed form, which is a
  // little longer than the file), a positive multiple of 4096. 0 in the call
  // made when a file is done (which the program does not draw).
  int64_t file_bytes = 0;
};

// One stored file as the archive's file list gives it.
struct Entry {
  std::string name;
  int64_t size = 0;
};

// Receives what a run reports while it runs. Calls come from the thread that
// made the request, in order; the default of each does nothing. The Result
// holds the same outcomes once the run is over. An exception thrown by an
// observer ends the run and passes out of the call, after the run's
// half-written files (a new archive, an extracted file) were removed.
class KAVREL_EXPORT Observer {
 public:
  enum class Stream { kOutput, kError };

  virtual ~Observer();

  // Compress runs and extract runs into a directory: every text the kavrel
  // program prints for this run, exactly: per-file lines and their endings,
  // notes, the closing report ("Time ... used N bytes of memory"), and the
  // message of an early end (then followed by a line feed). kError carries
  // what the program writes to standard error: system error texts for a file
  // name and notes about skipped inputs. Joined in order they are the
  // program's output, except for the counter (see progress) and for the copy
  // of an early end's message that the program also writes to standard
  // error when standard output is not a terminal.
  // Test runs and extract runs into a FileSink send no per-file lines, no
  // opening line and no closing report: only notes, system error texts and
  // the message of an early end.
  virtual void message(Stream stream, std::string_view text) {
    (void)stream;
    (void)text;
  }
  // Every 4096 bytes of a file, and once when a file is done (file_bytes 0,
  // done counting the whole file, however small): the last call of a run
  // that completed has done == total.
  virtual void progress(const Progress& progress) { (void)progress; }
  // A file is about to be read (compress) or decoded (extract, test): its
  // stored name, the path on disk and its listed size.
  virtual void file_started(const FileResult& file) { (void)file; }
  // A file is done; the same value the Result's files() will hold.
  virtual void file_done(const FileResult& file) { (void)file; }
};

// Thrown by a Source whose data cannot be read: the run ends as kIoError
// with what() as its message.
class KAVREL_EXPORT SourceError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
  ~SourceError() override;
};

// Thrown by a Sink or FileSink that cannot take the bytes: the run ends as
// kIoError with what() as its message.
class KAVREL_EXPORT SinkError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
  ~SinkError() override;
};

// Bytes the caller hands to a run: an input to compress, or an archive to
// extract, test or list. Read from the thread that made the request, front
// to back, never again after it returned 0. Any other exception than
// SourceError ends the run and passes out of the call, as an observer's.
class KAVREL_EXPORT Source {
 public:
  virtual ~Source();
  // Fills buffer with up to capacity (> 0) bytes; returns how many, 0 at the
  // end of the data.
  virtual size_t read(char* buffer, size_t capacity) = 0;
};

// Where a compress run writes the archive, front to back. The bytes written
// are a whole archive only when the run succeeded. Failures: SinkError (any
// other exception passes out of the call, as an observer's).
class KAVREL_EXPORT Sink {
 public:
  virtual ~Sink();
  virtual void write(const char* data, size_t size) = 0;
};

// Receives the stored files of an extract run (ExtractOptions::sink) in list
// order: begin_file with the stored name and listed size, the file's bytes
// in pieces (size of them in all), then end_file once the file's checks
// passed (for the archive's last file: the exact end of the coded stream).
// A run that ends early calls no end_file for the file it was in. Failures:
// SinkError.
class KAVREL_EXPORT FileSink {
 public:
  virtual ~FileSink();
  virtual void begin_file(const Entry& entry) { (void)entry; }
  virtual void write(const char* data, size_t size) = 0;
  virtual void end_file() {}
};

// One input of a compress run: a file, or a directory whose regular files are
// all stored, recursively, in plain byte order of their names; or, with
// bytes or source set, data the caller hands over, stored under name.
struct Input {
  Input() = default;
  // A file or directory: Input{"photos"}.
  Input(std::string input_path, bool if_present = false)  // NOLINT(google-explicit-constructor)
      : path(std::move(input_path)), only_if_present(if_present) {}
  // Bytes stored under stored_name.
  static Input from_bytes(std::string stored_name, std::string_view data) {
    Input input;
    input.name = std::move(stored_name);
    input.bytes = data;
    return input;
  }
  // A source read to its end and stored under stored_name.
  static Input from_source(std::string stored_name, Source& data) {
    Input input;
    input.name = std::move(stored_name);
    input.source = &data;
    return input;
  }

  std::string path;
  // When true, an input that yields no file (it names nothing, or an empty
  // directory) is passed over without a note and does not make the run
  // incomplete: the kavrel program's archive base name, which is also an
  // input when it exists. Otherwise such an input is a kSkipped FileResult
  // with the reason "not found".
  bool only_if_present = false;
  // The stored name of a bytes or source input (a relative, '/' separated
  // name that extraction accepts: not empty, not absolute, no ".."
  // component, no CR, LF or 0x1A; otherwise the input is skipped).
  std::string name;
  // Stored as they are when source is null and name is not empty; they must
  // stay valid until the call returns.
  std::string_view bytes;
  // Read to its end before any file is coded (the file list needs its
  // size), into an unnamed temporary file that disappears with the run
  // whatever way it ends. 2 GiB or more is skipped ("2 GiB or more"). Not
  // owned.
  Source* source = nullptr;
};

struct CompressOptions {
  int level = kDefaultLevel;     // 0 (store) .. 9
  Observer* observer = nullptr;  // not owned; may be null
  // Terminating signals (SIGINT, SIGTERM, ...) whose disposition is the
  // default one remove the run's half-written files before they end the
  // process, and the defaults are put back at the run's end. This acts on
  // the whole process: ask for it only in a program that owns its signals
  // (the kavrel program does). Runs in several threads may all ask.
  bool clean_up_on_signal = false;
};

// Writes the archive at archive_path (as given: no extension is added)
// holding every file found under inputs, in their order. The stored name of a
// file keeps the input's last path component and everything below it
// ("photos" stores "photos/a.jpg", "notes/plan.txt" stores "plan.txt").
// Inputs that are missing, unreadable or cannot be stored are reported and
// skipped (kIncomplete); no file at all is kIoError with "Nothing to compress".
// A level outside 0..9 is kUsage. The archive is never one of its own inputs.
// A path that names a pipe or FIFO (/dev/stdin when it is a pipe) is read
// to its end as a source input is and stored under its usual stored name
// ("stdin"); devices, sockets, and FIFOs met inside a walked directory are
// skipped.
KAVREL_EXPORT Result compress(const std::string& archive_path, const std::vector<Input>& inputs,
                              const CompressOptions& options = CompressOptions());

// The same archive written to a sink. The messages name the archive
// "archive".
KAVREL_EXPORT Result compress(Sink& archive, const std::vector<Input>& inputs,
                              const CompressOptions& options = CompressOptions());

// The same archive into archive (replacing what it held).
KAVREL_EXPORT Result compress_to_bytes(std::string& archive, const std::vector<Input>& inputs,
                                       const CompressOptions& options = CompressOptions());

struct ExtractOptions {
  // Where the stored names are placed; missing directories are created.
  // Without one, the directory the archive lies in (an archive given as a
  // Source or as bytes needs a directory or a sink: kUsage otherwise). An
  // empty text places the names as they are (relative to the current
  // directory). Not used by test runs or with a sink.
  std::optional<std::string> directory;
  Observer* observer = nullptr;  // not owned; may be null
  // Empty: every stored file. Otherwise only the stored names equal to a
  // chosen name or below it ("docs" and "docs/" choose everything under
  // docs/; trailing '/' are ignored, and an empty name chooses nothing).
  // The coded stream is decoded up to the last chosen file and no further,
  // but for the check every extracted file gets: the first frame header of
  // the next file with bytes (or, after the archive's last such file, the
  // exact end of the stream). Files before that which are not chosen are decoded and
  // passed over without a word. Each chosen name that matches no stored
  // file is a kNotInArchive FileResult and makes the run kIncomplete.
  std::vector<std::string> chosen;
  // When set, the chosen files' bytes go to the sink (kWritten) and nothing
  // is written to disk. Not owned.
  FileSink* sink = nullptr;
  // As in CompressOptions.
  bool clean_up_on_signal = false;
};

// Extracts every stored file (or the chosen ones) below the directory.
// Extraction never overwrites: a file that already exists is compared with
// the stored bytes and left alone (kIdentical or kDiffers). Stored names that
// are empty, absolute or have a ".." component are never written
// (kNotExtracted). Files that differ or cannot be written make the run
// kIncomplete; a damaged archive ends it early (kNotAnArchive, kCorrupted,
// kTruncated).
KAVREL_EXPORT Result extract(const std::string& archive_path, const ExtractOptions& options = ExtractOptions());
// The same from an archive read from a source (messages name it "archive").
KAVREL_EXPORT Result extract(Source& archive, const ExtractOptions& options = ExtractOptions());
// The same from an archive held in memory (messages name it "archive").
KAVREL_EXPORT Result extract_bytes(std::string_view archive, const ExtractOptions& options = ExtractOptions());

// Test runs.
// Decodes the archive (every file, or up to the last chosen one) and writes
// nothing, applying every check extraction applies: the whole header and
// list first, the frames of every block, and the exact end of the coded
// stream after the last file. Each file decoded (chosen) is kTested; a sound
// archive gives kOk, a damaged one kNotAnArchive, kCorrupted or kTruncated.
// directory and sink of options are not used.
KAVREL_EXPORT Result test_archive(const std::string& archive_path, const ExtractOptions& options = ExtractOptions());
KAVREL_EXPORT Result test_archive(Source& archive, const ExtractOptions& options = ExtractOptions());
KAVREL_EXPORT Result test_archive_bytes(std::string_view archive, const ExtractOptions& options = ExtractOptions());

// What list() found.
struct Listing {
  int level = -1;
  std::vector<Entry> entries;  // in archive order
};

// Reads the archive's header and file list without decoding the coded
// stream. The Result's files() stay empty; its kind is kOk, or the reason the
// header cannot be read (kIoError, kNotAnArchive, kCorrupted, kTruncated),
// with the message the kavrel program prints for it.
KAVREL_EXPORT Result list(const std::string& archive_path, Listing& listing);
KAVREL_EXPORT Result list(Source& archive, Listing& listing);
KAVREL_EXPORT Result list_bytes(std::string_view archive, Listing& listing);

}  // namespace kavrel

#endif  // KAVREL_KAVREL_H_
