// The library interface: compress, extract and list through kavrel/kavrel.h,
// with what the Result and the Observer report.

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "driver/run.h"
#include "gtest/gtest.h"
#include "kavrel/kavrel.h"
#include "support/frames.h"
#include "support/image_writers.h"
#include "support/test_support.h"

namespace kavrel {
namespace {

using test::read_file;
using test::TempDir;

// Drives compress, extract and list on small trees in temporary directories and compares three
// accounts of each run: the Result, the files left on disk, and what the Observer was told. Two
// helpers carry most tests: one writes a.kavrel from the inputs, the other unpacks a given
// archive, so a test usually packs, then feeds that archive to the next call. Archives that need
// an unsafe name, a bad header or a cut stream are built by hand from a header line, list lines,
// the 0x1A byte below that ends the list, and frames. One test calls run_archive directly to act
// in the middle of a run, and the memory test runs in child processes.
const std::string kMarker("\x1a", 1);

// Records everything a run reports.
class Recorder : public Observer {
 public:
  // The two streams are kept in separate strings, so the order of texts within one stream is
  // preserved but not the order between the two.
  void message(Stream stream, std::string_view text) override { (stream == Stream::kOutput ? out : err).append(text); }
  void progress(const Progress& p) override { progress_calls.push_back(p); }
  void file_started(const FileResult& file) override { events.push_back("start " + file.name); }
  void file_done(const FileResult& file) override { events.push_back("done " + file.name); }

  std::string out;
  std::string err;
  std::vector<Progress> progress_calls;
  std::vector<std::string> events;
};

// The archive is a.kavrel in the test's directory, and later checks read it under that name. The
// level is passed on unchecked, which lets tests hand in -1 and 10 to see the library refuse them.
Result compress_tree(const TempDir& dir, const std::vector<Input>& inputs, int level, Observer* observer = nullptr) {
  CompressOptions options;
  options.level = level;
  options.observer = observer;
  return compress(dir / "a.kavrel", inputs, options);
}

// The target directory need not exist: most tests pass a path that nothing has created yet.
Result extract_into(const std::string& archive, const std::string& directory, Observer* observer = nullptr) {
  ExtractOptions options;
  options.directory = directory;
  options.observer = observer;
  return extract(archive, options);
}

TEST(LibraryTest, RoundTripReportsOutcomesBytesAndMemory) {
  TempDir dir;
  dir.write("tree/b.txt", std::string(9000, 'b'));
  dir.write("tree/sub/a.bin", "abc");
  dir.write("tree/sub/empty", "");
  Recorder compressed;
  Result r = compress_tree(dir, {Input{dir / "tree"}}, 2, &compressed);
  ASSERT_TRUE(r.ok()) << Result::kind_name(r.kind()) << ": " << r.message();
  EXPECT_EQ(r.message(), "");
  EXPECT_EQ(r.level(), 2);
  // Counts file contents only: 9000 + 3 + 0 bytes. The output figure, in contrast, is the size of
  // the whole archive file, header and list included. In extraction the two swap roles.
  EXPECT_EQ(r.bytes_in(), 9003);
  EXPECT_EQ(r.bytes_out(), int64_t(read_file(dir / "a.kavrel").size()));
  EXPECT_GT(r.memory_used(), 0u);
  ASSERT_EQ(r.files().size(), 3u);
  const char* names[] = {"tree/b.txt", "tree/sub/a.bin", "tree/sub/empty"};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(r.files()[i].name, names[i]);
    // The name is the stored one, starting at the directory given as input; the path is where the
    // file lies on disk.
    EXPECT_EQ(r.files()[i].path, dir / names[i]);
    EXPECT_EQ(r.files()[i].outcome, FileOutcome::kStored);
  }
  EXPECT_EQ(r.files()[0].size, 9000);
  EXPECT_EQ(compressed.events,
            (std::vector<std::string>{"start tree/b.txt", "done tree/b.txt", "start tree/sub/a.bin",
                                      "done tree/sub/a.bin", "start tree/sub/empty", "done tree/sub/empty"}));
  // The texts are the program's, beginning to end.
  std::string out = test::strip_progress(compressed.out);
  // Searching backwards from position 0 can match only at the very start, so this is a starts-with
  // test.
  EXPECT_EQ(out.rfind("Creating archive " + (dir / "a.kavrel") + " with 3 file(s)...\n", 0), 0u) << out;
  EXPECT_NE(out.find("9003 -> " + std::to_string(r.bytes_out()) + "\n"), std::string::npos) << out;
  EXPECT_NE(out.find(" bytes of memory\n"), std::string::npos);
  EXPECT_EQ(compressed.err, "");

