#include "driver/run.h"

#include <sys/types.h>

#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstring>
#include <memory>
#include <new>

#include "common/byte_string.h"
#include "common/fatal_error.h"
#include "common/memory_account.h"
#include "common/zeroed_array.h"
#include "driver/archive_header.h"
#include "driver/archive_output.h"
#include "driver/command_line.h"
#include "driver/console.h"
#include "driver/file_coding.h"
#include "driver/input_collection.h"
#include "driver/interrupt_cleanup.h"
#include "driver/platform.h"
#include "driver/segment_framing.h"
#include "driver/stream_util.h"
#include "model/core/model_context.h"
#include "model/core/probability.h"
#include "predictor/bit_coder_types.h"

namespace kavrel {

namespace {

// One run of the program, from start-up to the closing pause. It owns
// everything the run holds: the memory account, the archive stream, the
// model context, the one coder and the frame decoder.
class Run {
 public:
  Run(int argc, char** argv, const RunOptions& options)
      : argc_(argc),
        argv_(argv),
        options_(options),
        console_(options.out, options.err),
        start_(std::chrono::steady_clock::now()) {
    // The start-up log and logit tables count as memory of the run.
    memory_.add(kStartupTableBytes);
  }

  int execute();

 private:
  void compress();
  void extract();
  // Common set-up once the level is final: the model context (which sizes
  // the history ring) and the coder on the archive stream. coded_bytes is
  // the sum of the listed sizes of the files to be coded.
  void set_up_coder(CoderMode mode, FILE* archive, const char* archive_name, uint64_t coded_bytes);
  void report_end();
  void pause_if_asked();

