// The library on buffers and streams: compress from bytes and sources into
// sinks and strings, extract, test and list from bytes and sources, chosen
// files, pipes named as inputs, and what a failing stream makes of a run.

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "kavrel/kavrel.h"
#include "support/image_writers.h"
#include "support/test_support.h"

namespace kavrel {
namespace {

using test::read_file;
using test::TempDir;

const std::string kMarker("\x1a", 1);

// Hands out its bytes a few at a time, as a pipe does.
class ChunkedSource : public Source {
 public:
  explicit ChunkedSource(std::string bytes, size_t chunk = 7) : bytes_(std::move(bytes)), chunk_(chunk) {}
  size_t read(char* buffer, size_t capacity) override {
    size_t n = std::min({capacity, chunk_, bytes_.size() - at_});
    std::memcpy(buffer, bytes_.data() + at_, n);
    at_ += n;
    return n;
  }

 private:
  std::string bytes_;
  size_t chunk_;
  size_t at_ = 0;
};

// Collects the files an extract run hands over.
class CollectingSink : public FileSink {
 public:
  void begin_file(const Entry& entry) override {
    names.push_back(entry.name);
    files[entry.name].clear();
    sizes[entry.name] = entry.size;
    current = entry.name;
  }
  void write(const char* data, size_t size) override { files[current].append(data, size); }
  void end_file() override { ended.push_back(current); }

  std::vector<std::string> names;
  std::vector<std::string> ended;
  std::map<std::string, std::string> files;
  std::map<std::string, int64_t> sizes;
  std::string current;
};

class AppendingSink : public Sink {
 public:
  explicit AppendingSink(std::string& bytes) : bytes_(bytes) {}
  void write(const char* data, size_t size) override { bytes_.append(data, size); }