  Recorder extracted;
  r = extract_into(dir / "a.kavrel", dir / "out", &extracted);
  ASSERT_TRUE(r.ok()) << r.message();
  EXPECT_EQ(r.bytes_in(), int64_t(read_file(dir / "a.kavrel").size()));
  EXPECT_EQ(r.bytes_out(), 9003);
  EXPECT_EQ(r.level(), 2);
  for (const FileResult& file : r.files()) EXPECT_EQ(file.outcome, FileOutcome::kExtracted) << file.name;
  EXPECT_EQ(read_file(dir / "out/tree/b.txt"), std::string(9000, 'b'));
  EXPECT_EQ(read_file(dir / "out/tree/sub/a.bin"), "abc");
  EXPECT_TRUE(test::path_exists(dir / "out/tree/sub/empty"));
  EXPECT_EQ(test::strip_progress(extracted.out).rfind("Extracting 3 file(s) from " + (dir / "a.kavrel") + " -2\n", 0),
            0u);
}

// Small files (under 4096 bytes) report too, and a run that completed ends
// with done == total, in compression and extraction alike.
TEST(LibraryTest, ProgressCountsTheRunsBytesUpToItsTotal) {
  TempDir dir;
  dir.write("d/a", std::string(20000, 'a'));
  dir.write("d/b", std::string(10000, 'b'));
  dir.write("d/c", std::string(100, 'c'));
  dir.write("d/empty", "");
  Recorder compressed;
  ASSERT_TRUE(compress_tree(dir, {Input{dir / "d"}}, 1, &compressed).ok());
  Recorder extracted;
  ASSERT_TRUE(extract_into(dir / "a.kavrel", dir / "out", &extracted).ok());
  for (const Recorder* recorder : {&compressed, &extracted}) {
    ASSERT_FALSE(recorder->progress_calls.empty());
    // Carries the last figure from call to call, to check that done never goes back. Equal values
    // are allowed because an empty file adds nothing.
    int64_t last = 0;
    std::vector<int64_t> file_ends;
    for (const Progress& p : recorder->progress_calls) {
      EXPECT_EQ(p.total, 30100);
      EXPECT_GE(p.done, last);
      EXPECT_LE(p.done, p.total);
      // Within a file, reports come at multiples of 4096 bytes; the value 0 marks the call made
      // when a file is finished. The ends collected below are therefore running sums: 20000, then
      // 30000, then 30100, and 30100 again for the empty file.
      EXPECT_EQ(p.file_bytes % 4096, 0);
      EXPECT_GE(p.file_bytes, 0);
      if (p.file_bytes == 0) file_ends.push_back(p.done);
      last = p.done;
    }
    // One call per file as it is done, the small and empty ones included.
    EXPECT_EQ(file_ends, (std::vector<int64_t>{20000, 30000, 30100, 30100}));
    EXPECT_EQ(recorder->progress_calls.back().done, 30100);
  }
}

TEST(LibraryTest, ExistingFilesAreComparedAndUnsafeNamesNotExtracted) {
  TempDir dir;
  // A level-0 archive made by hand, so that one stored name is unsafe.
  std::string lines = "3\tsame\r\n3\tdiff\r\n3\tlong\r\n3\t../up\r\n2\tnew\r\n";
  // One frame for each list line, in the same order. The refused ../up has its frame too: its
  // bytes must be passed over for "ok" to fall to the file "new".
  std::string stream = test::frame(0, "abc") + test::frame(0, "abc") + test::frame(0, "abc") + test::frame(0, "xyz") +
                       test::frame(0, "ok");
  dir.write("x.kavrel", "kavrel -0\r\n" + lines + kMarker + stream);
  dir.write("out/same", "abc");
  // Against the stored "abc", this file first differs at offset 2. The next one, "abcd", agrees on
  // all three stored bytes and is merely longer, so its difference is reported at 3, the stored
  // length.
  dir.write("out/diff", "abX");
  dir.write("out/long", "abcd");
  Result r = extract_into(dir / "x.kavrel", dir / "out");
  EXPECT_EQ(r.kind(), Result::Kind::kIncomplete);
  EXPECT_TRUE(r.completed());
  // The three are diff, long and ../up. A file found identical counts as done, and the run as a
  // whole still counts as completed.
  EXPECT_EQ(r.message(), "3 file(s) left undone");
  struct Expected {
    const char* name;
    FileOutcome outcome;
    int64_t differs_at;
    const char* reason;
  };
  const Expected expected[] = {
      {"same", FileOutcome::kIdentical, -1, ""},
      {"diff", FileOutcome::kDiffers, 2, ""},
      {"long", FileOutcome::kDiffers, 3, ""},
      {"../up", FileOutcome::kNotExtracted, -1, "unsafe stored name (empty, absolute or with ..)"},
      {"new", FileOutcome::kExtracted, -1, ""},
  };
  ASSERT_EQ(r.files().size(), 5u);
  for (size_t i = 0; i < 5; ++i) {
    const FileResult& file = r.files()[i];
    EXPECT_EQ(file.name, expected[i].name);
    // The path is reported even for the refused name, as out/../up; that would land beside the out
    // directory, which is why the last check looks for "up" there.
    EXPECT_EQ(file.path, dir / (std::string("out/") + expected[i].name));
    // The comparison counts as 1 for the last file, giving its size of 2; the others are 3 bytes.
    EXPECT_EQ(file.size, 3 - (i == 4));
    EXPECT_EQ(file.outcome, expected[i].outcome) << file.name;
    EXPECT_EQ(file.differs_at, expected[i].differs_at) << file.name;
    EXPECT_EQ(file.reason, expected[i].reason) << file.name;
  }
  // A file that differs is left with its old content, not overwritten.
  EXPECT_EQ(read_file(dir / "out/diff"), "abX");
  EXPECT_EQ(read_file(dir / "out/new"), "ok");
  EXPECT_FALSE(test::path_exists(dir / "up"));
}

TEST(LibraryTest, MissingInputsAreSkippedUnlessOnlyIfPresent) {
  TempDir dir;
  dir.write("a", "abc");
  // The true on the first input means only-if-present: its absence gives no entry in the files and
  // does not count as undone. The missing "gone" has no such mark, so it accounts for the single
  // file left undone.
  Result r = compress_tree(dir, {Input{dir / "base", true}, Input{dir / "a"}, Input{dir / "gone"}}, 0);
  EXPECT_EQ(r.kind(), Result::Kind::kIncomplete);
  EXPECT_EQ(r.message(), "1 file(s) left undone");
  // Inputs are skipped while they are collected, before any file is stored.
  ASSERT_EQ(r.files().size(), 2u);
  EXPECT_EQ(r.files()[0].path, dir / "gone");
  EXPECT_EQ(r.files()[0].name, "");
  EXPECT_EQ(r.files()[0].outcome, FileOutcome::kSkipped);
  EXPECT_EQ(r.files()[0].reason, "not found");
  EXPECT_EQ(r.files()[1].path, dir / "a");
  EXPECT_EQ(r.files()[1].outcome, FileOutcome::kStored);
  // The length is given because the zero bytes would otherwise end the string early: 11 for the
  // header line, 5 for the list line, 1 for 0x1A, 5 for the frame's head and 3 for the content
  // make 25. The literal is split before "abc" because those letters are hex digits and would be
  // read as part of the \x03 escape.
  EXPECT_EQ(read_file(dir / "a.kavrel"), std::string("kavrel -0\r\n3\ta\r\n\x1a\0\0\0\0\x03"
                                                     "abc",
                                                     25));
}

TEST(LibraryTest, AnInputThatChangesWhileTheRunGoesOnIsStoredAndMarked) {
  TempDir dir;
  dir.write("a", "first");
  dir.write("b", "0123456789");
  RunRequest request;
  request.archive = dir / "x.kavrel";
  request.level = 1;
  request.inputs = {Input{dir / "a"}, Input{dir / "b"}};
  RunOptions options;
  // While the first file is coded the second one shrinks.
  options.after_framing = [&](FILE*, int block) {
    // Acting on block 0 alone shrinks b after both inputs have been collected but before b is
    // read. A failed assertion here leaves only the lambda, not the test.
    if (block == 0) {
      ASSERT_EQ(truncate((dir / "b").c_str(), 4), 0);
    }
  };
  Observer silent;
  Result r = run_archive(request, silent, options);
  EXPECT_EQ(r.kind(), Result::Kind::kIncomplete);
  ASSERT_EQ(r.files().size(), 2u);
  EXPECT_EQ(r.files()[0].outcome, FileOutcome::kStored);
  EXPECT_EQ(r.files()[1].outcome, FileOutcome::kChangedWhileRead);
  // The size stays at the 10 bytes found when the inputs were collected, not the 4 that remain.
  EXPECT_EQ(r.files()[1].size, 10);
}

TEST(LibraryTest, RunsThatEndEarlyGiveTheirKindAndMessage) {
  TempDir dir;
  const std::string header = "kavrel -0\r\n5\tf\r\n" + kMarker;
  dir.write("empty.kavrel", "");
  // The offset 11 in the expected message is where this list line begins, right after the 11 bytes
  // of "kavrel -0\r\n".
  dir.write("bad-header.kavrel", "kavrel -0\r\nfive\tf\r\n" + kMarker);
  // Seven bytes are the frame's 5-byte head and two of the five content bytes, so the archive ends
  // inside a frame.
  dir.write("cut.kavrel", header + test::frame(0, "hello").substr(0, 7));
  dir.write("zero-frame.kavrel", header + test::frame(0, "") + test::frame(0, "hello"));
  struct Case {
    const char* archive;
    Result::Kind kind;
    std::string message;
    int level;  // known once the header was read whole
  };
  const Case cases[] = {
      {"missing.kavrel", Result::Kind::kIoError, (dir / "missing.kavrel") + ": No such file or directory", -1},
      {"empty.kavrel", Result::Kind::kNotAnArchive, (dir / "empty.kavrel") + ": not a kavrel file", -1},
      {"bad-header.kavrel", Result::Kind::kCorrupted, (dir / "bad-header.kavrel") + ": header corrupted at 11", -1},
      {"cut.kavrel", Result::Kind::kTruncated, (dir / "cut.kavrel") + ": unexpected end of archive", 0},
      {"zero-frame.kavrel", Result::Kind::kCorrupted, (dir / "zero-frame.kavrel") + ": archive is corrupted", 0},
  };
  for (const Case& c : cases) {
    Recorder recorder;
    Result r = extract_into(dir / c.archive, dir / "out", &recorder);
    EXPECT_EQ(r.kind(), c.kind) << c.archive;
    EXPECT_FALSE(r.completed()) << c.archive;
    EXPECT_EQ(r.message(), c.message) << c.archive;
    // The message was also reported, as the program prints it.
    EXPECT_NE((recorder.out + recorder.err).find(c.message + "\n"), std::string::npos) << c.archive;
    EXPECT_EQ(recorder.out.find("Time "), std::string::npos) << c.archive;
    EXPECT_EQ(r.level(), c.level) << c.archive;
  }

  // With no input left at all the run fails outright, unlike a run where one missing input is
  // skipped and others are stored.
  Result r = compress_tree(dir, {Input{dir / "nothing"}}, 5);
  EXPECT_EQ(r.kind(), Result::Kind::kIoError);
  EXPECT_EQ(r.message(), "Nothing to compress");
  // These lie just outside the levels 0 to 9. The refusal has to come before the archive is
  // created, as the path check shows.
  for (int level : {-1, 10}) {
    dir.write("f", "x");
    r = compress_tree(dir, {Input{dir / "f"}}, level);
    EXPECT_EQ(r.kind(), Result::Kind::kUsage) << level;
    EXPECT_FALSE(test::path_exists(dir / "a.kavrel")) << level;
  }
}

// A run that cannot get its tables ends with kOutOfMemory, reports it as the
// program prints it, and leaves no file behind. Each run is made in a child
// process under an address-space limit (level 9 needs about 3 GB); the child
// prints what the run returned.
TEST(LibraryTest, RunningOutOfMemoryIsItsOwnKind) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizer runtime cannot run under an address-space limit";
#endif
  TempDir dir;
  dir.write("in/a", "input");
  dir.write("x.kavrel", "kavrel -9\r\n5\ta\r\n" + kMarker + std::string(16, '\0'));
  // Never returns: it runs inside the child that EXPECT_EXIT makes, so the limit does not touch
  // the test process. Exit code 3 separates a limit that could not be set from a finished run,
  // because the test expects code 0.
  const auto limited = [](const auto& run) {
    rlimit limit;
    limit.rlim_cur = limit.rlim_max = rlim_t(1) << 30;
    if (setrlimit(RLIMIT_AS, &limit) != 0) std::_Exit(3);
    Recorder recorder;
    Result r = run(&recorder);
    const std::string& out = recorder.out;
    const std::string end = "Out of memory\n";
    // The size is compared first, since the subtraction would wrap around if the text were shorter
    // than the ending.
    bool reported = out.size() >= end.size() && out.compare(out.size() - end.size(), end.size(), end) == 0;
    std::fprintf(stderr, "[%s] [%s] [%s]\n", Result::kind_name(r.kind()), r.message().c_str(),
                 reported ? "reported" : out.c_str());
    std::_Exit(0);
  };
  // EXPECT_EXIT matches this as a regular expression against the child's standard error, hence the
  // escaped brackets.
  const char* const expected = "\\[out of memory\\] \\[Out of memory\\] \\[reported\\]";
  EXPECT_EXIT(limited([&](Observer* observer) { return compress_tree(dir, {Input{dir / "in"}}, 9, observer); }),
              testing::ExitedWithCode(0), expected);
  EXPECT_EXIT(limited([&](Observer* observer) { return extract_into(dir / "x.kavrel", dir / "out", observer); }),
              testing::ExitedWithCode(0), expected);
  // Neither the archive nor the extracted file is there, whole or in part.
  EXPECT_EQ(test::list_names(dir.path()), (std::vector<std::string>{"in", "out", "x.kavrel"}));
  // The directory itself was made before the memory ran out and stays behind, empty.
  EXPECT_TRUE(test::list_names(dir / "out").empty());
}