  // Declared first so that it outlives every array charged to it.
  MemoryAccount memory_;
  int argc_;
  char** argv_;
  const RunOptions& options_;
  Console console_;
  std::chrono::steady_clock::time_point start_;
  bool pause_ = false;
  bool incomplete_ = false;
  CommandLine line_;
  int level_ = kDefaultLevel;
  // Terminating signals remove the run's half-written files.
  InterruptCleanup interrupt_cleanup_;
  StreamBuffer archive_buffer_;  // before the stream it serves
  FileHandle archive_;           // the archive an extract run reads
  std::unique_ptr<ModelContext> model_;
  std::unique_ptr<BitCoder> coder_;
  FrameDecoder frames_;
};

int Run::execute() {
  int status = kExitOk;
  pause_ = argc_ - 1 <= 1;
  try {
    line_ = parse_command_line(argc_, argv_);
    pause_ = line_.pause;
    if (line_.show_usage) {
      print_usage(console_.out());
      fatal_error();
    }
    level_ = line_.level;
    if (line_.extract) {
      extract();
    } else {
      compress();
    }
    report_end();
    status = incomplete_ ? kExitIncomplete : kExitOk;
  } catch (const FatalError& error) {
    if (error.has_text()) console_.fatal("%s\n", shown_text(error.text().c_str()).c_str());
    status = kExitFatal;
  } catch (const std::bad_alloc&) {
    console_.fatal("Out of memory\n");
    status = kExitFatal;
  }
  pause_if_asked();
  std::fflush(options_.out);
  std::fflush(options_.err);
  return status;
}

void Run::compress() {
  const std::vector<const char*>& names = line_.names;
  ByteString archive_name(memory_, names[0]);
  archive_name.append(".kavrel");

  // The archive, if it is already there, is never one of its own inputs.
  InputCollector collector(memory_, console_, query_file(archive_name.c_str()));
  ByteString copy(memory_);
  const size_t m = names.size();
  for (size_t i = 0; i < m; ++i) {
    int32_t prefix_len = normalize_input_name(names[i], copy);
    int32_t reported = collector.reports();
    // A name whose walk reported its own trouble (a system error, a skipped
    // file) is not also called missing.
    if (collector.walk_path(copy.c_str(), prefix_len) == 0 && collector.reports() == reported && (i > 0 || m == 1)) {
      console_.print("%s: not found, skipping...\n", shown_name(copy.c_str()).c_str());
      incomplete_ = true;
    }
  }
  if (collector.incomplete()) incomplete_ = true;
  const int32_t files = collector.files();
  if (files == 0) fatal_error("Nothing to compress\n");

  // Written beside the archive; it becomes the archive only at the end of a
  // run that succeeded.
  ArchiveOutput output;
  if (int error = output.open(archive_name.c_str())) {
    console_.system_error(archive_name.c_str(), error);
    fatal_error();
  }
  FILE* archive = output.stream();
  archive_buffer_.attach(archive);
  write_archive_header(archive, level_, collector.file_list().c_str());
  check_written(archive, archive_name.c_str(), console_);
  const std::string shown_archive = shown_name(archive_name.c_str());
  console_.print("Creating archive %s with %" PRId32 " file(s)...\n", shown_archive.c_str(), files);

  // The sizes come back from the header as written; the paths from the
  // path list, whose LFs become the NULs that end them.
  ZeroedArray<int32_t> sizes(memory_, files);
  ZeroedArray<int32_t> paths(memory_, files);
  std::rewind(archive);
  ByteString line(memory_);
  read_text_line(archive, line);
  for (int32_t i = 0; i < files; ++i) {
    if (!read_text_line(archive, line) || !parse_stored_size(line.c_str(), true, sizes[size_t(i)])) {
      fatal_error(shown_archive + ": header corrupted at " + std::to_string(int64_t(ftello(archive))) + "\n");
    }
  }
  ByteString& path_list = collector.path_list();
  int32_t next = 0;
  for (int32_t i = 0, c = 0; i < files; ++i) {
    paths[size_t(i)] = next;
    while (path_list[c] != '\n') ++c;
    path_list[c] = '\0';
    next = ++c;
  }
  fseeko(archive, 0, SEEK_END);

  uint64_t coded = 0;
  for (int32_t i = 0; i < files; ++i) coded += uint64_t(sizes[size_t(i)]);
  set_up_coder(CoderMode::kCompress, archive, shown_archive.c_str(), coded);
  FileCoding::Settings settings;
  settings.block_size = block_size_of_level(level_);
  settings.plain_framing = options_.plain_framing;
  settings.after_framing = options_.after_framing;
  settings.archive_name = archive_name.c_str();
  FileCoding coding(memory_, console_, archive, frames_, std::move(settings));
  int64_t total = 0;
  for (int32_t i = 0; i < files; ++i) {
    if (!coding.compress_file(path_list.c_str() + paths[size_t(i)], sizes[size_t(i)], *coder_)) incomplete_ = true;
    total += sizes[size_t(i)];
  }
  coder_->flush();
  check_written(archive, archive_name.c_str(), console_);
  console_.print("%" PRId64 " -> %" PRId64 "\n", total, int64_t(ftello(archive)));
  if (int error = output.commit()) {
    console_.system_error(archive_name.c_str(), error);
    fatal_error();
  }
}

void Run::extract() {
  const std::vector<const char*>& names = line_.names;
  const char* archive_name = names[0];
  const std::string shown_archive = shown_name(archive_name);
  archive_.reset(std::fopen(archive_name, "rb"));
  if (archive_ == nullptr) {
    console_.system_error(archive_name, errno);
    fatal_error();
  }
  FILE* archive = archive_.get();
  archive_buffer_.attach(archive);

  // The whole header is read and checked before any file is touched.
  ArchiveHeader header(memory_);
  switch (header.read(archive)) {
    case ArchiveHeader::Status::kOk:
      break;
    case ArchiveHeader::Status::kNotArchive:
      console_.fatal("%s: not a %s file\n", shown_archive.c_str(), "kavrel");
      fatal_error();
    case ArchiveHeader::Status::kTruncated:
      if (std::ferror(archive)) {
        console_.system_error(archive_name, errno != 0 ? errno : EIO);
        fatal_error();
      }
      fatal_error(shown_archive + ": unexpected end of archive");
    case ArchiveHeader::Status::kCorrupted:
      console_.fatal("%s: header corrupted at %" PRId64 "\n", shown_archive.c_str(), header.error_offset());
      fatal_error();
  }
  level_ = header.level();
  const int32_t files = header.files();
  console_.print("Extracting %" PRId32 " file(s) from %s -%d\n", files, shown_archive.c_str(), level_);

  uint64_t coded = 0;
  for (int32_t i = 0; i < files; ++i) coded += uint64_t(header.size(i));
  set_up_coder(CoderMode::kDecompress, archive, shown_archive.c_str(), coded);
  frames_ = FrameDecoder(shown_archive, block_size_of_level(level_));
  ByteString prefix(memory_);
  make_output_prefix(names.size() > 1 ? names[1] : names[0], names.size() == 1, prefix);

  FileCoding::Settings settings;
  settings.block_size = block_size_of_level(level_);
  settings.archive_name = archive_name;
  FileCoding coding(memory_, console_, archive, frames_, std::move(settings));
  ByteString path(memory_);
  for (int32_t i = 0; i < files; ++i) {
    const char* stored = header.name(i);
    path.clear();
    path.append(prefix.c_str());
    path.append(stored);
    // The stream's end is checked with the last file, before it is kept.
    ExtractOutcome outcome = coding.extract_file(path.c_str(), stored, header.size(i), *coder_, i == files - 1);
    if (outcome == ExtractOutcome::kDiffers || outcome == ExtractOutcome::kSkipped) incomplete_ = true;
  }
  if (files == 0) coding.check_end_of_stream(*coder_, nullptr);
  archive_.reset();
}

void Run::set_up_coder(CoderMode mode, FILE* archive, const char* archive_name, uint64_t coded_bytes) {
  // The tables are sized by the level; how much of them the run can touch
  // depends on how much it codes.
  memory_.set_coded_bytes(coded_bytes);
  model_ = std::make_unique<ModelContext>(memory_, level_, options_.model, ModelMessages(options_.out));
  coder_ = std::make_unique<BitCoder>(mode, archive, archive_name, level_, BitPredictor(*model_));
}

void Run::report_end() {
  std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start_;
  console_.print("Time %1.2f sec, used %" PRIu64 " bytes of memory\n", elapsed.count(), memory_.peak());
}

void Run::pause_if_asked() {
  // Only a person at a terminal can answer; a script's standard input (a
  // list read by a loop, for example) is not consumed.
  if (!pause_ || !is_terminal(options_.in)) return;
  console_.print("\nClose this window or press ENTER to continue...\n");
  std::fflush(options_.out);
  std::getc(options_.in);
}

}  // namespace

int run_command_line(int argc, char** argv, const RunOptions& options) {
  Run run(argc, argv, options);
  return run.execute();
}

}  // namespace kavrel