 private:
  std::string& bytes_;
};

class TextRecorder : public Observer {
 public:
  void message(Stream, std::string_view text) override { texts.append(text); }
  void progress(const Progress& p) override { last = p; }
  Progress last;
  std::string texts;
};

std::string text_of(size_t n, uint32_t seed) {
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    seed = seed * 1103515245u + 12345u;
    s.push_back("the quick brown fox jumps\n"[(seed >> 16) % 26]);
  }
  return s;
}

const std::map<std::string, std::string>& sample_files() {
  static const std::map<std::string, std::string> files = {
      {"docs/a.txt", text_of(9000, 1)},
      {"docs/sub/b.txt", text_of(300, 2)},
      {"e", ""},
      {"f.bin", std::string("\x00\xff\x1a\r\n", 5) + text_of(5000, 3)},
  };
  return files;
}

std::vector<Input> sample_inputs() {
  std::vector<Input> inputs;
  for (const auto& [name, bytes] : sample_files()) inputs.push_back(Input::from_bytes(name, bytes));
  return inputs;
}

std::string sample_archive(int level) {
  std::string archive;
  CompressOptions options;
  options.level = level;
  Result r = compress_to_bytes(archive, sample_inputs(), options);
  EXPECT_TRUE(r.ok()) << r.message();
  EXPECT_EQ(r.bytes_out(), int64_t(archive.size()));
  return archive;
}

// The same stored files give the same archive, whether they come from disk,
// from bytes or from a source, and whether it goes to a file, a string or a
// sink.
TEST(LibraryStreamsTest, BuffersSourcesAndFilesGiveTheSameArchive) {
  for (int level : {0, 1, 4}) {
    TempDir dir;
    for (const auto& [name, bytes] : sample_files()) dir.write("root/" + name, bytes);
    // From the files, stored under the same names (the root's entries).
    std::vector<Input> from_disk;
    for (const char* top : {"docs", "e", "f.bin"}) from_disk.push_back(Input{dir / ("root/" + std::string(top))});
    CompressOptions options;
    options.level = level;
    ASSERT_TRUE(compress(dir / "disk.kavrel", from_disk, options).ok());
    const std::string from_files = read_file(dir / "disk.kavrel");

    EXPECT_EQ(sample_archive(level), from_files) << level;

    std::vector<std::unique_ptr<ChunkedSource>> sources;
    std::vector<Input> from_sources;
    for (const auto& [name, bytes] : sample_files()) {
      sources.push_back(std::make_unique<ChunkedSource>(bytes));
      from_sources.push_back(Input::from_source(name, *sources.back()));
    }
    std::string streamed;
    AppendingSink sink(streamed);
    Result r = compress(sink, from_sources, options);
    ASSERT_TRUE(r.ok()) << r.message();
    EXPECT_EQ(streamed, from_files) << level;
    ASSERT_EQ(r.files().size(), 4u);
    EXPECT_EQ(r.files()[0].name, "docs/a.txt");
    EXPECT_EQ(r.files()[0].path, "");
    EXPECT_EQ(r.files()[0].outcome, FileOutcome::kStored);
  }
}

// One archive in memory, extracted into a sink, tested and listed from bytes
// and from a source; nothing reaches the disk.
TEST(LibraryStreamsTest, ArchivesInMemoryAreExtractedTestedAndListed) {
  const std::string archive = sample_archive(3);
  TempDir dir;
  for (bool from_source : {false, true}) {
    CollectingSink sink;
    ExtractOptions options;
    options.sink = &sink;
    ChunkedSource source(archive, 1000);
    Result r = from_source ? extract(source, options) : extract_bytes(archive, options);
    ASSERT_TRUE(r.ok()) << r.message();
    EXPECT_EQ(sink.names, (std::vector<std::string>{"docs/a.txt", "docs/sub/b.txt", "e", "f.bin"}));
    EXPECT_EQ(sink.ended, sink.names);
    EXPECT_EQ(sink.files, sample_files());
    for (const FileResult& file : r.files()) EXPECT_EQ(file.outcome, FileOutcome::kWritten) << file.name;
    EXPECT_EQ(r.level(), 3);
    EXPECT_EQ(r.bytes_out(), 9000 + 300 + 0 + 5005);

    TextRecorder recorder;
    ExtractOptions testing;
    testing.observer = &recorder;
    ChunkedSource again(archive, 1000);
    r = from_source ? test_archive(again, testing) : test_archive_bytes(archive, testing);
    ASSERT_TRUE(r.ok()) << r.message();
    ASSERT_EQ(r.files().size(), 4u);
    for (const FileResult& file : r.files()) EXPECT_EQ(file.outcome, FileOutcome::kTested) << file.name;
    // No per-file lines, no opening or closing report; the progress is whole.
    EXPECT_EQ(recorder.texts, "");
    EXPECT_EQ(recorder.last.done, recorder.last.total);
    EXPECT_EQ(recorder.last.total, 14305);

    Listing listing;
    ChunkedSource third(archive, 5);
    ASSERT_TRUE((from_source ? list(third, listing) : list_bytes(archive, listing)).ok());
    EXPECT_EQ(listing.level, 3);
    ASSERT_EQ(listing.entries.size(), 4u);
    EXPECT_EQ(listing.entries[3].name, "f.bin");
    EXPECT_EQ(listing.entries[3].size, 5005);
  }
  // Without a directory or a sink there is nowhere to put the files.
  EXPECT_EQ(extract_bytes(archive).kind(), Result::Kind::kUsage);
  EXPECT_TRUE(test::list_names(dir.path()).empty());
}

// The models' announcements belong to a file's line: a test run, which
// prints no such lines, sends none either; extraction into a directory does.
TEST(LibraryStreamsTest, TestRunsSendNoPerFileTexts) {
  std::string archive;
  CompressOptions options;
  options.level = 1;
  ASSERT_TRUE(compress_to_bytes(archive, {Input::from_bytes("g.pgm", test::pgm_file(8, 6, test::test_pixels(8, 6, 1)))},
                                options)
                  .ok());
  TextRecorder tested;
  ExtractOptions quiet;
  quiet.observer = &tested;
  ASSERT_TRUE(test_archive_bytes(archive, quiet).ok());
  EXPECT_EQ(tested.texts, "");
  TempDir dir;
  TextRecorder extracted;
  ExtractOptions into;
  into.observer = &extracted;
  into.directory = dir.path();
  ASSERT_TRUE(extract_bytes(archive, into).ok());
  EXPECT_NE(extracted.texts.find("PGM 8x6"), std::string::npos) << extracted.texts;
}

// A test run decodes everything and writes nothing, and reports damage
// exactly as extraction does.
TEST(LibraryStreamsTest, TestRunsFindWhatExtractionFinds) {
  TempDir dir;
  const std::string sound = sample_archive(1);
  const size_t stream_at = sound.find(kMarker) + 1;
  std::string flipped = sound;
  flipped[stream_at + (sound.size() - stream_at) / 2] ^= 0x10;
  struct Case {
    const char* name;
    std::string archive;
    Result::Kind kind;
  };
  const Case cases[] = {
      {"sound", sound, Result::Kind::kOk},
      {"one byte more", sound + "x", Result::Kind::kCorrupted},
      {"cut in the stream", sound.substr(0, stream_at + 40), Result::Kind::kTruncated},
      {"cut in the list", sound.substr(0, 20), Result::Kind::kTruncated},
      {"no header", "hello", Result::Kind::kNotAnArchive},
      {"byte flipped", flipped, Result::Kind::kCorrupted},
  };
  for (const Case& c : cases) {
    const std::string path = dir.write("a.kavrel", c.archive);
    Result tested = test_archive(path);
    ExtractOptions options;
    options.directory = dir / "out";
    Result extracted = extract(path, options);
    test::remove_tree(dir / "out");
    // A flipped byte may still decode to some sound archive; then both agree
    // on that too.
    if (std::string(c.name) != "byte flipped") {
      EXPECT_EQ(tested.kind(), c.kind) << c.name << ": " << tested.message();
    }
    EXPECT_EQ(tested.kind(), extracted.kind()) << c.name;
    // The same words, up to the file that may be damaged (named by its
    // stored name: a test run has no path for it).
    const std::string& said = extracted.message();
    EXPECT_EQ(tested.message().substr(0, said.find("; ")), said.substr(0, said.find("; "))) << c.name;
    EXPECT_EQ(test::list_names(dir.path()), std::vector<std::string>{"a.kavrel"}) << c.name;
  }
}

// Chosen names pick stored files and directory prefixes; the stream is
// decoded up to the last chosen file only, so damage after it is not met;
// a chosen name that matches nothing is reported and makes the run
// incomplete.
TEST(LibraryStreamsTest, ChosenFilesAreTheOnlyOnesHandled) {
  TempDir dir;
  const std::string archive = sample_archive(1);
  // Cut the stream short: its last file ("f.bin") cannot be decoded.
  const std::string cut = archive.substr(0, archive.size() - 200);
  const std::string path = dir.write("cut.kavrel", cut);
  struct Case {
    std::vector<std::string> chosen;
    std::vector<std::string> handled;
    std::vector<std::string> missing;
  };
  const Case cases[] = {
      {{"docs"}, {"docs/a.txt", "docs/sub/b.txt"}, {}},
      {{"docs/sub/"}, {"docs/sub/b.txt"}, {}},
      {{"e", "docs/a.txt"}, {"docs/a.txt", "e"}, {}},
      {{"doc", "docs/a", "e", ""}, {"e"}, {"doc", "docs/a", ""}},
  };
  for (const Case& c : cases) {
    ExtractOptions options;
    options.chosen = c.chosen;
    options.directory = dir / "out";
    Result r = extract(path, options);
    EXPECT_EQ(r.kind(), c.missing.empty() ? Result::Kind::kOk : Result::Kind::kIncomplete) << r.message();
    std::vector<std::string> handled, missing;
    for (const FileResult& file : r.files()) {
      if (file.outcome == FileOutcome::kNotInArchive) {
        missing.push_back(file.name);
      } else {
        EXPECT_EQ(file.outcome, FileOutcome::kExtracted) << file.name;
        EXPECT_EQ(read_file(dir / ("out/" + file.name)), sample_files().at(file.name));
        handled.push_back(file.name);
      }
    }
    EXPECT_EQ(handled, c.handled);
    EXPECT_EQ(missing, c.missing);
    // Nothing else was written.
    const bool docs = std::find(handled.begin(), handled.end(), "docs/a.txt") != handled.end() ||
                      std::find(handled.begin(), handled.end(), "docs/sub/b.txt") != handled.end();
    EXPECT_EQ(test::path_exists(dir / "out/docs"), docs);
    EXPECT_EQ(test::path_exists(dir / "out/e"), std::find(handled.begin(), handled.end(), "e") != handled.end());
    EXPECT_FALSE(test::path_exists(dir / "out/f.bin"));
    test::remove_tree(dir / "out");

    CollectingSink sink;
    options.sink = &sink;
    r = extract(path, options);
    EXPECT_EQ(sink.names, c.handled);
    EXPECT_EQ(r.completed(), true) << r.message();
    EXPECT_FALSE(test::path_exists(dir / "out"));
    EXPECT_EQ(test_archive(path, options).kind(), r.kind());
  }
  // Choosing the damaged last file meets the damage.
  ExtractOptions options;
  options.chosen = {"f.bin"};
  EXPECT_EQ(test_archive(path, options).kind(), Result::Kind::kTruncated);
}

// A pipe named as an input is read to its end and stored under its own
// name; a FIFO met inside a walked directory and a device stay skipped.
TEST(LibraryStreamsTest, PipesNamedAsInputsAreStored) {
  TempDir dir;
  const std::string fifo = dir / "feed";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string bytes = text_of(200000, 9);  // more than a pipe holds
  std::thread writer([&] {
    FILE* f = std::fopen(fifo.c_str(), "wb");
    if (f == nullptr) return;
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  });
  CompressOptions store;
  store.level = 0;
  Result r = compress(dir / "a.kavrel", {Input{fifo}, Input{"/dev/null"}}, store);
  writer.join();
  EXPECT_EQ(r.kind(), Result::Kind::kIncomplete);
  ASSERT_EQ(r.files().size(), 2u);
  EXPECT_EQ(r.files()[0].path, "/dev/null");
  EXPECT_EQ(r.files()[0].outcome, FileOutcome::kSkipped);
  EXPECT_EQ(r.files()[0].reason, "not a regular file");
  EXPECT_EQ(r.files()[1].name, "feed");
  EXPECT_EQ(r.files()[1].size, int64_t(bytes.size()));
  CollectingSink sink;
  ExtractOptions options;
  options.sink = &sink;
  ASSERT_TRUE(extract(dir / "a.kavrel", options).ok());
  EXPECT_EQ(sink.files["feed"], bytes);

  // Inside a directory the FIFO is left alone (nothing opens it).
  dir.write("tree/a", "a");
  ASSERT_EQ(mkfifo((dir / "tree/pipe").c_str(), 0600), 0);
  r = compress(dir / "b.kavrel", {Input{dir / "tree"}}, store);
  EXPECT_EQ(r.kind(), Result::Kind::kIncomplete);
  ASSERT_EQ(r.files().size(), 2u);
  EXPECT_EQ(r.files()[0].reason, "not a regular file");
  EXPECT_EQ(r.files()[1].name, "tree/a");
}

// Caller data under a name extraction would refuse is skipped, as a file
// with such a name is; an empty buffer is an empty file.
TEST(LibraryStreamsTest, CallerDataNeedsAStorableName) {
  std::string archive;
  ChunkedSource empty_source("");
  Result r = compress_to_bytes(archive,
                               {Input::from_bytes("ok", "x"), Input::from_bytes("/abs", "x"),
                                Input::from_bytes("a/../b", "x"), Input::from_bytes("cr\r", "x"),
                                Input::from_bytes("empty", ""), Input::from_source("nothing", empty_source)},
                               CompressOptions());
  EXPECT_EQ(r.kind(), Result::Kind::kIncomplete);
  ASSERT_EQ(r.files().size(), 6u);
  EXPECT_EQ(r.files()[0].path, "/abs");
  EXPECT_EQ(r.files()[0].reason, "stored name would not be extracted (empty, absolute or with ..)");
  EXPECT_EQ(r.files()[1].reason, "stored name would not be extracted (empty, absolute or with ..)");
  EXPECT_EQ(r.files()[2].reason, "name cannot be stored (CR, LF or 0x1A)");
  Listing listing;
  ASSERT_TRUE(list_bytes(archive, listing).ok());
  ASSERT_EQ(listing.entries.size(), 3u);
  EXPECT_EQ(listing.entries[0].name, "ok");
  EXPECT_EQ(listing.entries[1].name, "empty");
  EXPECT_EQ(listing.entries[2].name, "nothing");
  EXPECT_EQ(listing.entries[2].size, 0);
}

// A source or sink that fails ends the run as an I/O error with its text;
// any other exception passes out of the call.
TEST(LibraryStreamsTest, FailingStreamsEndTheRunWithTheirText) {
  struct FailingSource : Source {
    // A header line, then the failure.
    explicit FailingSource(bool foreign) : foreign(foreign) {}
    size_t read(char* buffer, size_t capacity) override {
      if (!sent) {
        sent = true;
        const std::string start = "kavrel -1\r\n12";
        size_t n = std::min(capacity, start.size());
        start.copy(buffer, n);
        return n;
      }
      if (foreign) throw std::logic_error("foreign");
      throw SourceError("the tape broke");
    }
    bool foreign;
    bool sent = false;
  };
  struct FailingSink : Sink {
    void write(const char*, size_t) override { throw SinkError("the disk is full"); }
  };
  struct FailingFileSink : FileSink {
    void write(const char*, size_t) override { throw SinkError("no room for it"); }
  };
  const std::string archive = sample_archive(1);
  struct Case {
    const char* what;
    std::function<Result()> run;
    std::string message;
  };
  const Case cases[] = {
      {"input source",
       [] {
         FailingSource source(false);
         std::string out;
         return compress_to_bytes(out, {Input::from_source("s", source)}, CompressOptions());
       },
       "the tape broke"},
      {"archive source",
       [&] {
         FailingSource source(false);
         return test_archive(source);
       },
       "the tape broke"},
      {"archive source in the stream",
       [&] {
         ChunkedSource good(archive.substr(0, 400));
         struct Then : Source {
           Source& first;
           explicit Then(Source& s) : first(s) {}
           size_t read(char* b, size_t c) override {
             size_t n = first.read(b, c);
             if (n == 0) throw SourceError("the tape broke");
             return n;
           }
         } source(good);
         return test_archive(source);
       },
       "the tape broke"},
      {"archive sink",
       [] {
         FailingSink sink;
         return compress(sink, {Input::from_bytes("s", "bytes")}, CompressOptions());
       },
       "the disk is full"},
      {"file sink",
       [&] {
         FailingFileSink sink;
         ExtractOptions options;
         options.sink = &sink;
         return extract_bytes(archive, options);
       },
       "no room for it"},
  };
  for (const Case& c : cases) {
    Result r = c.run();
    EXPECT_EQ(r.kind(), Result::Kind::kIoError) << c.what;
    EXPECT_EQ(r.message(), c.message) << c.what;
  }
  FailingSource foreign(true);
  EXPECT_THROW(test_archive(foreign), std::logic_error);
  FailingSource foreign_input(true);
  std::string out;
  EXPECT_THROW(compress_to_bytes(out, {Input::from_source("s", foreign_input)}, CompressOptions()), std::logic_error);
}

// The terminating-signal cleanup acts on the process only when asked for.
TEST(LibraryStreamsTest, SignalCleanupIsInstalledOnlyWhenAsked) {
  struct Probe : Observer {
    void file_started(const FileResult&) override {
      struct sigaction action;
      sigaction(SIGTERM, nullptr, &action);
      handled = action.sa_handler != SIG_DFL;
    }
    bool handled = false;
  };
  for (bool asked : {false, true}) {
    Probe probe;
    CompressOptions options;
    options.observer = &probe;
    options.clean_up_on_signal = asked;
    std::string out;
    ASSERT_TRUE(compress_to_bytes(out, {Input::from_bytes("a", "x")}, options).ok());
    EXPECT_EQ(probe.handled, asked);
    struct sigaction after;
    sigaction(SIGTERM, nullptr, &after);
    EXPECT_EQ(after.sa_handler, SIG_DFL);
  }
}

TEST(LibraryStreamsTest, VersionOutcomeNamesAndMemoryEstimate) {
  EXPECT_EQ(version(), KAVREL_VERSION_STRING);
  std::vector<std::string> names;
  for (int i = 0; i <= int(FileOutcome::kNotInArchive); ++i) names.push_back(outcome_name(FileOutcome(i)));
  std::vector<std::string> sorted = names;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(std::unique(sorted.begin(), sorted.end()), sorted.end());
  EXPECT_EQ(names[int(FileOutcome::kNotInArchive)], "not in archive");
  EXPECT_EQ(estimate_memory(-1), 0u);
  EXPECT_EQ(estimate_memory(10), 0u);
  // The figure a run of a small plain file prints, give or take its list.
  for (int level : {0, 1, 4}) {
    std::string out;
    CompressOptions options;
    options.level = level;
    Result r = compress_to_bytes(out, {Input::from_bytes("notes/plan.txt", text_of(2000, 4))}, options);
    ASSERT_TRUE(r.ok());
    uint64_t estimate = estimate_memory(level);
    EXPECT_LE(estimate, r.memory_used()) << level;
    EXPECT_GE(estimate + 4096, r.memory_used()) << level;
  }
}

}  // namespace
}  // namespace kavrel