TEST(LibraryTest, ListReadsTheHeaderWithoutDecodingTheStream) {
  TempDir dir;
  dir.write("d/one", "1");
  dir.write("d/two", "22");
  ASSERT_TRUE(compress_tree(dir, {Input{dir / "d"}}, 3).ok());
  std::string archive = read_file(dir / "a.kavrel");
  // Cut inside the coded stream: extraction fails, the list is still whole.
  dir.write("cut.kavrel", archive.substr(0, archive.find(kMarker) + 1));
  for (const char* name : {"a.kavrel", "cut.kavrel"}) {
    Listing listing;
    Result r = list(dir / name, listing);
    ASSERT_TRUE(r.ok()) << name << ": " << r.message();
    EXPECT_TRUE(r.files().empty());
    EXPECT_EQ(listing.level, 3);
    ASSERT_EQ(listing.entries.size(), 2u);
    EXPECT_EQ(listing.entries[0].name, "d/one");
    EXPECT_EQ(listing.entries[0].size, 1);
    EXPECT_EQ(listing.entries[1].name, "d/two");
    EXPECT_EQ(listing.entries[1].size, 2);
  }
  EXPECT_FALSE(extract_into(dir / "cut.kavrel", dir / "out").completed());

  dir.write("not.kavrel", "hello\r\n");
  Listing listing;
  EXPECT_EQ(list(dir / "not.kavrel", listing).kind(), Result::Kind::kNotAnArchive);
  EXPECT_EQ(list(dir / "missing.kavrel", listing).kind(), Result::Kind::kIoError);
  // Both failed calls above used this same listing, and neither left an entry in it.
  EXPECT_TRUE(listing.entries.empty());
}

TEST(LibraryTest, AnObserversExceptionEndsTheRunAndLeavesNoPartialFile) {
  struct Thrower : Observer {
    void file_done(const FileResult&) override { throw std::runtime_error("stop"); }
  };
  TempDir dir;
  dir.write("d/a", std::string(5000, 'a'));
  dir.write("d/b", std::string(5000, 'b'));
  Thrower thrower;
  // The exception passes out of compress unchanged, and the archive begun by then is removed: only
  // the input directory remains.
  EXPECT_THROW(compress_tree(dir, {Input{dir / "d"}}, 1, &thrower), std::runtime_error);
  EXPECT_EQ(test::list_names(dir.path()), std::vector<std::string>{"d"});
  ASSERT_TRUE(compress_tree(dir, {Input{dir / "d"}}, 1).ok());
  EXPECT_THROW(extract_into(dir / "a.kavrel", dir / "out", &thrower), std::runtime_error);
  // The first file was whole when the observer threw; nothing else is there.
  EXPECT_EQ(test::list_names(dir / "out/d"), std::vector<std::string>{"a"});
}

// Points standard output and standard error at a file while it exists.
class CapturedStandardStreams {
 public:
  // Flushing first keeps text buffered earlier out of the file. Replacing descriptors 1 and 2
  // themselves also catches writes that bypass stdio, and the duplicates keep the way back.
  explicit CapturedStandardStreams(const std::string& path) {
    std::fflush(stdout);
    std::fflush(stderr);
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    saved_out_ = dup(1);
    saved_err_ = dup(2);
    dup2(fd, 1);
    dup2(fd, 2);
    close(fd);
  }
  // The flush must come before the descriptors are restored, or text still buffered would go to
  // the real streams and escape the check.
  ~CapturedStandardStreams() {
    std::fflush(stdout);
    std::fflush(stderr);
    dup2(saved_out_, 1);
    dup2(saved_err_, 2);
    close(saved_out_);
    close(saved_err_);
  }

 private:
  int saved_out_;
  int saved_err_;
};

// Nor do the models: an image model's announcement of a PGM reaches the
// observer, in compression and in extraction alike.
TEST(LibraryTest, NothingIsWrittenToTheStandardStreams) {
  TempDir dir;
  dir.write("d/a", "some bytes");
  dir.write("d/g.pgm", test::pgm_file(4, 3, test::test_pixels(4, 3, 1)));
  // Different content already in place makes extraction take the path that reports a difference,
  // so that text is tried for leaks too.
  dir.write("out/d/a", "other bytes");
  dir.write("junk.kavrel", "kavrel -1\r\n4\tx\r\n" + kMarker);
  Recorder compressing, extracting;
  {
    // The inner block ends the capture, and so flushes it, before the file is read. Results are
    // ignored because only silence matters here.
    CapturedStandardStreams capture(dir / "captured");
    compress_tree(dir, {Input{dir / "d"}, Input{dir / "missing"}}, 1, &compressing);
    extract_into(dir / "a.kavrel", dir / "out", &extracting);
    // This call and the next two pass no observer, so the texts of failing runs have no receiver
    // and still must not fall back to the standard streams.
    extract_into(dir / "junk.kavrel", dir / "out");
    extract_into(dir / "missing.kavrel", dir / "out");
    compress_tree(dir, {Input{dir / "d"}}, 10);
    Listing listing;
    list(dir / "junk.kavrel", listing);
  }
  EXPECT_EQ(read_file(dir / "captured"), "");
  EXPECT_NE(compressing.out.find("PGM 4x3"), std::string::npos) << compressing.out;
  EXPECT_NE(extracting.out.find("PGM 4x3"), std::string::npos) << extracting.out;
}

}  // namespace
}  // namespace kavrel
