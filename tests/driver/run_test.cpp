// Runs of the whole driver in this process, on files in a temporary
// directory, at level 0 where the archive bytes are the framed bytes.

#include "driver/run.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "support/frames.h"
#include "support/test_support.h"

namespace kavrel {
namespace {

using test::read_file;
using test::run_kavrel_in_process;
using test::RunResult;
using test::strip_progress;
using test::TempDir;

// The explicit length makes this a one-byte string. The byte closes the file list, and the stream
// begins right after it.
const std::string kMarker("\x1a", 1);

// rfind with start position 0 can match only at the very beginning, so a long archive is not
// searched through when the prefix is absent.
bool starts_with(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

using test::frame;

// A level-0 archive made by hand: file list lines and the stream after them.
std::string archive_bytes(const std::string& lines, const std::string& stream, char level = '0') {
  // The list lines come in ready made, each with its size, tab, name and CR LF, so that tests can
  // also pass damaged ones. The level is a character, not a number.
  return std::string("kavrel -") + level + "\r\n" + lines + kMarker + stream;
}

TEST(RunTest, LevelZeroArchiveOfOneFileIsExactlyTheFramedBytes) {
  TempDir dir;
  dir.write("a", "abc");
  RunResult r = run_kavrel_in_process({"-0", dir / "a"});
  EXPECT_EQ(r.status, kExitOk) << r.out << r.err;
  // The length is given because the literal holds zero bytes: 11 for the first line, 5 for the
  // list line, 1 for the marker, 5 for the frame head and 3 of data make 25. The literal is split
  // before "abc" because those letters are hex digits and would otherwise join the \x03 escape.
  EXPECT_EQ(read_file(dir / "a.kavrel"), std::string("kavrel -0\r\n3\ta\r\n\x1a\0\0\0\0\x03"
                                                     "abc",
                                                     25));
  std::string out = strip_progress(r.out);
  // The first count is the framed size of the file, 5 + 3 = 8; the last line gives the whole
  // archive, 25. The text from "Time " on varies between runs and is cut off before comparing.
  EXPECT_EQ(out.substr(0, out.find("Time ")), "Creating archive " + (dir / "a.kavrel") + " with 1 file(s)...\n" +
                                                  (dir / "a") + " 3 -> 8           \n3 -> 25\n");
  // The searched text is 17 characters long, so finding it at size - 17 means that the output ends
  // with it.
  EXPECT_EQ(out.rfind(" bytes of memory\n"), out.size() - 17);
  EXPECT_EQ(r.err, "");
}

TEST(RunTest, HeaderListsFilesInCollectionOrderWithRelativeNames) {
  TempDir dir;
  dir.write("a", "abc");
  dir.write("b/c", "0123456789");
  // The first path both names the archive, a.kavrel, and is an input itself. The file named
  // directly is stored as "a", while the one found in the directory keeps that directory's name,
  // "b/c".
  RunResult r = run_kavrel_in_process({"-5", dir / "a", dir / "a", dir / "b"});
  ASSERT_EQ(r.status, kExitOk) << r.out;
  std::string archive = read_file(dir / "a.kavrel");
  // The same file named twice is stored twice.
  EXPECT_TRUE(starts_with(archive, "kavrel -5\r\n3\ta\r\n3\ta\r\n10\tb/c\r\n\x1a")) << archive;
}

TEST(RunTest, DirectoryWalkIsSortedRecursiveAndKeepsTheLastComponent) {
  TempDir dir;
  dir.write("tree/b.txt", "b");
  dir.write("tree/a.txt", "a");
  dir.write("tree/Z", "Z");
  // Three dots are an ordinary file name, unlike "." and "..", so the walk has to keep it.
  dir.write("tree/...", "dots");
  dir.write("tree/.profile", "p");
  dir.write("tree/sub/inner/deep", "deep");
  dir.write("tree/sub/empty.txt", "");
  // An empty directory has no line in the expected list: the format lists files, so this directory
  // leaves no trace in the archive.
  test::make_dirs(dir / "tree/empty_dir");
  RunResult r = run_kavrel_in_process({"-0", dir / "tree/"});
  ASSERT_EQ(r.status, kExitOk) << r.out << r.err;
  // A trailing separator names the archive "tree/.kavrel".
  std::string archive = read_file(dir / "tree/.kavrel");
  // The order is by byte value: '.' comes before 'Z', and 'Z' before 'a'. Files in sub follow
  // because "sub" sorts after "b.txt".
  std::string expected_list =
      "4\ttree/...\r\n1\ttree/.profile\r\n1\ttree/Z\r\n1\ttree/a.txt\r\n1\ttree/b.txt\r\n"
      "0\ttree/sub/empty.txt\r\n4\ttree/sub/inner/deep\r\n";
  EXPECT_TRUE(starts_with(archive, "kavrel -0\r\n" + expected_list + kMarker)) << archive;
  // A second run does not store the old archive inside the new one.
  r = run_kavrel_in_process({"-0", dir / "tree/"});
  ASSERT_EQ(r.status, kExitOk) << r.out << r.err;
  // The first archive now lies inside the tree that is walked. Had it been listed, the new archive
  // would have one more line and could not equal the old one.
  EXPECT_EQ(read_file(dir / "tree/.kavrel"), archive);
}

TEST(RunTest, MissingBaseNameIsSilentButMissingInputsAreReported) {
  TempDir dir;
  dir.write("a", "1");
  dir.write("b", "2");
  // "backup" does not exist, but it is the first of several names, so it serves as the archive
  // name and its absence is neither reported nor counted in the status.
  RunResult r = run_kavrel_in_process({"-5", dir / "backup", dir / "a", dir / "b"});
  EXPECT_EQ(r.status, kExitOk);
  EXPECT_EQ(r.out.find("not found"), std::string::npos);
  EXPECT_TRUE(starts_with(read_file(dir / "backup.kavrel"), "kavrel -5\r\n1\ta\r\n1\tb\r\n\x1a"));

  // "c" is again just the archive name, while "gone" is a later input, so its absence makes the
  // run incomplete. The message shows the name without its trailing backslash.
  r = run_kavrel_in_process({"-0", dir / "c", dir / "a", dir / "gone\\"});
  EXPECT_EQ(r.status, kExitIncomplete);
  EXPECT_NE(r.out.find(dir / "gone: not found, skipping...\n"), std::string::npos);

  // A single name is both archive name and sole input, so here its absence is reported. With no
  // file left the run ends as fatal, and no empty archive may be left behind.
  r = run_kavrel_in_process({"-0", dir / "nothing"});
  EXPECT_EQ(r.status, kExitFatal);
  EXPECT_EQ(r.out, dir / "nothing: not found, skipping...\nNothing to compress\n\n");
  EXPECT_FALSE(test::path_exists(dir / "nothing.kavrel"));
}

TEST(RunTest, RoundTripOfATreeWithEmptyFilesAndNestedDirectories) {
  // Level 0 tests the framing alone and level 1 adds the coder, so a failure at just one of them
  // tells which part to look at.
  for (const char* level : {"-0", "-1"}) {
    TempDir dir;
    std::string big;
    // Numbers below 1001 split by spaces, with a newline after every ninth, give text-like data
    // without a fixture file.
    for (int i = 0; i < 6000; ++i) big += std::to_string(i * 37 % 1001) + (i % 9 == 0 ? "\n" : " ");
    dir.write("in/t/big.txt", big);
    dir.write("in/t/empty", "");
    // The length 4 keeps the leading zero byte, at which a plain C string would end. The other
    // bytes are the extremes of signed and unsigned char.
    dir.write("in/t/x/y/z/leaf.bin", std::string("\0\xff\x80\x7f", 4));
    dir.write("in/t/x/one", "1");
    RunResult c = run_kavrel_in_process({level, dir / "in/t"});
    ASSERT_EQ(c.status, kExitOk) << c.out << c.err;
    RunResult x = run_kavrel_in_process({"-d", dir / "in/t.kavrel", dir / "out"});
    ASSERT_EQ(x.status, kExitOk) << x.out << x.err;
    std::string out = strip_progress(x.out);
    EXPECT_NE(out.find("Extracting 4 file(s) from " + (dir / "in/t.kavrel") + " " + level + "\n"), std::string::npos);
    EXPECT_NE(out.find("Created directory " + (dir / "out/t") + "\n"), std::string::npos);
    EXPECT_NE(out.find("Created directory " + (dir / "out/t/x/y/z") + "\n"), std::string::npos);
    EXPECT_NE(out.find("Extracting " + (dir / "out/t/empty") + " 0 -> done        \n"), std::string::npos);
    for (const char* name : {"big.txt", "empty", "x/y/z/leaf.bin", "x/one"}) {
      // For the empty file, equal contents alone might not tell a file that was written from one
      // that is missing, so the flag of the read is checked as well.
      bool ok = false;
      EXPECT_EQ(read_file(dir / (std::string("out/t/") + name), &ok), read_file(dir / (std::string("in/t/") + name)))
          << level << " " << name;
      EXPECT_TRUE(ok) << name;
    }
    // Extracting again compares and changes nothing.
    x = run_kavrel_in_process({"-d", dir / "in/t.kavrel", dir / "out"});
    EXPECT_EQ(x.status, kExitOk);
    // The directories exist since the first extraction, so a second one has none to report.
    EXPECT_EQ(strip_progress(x.out).find("Created directory"), std::string::npos);
    EXPECT_NE(strip_progress(x.out).find("Comparing " + (dir / "out/t/big.txt") + " " + std::to_string(big.size()) +
                                         " -> identical   \n"),
              std::string::npos);
  }
}

TEST(RunTest, CompareReportsFirstDifferenceShorterAndLongerFiles) {
  struct Case {
    std::string on_disk;
    std::string message;
    int status;
  };
  // The bytes are printed as numbers: 'X' is 88 and 'c' is 99, and -1 means that the file on disk
  // has ended. Positions count from 0, so "abXd" differs at 2. A longer file matches in all 4
  // stored bytes and is recognized by what follows them.
  const Case cases[] = {
      {"abcd", "identical   \n", kExitOk},
      {"abXd", "differ at 2: file=88 archive=99\n", kExitIncomplete},
      {"ab", "differ at 2: file=-1 archive=99\n", kExitIncomplete},
      {"abcde", "file is longer\n", kExitIncomplete},
  };
  for (const Case& c : cases) {
    TempDir dir;
    dir.write("x.kavrel", archive_bytes("4\tf\r\n", frame(0, "abcd")));
    dir.write("f", c.on_disk);
    // Without an output directory the stored name "f" is resolved next to the archive, which is
    // why the file written above is the one compared.
    RunResult r = run_kavrel_in_process({"-d", dir / "x.kavrel"});
    EXPECT_EQ(r.status, c.status) << c.on_disk;
    EXPECT_NE(r.out.find("Comparing " + (dir / "f") + " 4 -> " + c.message), std::string::npos) << r.out;
    EXPECT_EQ(read_file(dir / "f"), c.on_disk);  // never changed
  }
}

TEST(RunTest, SkippedFilesKeepTheStreamInStep) {
  // Each case: a stored name, and what is already on disk under it.
  struct Case {
    std::string name;
    std::string reason;  // on the error stream; "@" stands for the file's path
  };
  const Case cases[] = {
      {"../x", "unsafe stored name (empty, absolute or with ..)"},
      {"/abs", "unsafe stored name (empty, absolute or with ..)"},
      {"", "unsafe stored name (empty, absolute or with ..)"},
      {"a/../../x", "unsafe stored name (empty, absolute or with ..)"},
      {"a\\..\\..\\x", "unsafe stored name (empty, absolute or with ..)"},
      {"..", "unsafe stored name (empty, absolute or with ..)"},
      {"isdir", "Is a directory"},
      {"dangling", "@ is a symbolic link, not followed"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    // A directory stands where the file "isdir" should go, so opening that path for writing fails
    // with the system's own text.
    test::make_dirs(dir / "out/isdir");
    // The link's target does not exist. Writing through the link would create it, which the check
    // for "target" at the end of the loop would show.
    ASSERT_EQ(symlink((dir / "target").c_str(), (dir / "out/dangling").c_str()), 0);
    // The skipped file has 3 bytes and the next has 2. If the 3 bytes were not decoded and
    // dropped, "next" would receive part of "bad" instead of "ok".
    std::string lines = "3\t" + c.name + "\r\n2\tnext\r\n";
    dir.write("x.kavrel", archive_bytes(lines, frame(0, "bad") + frame(0, "ok")));
    RunResult r = run_kavrel_in_process({"-d", dir / "x.kavrel", dir / "out"});
    EXPECT_EQ(r.status, kExitIncomplete) << c.name;
    std::string path = dir / ("out/" + c.name);
    std::string expected = path + ": " + c.reason + "\n";
    // The '@' stands right after the path and the two characters ": ", so it sits at path.size() +
    // 2. Replacing it there leaves any '@' within the path alone.
    if (c.reason[0] == '@') expected.replace(path.size() + 2, 1, path);
    // The whole error stream is compared, so the file after the skipped one must not cause a
    // message of its own.
    EXPECT_EQ(r.err, expected) << c.name;
    EXPECT_NE(r.out.find("Skipping " + path + " 3 -> not extracted\n"), std::string::npos) << r.out;
    EXPECT_EQ(read_file(dir / "out/next"), "ok") << c.name;
    // Taken literally, "../x" and "a/../../x" below "out" both lead to this path.
    EXPECT_FALSE(test::path_exists(dir / "x")) << c.name;
    EXPECT_FALSE(test::path_exists("/abs")) << c.name;
    EXPECT_FALSE(test::path_exists(dir / "target")) << c.name;
  }
}

TEST(RunTest, ExtractRunUsesTheHeaderLevelAndRejectsNonArchives) {
  TempDir dir;
  // "x" after "kavrel -" means level 5. An empty file codes nothing; the
  // stream is the coder's one closing byte.
  dir.write("x.kavrel", "kavrel -x\r\n0\te\r\n" + kMarker + std::string(1, '\0'));
  // The -3 has no effect on an archive that is extracted: the level comes from its header, and the
  // output shows -5.
  RunResult r = run_kavrel_in_process({"-3", dir / "x.kavrel"});
  EXPECT_EQ(r.status, kExitOk) << r.out;
  EXPECT_TRUE(starts_with(r.out, "Extracting 1 file(s) from " + (dir / "x.kavrel") + " -5\n")) << r.out;
  EXPECT_TRUE(test::path_exists(dir / "e"));

  // Two ways of not being an archive: a file with no bytes at all, and a first line that lacks the
  // '-' before the level.
  dir.write("e.kavrel", "");
  dir.write("f.kavrel", "kavrel 5\r\n" + kMarker);
  for (const char* name : {"e.kavrel", "f.kavrel"}) {
    r = run_kavrel_in_process({dir / name});
    EXPECT_EQ(r.status, kExitFatal);
    // No pause: standard input is no terminal.
    EXPECT_EQ(r.out, (dir / name) + ": not a kavrel file\n");
  }
  // An archive that cannot be opened is reported on the error stream with the system's text, while
  // a file that opens but has the wrong beginning is reported on standard output.
  r = run_kavrel_in_process({"-d", dir / "missing.kavrel"});
  EXPECT_EQ(r.status, kExitFatal);
  EXPECT_EQ(r.err, (dir / "missing.kavrel") + ": No such file or directory\n");
}

TEST(RunTest, DamagedArchivesEndTheRunWithoutHangingOrSuccess) {
  struct Case {
    const char* label;
    std::string bytes;
    std::string message;
  };
  // A valid list that promises 5 bytes for "f". The cases that start with it differ just in the
  // stream that follows.
  const std::string header = "kavrel -0\r\n5\tf\r\n" + kMarker;
  // The offsets count from the start of the archive. The first list line begins at 11, after
  // "kavrel -0\r\n", and a second one at 11 + 5 = 16. A bad size or line is reported at its start,
  // but a missing CR at the byte found in its place: '5', tab and 'f' take 11 to 13, so the
  // newline is at 14. The size 2147483648 is 2^31, one more than a signed 32-bit integer holds.
  const Case cases[] = {
      {"truncated body", header + frame(0, "hello").substr(0, 7), "unexpected end of archive"},
      {"no stream", header, "unexpected end of archive"},
      {"zero-length frame", header + frame(0, "") + frame(0, "hello"), "archive is corrupted"},
      {"size too large", "kavrel -0\r\n2147483648\tf\r\n" + kMarker, "header corrupted at 11\n"},
      {"size not a number", "kavrel -0\r\nfive\tf\r\n" + kMarker, "header corrupted at 11\n"},
      {"line without CR", "kavrel -0\r\n5\tf\n" + kMarker, "header corrupted at 14\n"},
      {"second line damaged", "kavrel -0\r\n5\ta\r\nbad\r\n" + kMarker + frame(0, "hello"), "header corrupted at 16\n"},
      {"no end marker", "kavrel -0\r\n5\ta\r\n", "unexpected end of archive"},
      {"bytes after the last frame", header + frame(0, "hello") + "!", "archive is corrupted at its end"},
      {"frame of an unknown type", header + frame(3, "hello"), "archive is corrupted"},
      {"frame beyond the file", header + frame(0, "hello!"), "archive is corrupted"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    dir.write("x.kavrel", c.bytes);
    RunResult r = run_kavrel_in_process({"-d", dir / "x.kavrel"});
    EXPECT_EQ(r.status, kExitFatal) << c.label;
    // Messages without a final newline match as a beginning, so "archive is corrupted" also
    // accepts longer text after it. Those with a newline fix the offset exactly.
    EXPECT_NE(r.out.find((dir / "x.kavrel") + ": " + c.message), std::string::npos) << c.label << r.out;
    EXPECT_EQ(r.out.find("done"), std::string::npos) << c.label;
    EXPECT_EQ(r.out.find("Time "), std::string::npos) << c.label;
    EXPECT_FALSE(test::path_exists(dir / "a")) << c.label;
    // No partial file may remain, even when all 5 bytes were decoded and the damage came after
    // them. The name "a" above belongs to the cases whose list is broken.
    EXPECT_FALSE(test::path_exists(dir / "f")) << c.label;
  }
}

TEST(RunTest, TruncatedCodedArchiveEndsTheRun) {
  TempDir dir;
  std::string data;
  uint32_t state = 1;
  for (int i = 0; i < 5000; ++i) {
    // A linear congruential generator, wrapping modulo 2^32. Its high bits are the least regular,
    // so the top byte is taken. Such data hardly compresses, which keeps the archive long enough
    // for half of it to end amid the coded data.
    state = state * 1103515245u + 12345u;
    data.push_back(char(state >> 24));
  }
  dir.write("f", data);
  ASSERT_EQ(run_kavrel_in_process({"-1", dir / "f"}).status, kExitOk);
  std::string archive = read_file(dir / "f.kavrel");
  // The cut archive gets a directory of its own. Next to the original "f", the run would compare
  // with that file instead of creating one.
  dir.write("cut/f.kavrel", archive.substr(0, archive.size() / 2));
  RunResult r = run_kavrel_in_process({"-d", dir / "cut/f.kavrel"});
  EXPECT_EQ(r.status, kExitFatal);
  // Either the coder meets the end or the frames it decodes are damaged.
  EXPECT_TRUE(r.out.find("unexpected end of archive") != std::string::npos ||
              r.out.find("archive is corrupted") != std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("done"), std::string::npos);
}

TEST(RunTest, FailedVerificationStoresThePlainBlockAndTheNextBlockStillVerifies) {
  TempDir dir;
  // Two level-0 blocks (4 MiB each): damage only the first one's frames.
  std::string data(0x400000 + 1000, 'q');
  // A changing byte at every 97th place breaks up the run of 'q'. Position 10 is not a multiple of
  // 97, so it keeps 'q'.
  for (size_t i = 0; i < data.size(); i += 97) data[i] = char(i);
  dir.write("f", data);
  RunOptions options;
  // The hook runs once a block has been framed into the temporary file and before it is verified,
  // so a byte changed here looks like a framing error.
  options.after_framing = [](FILE* temporary, int block) {
    if (block != 0) return;
    // Skips the 5-byte frame head and 10 bytes of data, so the damage lands on input position 10.
    // The '!' written there is the "decoded=33" of the message.
    std::fseek(temporary, 5 + 10, SEEK_SET);
    std::fputc('!', temporary);
  };
  RunResult r = run_kavrel_in_process({"-0", dir / "f"}, options);
  ASSERT_EQ(r.status, kExitOk);
  std::string out = strip_progress(r.out);
  size_t fails = out.find("Transform fails at 10, input=" + std::to_string(int(uint8_t(data[10]))) +
                          " decoded=33, skipping...\n");
  EXPECT_NE(fails, std::string::npos) << out;
  // Searching on from the first message shows that the second block passed, so one failure does
  // not carry over to later blocks.
  EXPECT_EQ(out.find("Transform fails", fails + 1), std::string::npos) << out;
  RunResult x = run_kavrel_in_process({"-d", dir / "f.kavrel", dir / "out"});
  ASSERT_EQ(x.status, kExitOk);
  // The data comes back whole because the failed block was stored again from the input, not from
  // the damaged frames.
  EXPECT_EQ(read_file(dir / "out/f"), data);
}

TEST(RunTest, VerificationReportsWhereTheFramedBlockFirstDiffers) {
  // One plain frame of 100 bytes, damaged in the temporary file.
  std::string data;
  // The byte at position i is 'A' + i % 26, from which the input values in the expected messages
  // can be worked out.
  for (int i = 0; i < 100; ++i) data.push_back(char('A' + i % 26));
  struct Case {
    const char* label;
    std::function<void(FILE*)> damage;
    std::string message;
  };
  // At 60 the input is 'A' + 8 = 73 and '#' is 35. With a byte left over, all 100 positions agree,
  // so the position is 100 and both values are those of the last byte, 'A' + 21 = 86. In the cut
  // body, position 30 holds 'A' + 4 = 69, and -1 marks the end of the decoded data.
  const Case cases[] = {
      {"changed byte",
       [](FILE* t) {
         std::fseek(t, 5 + 60, SEEK_SET);
         std::fputc('#', t);
       },
       "Transform fails at 60, input=73 decoded=35, skipping...\n"},
      {"bytes left over",
       [](FILE* t) {
         std::fseek(t, 0, SEEK_END);
         std::fputc('+', t);
       },
       "Transform fails at 100, input=86 decoded=86, skipping...\n"},
      {"body cut short", [](FILE* t) { ASSERT_EQ(ftruncate(fileno(t), 5 + 30), 0); },
       "Transform fails at 30, input=69 decoded=-1, skipping...\n"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    dir.write("f", data);
    RunOptions options;
    // Forces one plain frame, so that data position n lies at file offset 5 + n, as the damage
    // functions assume.
    options.plain_framing = true;
    options.after_framing = [&c](FILE* temporary, int) {
      // One case shortens the file through its descriptor, beneath the stream's buffer. Bytes
      // still buffered have to be written before that, or they could reach the file after the cut.
      // The second flush puts the damage itself into the file.
      std::fflush(temporary);
      c.damage(temporary);
      std::fflush(temporary);
    };
    RunResult r = run_kavrel_in_process({"-0", dir / "f"}, options);
    ASSERT_EQ(r.status, kExitOk) << c.label;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << c.label << ": " << r.out;
    // Stored as one plain frame of the input bytes.
    EXPECT_EQ(read_file(dir / "f.kavrel").substr(19), frame(0, data)) << c.label;
  }
}

TEST(RunTest, InputThatChangedAfterListingIsReportedAndStoredAtItsListedSize) {
  struct Case {
    const char* label;
    const char* level;
    std::function<void(const std::string&)> change;
    std::string stored;  // what extraction gives for the changed file
  };
  // The list is written before the change, so "b" stays at 10 bytes in each case. A file cut to 4
  // bytes is filled up with six 0xff bytes, and one grown to 13 loses what lies past the tenth
  // byte.
  const Case cases[] = {
      {"shrank", "-0", [](const std::string& b) { ASSERT_EQ(truncate(b.c_str(), 4), 0); },
       "0123\xff\xff\xff\xff\xff\xff"},
      {"shrank, coded", "-1", [](const std::string& b) { ASSERT_EQ(truncate(b.c_str(), 4), 0); },
       "0123\xff\xff\xff\xff\xff\xff"},
      {"grew", "-0", [](const std::string& b) { ASSERT_TRUE(test::write_file(b, "0123456789abc")); }, "0123456789"},
      {"grew, coded", "-1", [](const std::string& b) { ASSERT_TRUE(test::write_file(b, "0123456789abc")); },
       "0123456789"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    dir.write("a", "first");
    dir.write("b", "0123456789");
    RunOptions options;
    std::string b = dir / "b";
    // While the first file is coded the second one changes.
    options.after_framing = [&](FILE*, int block) {
      // Block 0 belongs to "a". By then the size of "b" is already listed, but its contents have
      // not been read.
      if (block == 0) c.change(b);
    };
    RunResult r = run_kavrel_in_process({c.level, dir / "a", b}, options);
    EXPECT_EQ(r.status, kExitIncomplete) << c.label << r.out;
    EXPECT_EQ(r.err, b + ": changed while being read\n") << c.label;
    EXPECT_NE(r.out.find("Time "), std::string::npos) << c.label;
    // Picks out the cases where the file shrank: they have padding from position 4 on, while the
    // grown file has '4' there.
    if (c.stored.size() > 4 && c.stored[4] == '\xff') {  // the missing bytes fail verification
      EXPECT_NE(r.out.find("Transform fails at 4, input=-1 decoded=-1, skipping...\n"), std::string::npos) << r.out;
    }
    RunResult x = run_kavrel_in_process({"-d", dir / "a.kavrel", dir / "out"});
    // The archive is well formed although making it ended as incomplete, so its extraction must
    // succeed fully.
    EXPECT_EQ(x.status, kExitOk) << c.label << x.out;
    EXPECT_EQ(read_file(dir / "out/a"), "first") << c.label;
    EXPECT_EQ(read_file(dir / "out/b"), c.stored) << c.label;
  }
}

// A file whose read fails is reported with the system's text, not as one
// that changed; like a file that shrank it is stored padded to its listed
// size, and the files after it stay in step. The system's own such file: a
// readable attribute of the loopback device that has no speed.
TEST(RunTest, AReadErrorOnAnInputIsReportedAsOne) {
  const std::string failing = "/sys/class/net/lo/speed";
  FILE* probe = std::fopen(failing.c_str(), "rb");
  // fgetc returns EOF both at the end of a file and on an error; ferror tells the two apart.
  const bool fails = probe != nullptr && std::fgetc(probe) == EOF && std::ferror(probe);
  // Saved at once, because fclose may change errno before the value is used for the expected
  // message.
  const int error = errno;
  if (probe != nullptr) std::fclose(probe);
  // Where the attribute is missing, cannot be opened or reads normally, there is no failing file
  // to test with, so the test is skipped and not failed.
  if (!fails) GTEST_SKIP() << failing << " is not a file whose read fails here";
  TempDir dir;
  dir.write("z", "after");
  // "x" does not exist and just gives the archive name. If the failing file came first, the
  // archive would have to be created beside it, under /sys.
  RunResult r = run_kavrel_in_process({"-0", dir / "x", failing, dir / "z"});
  EXPECT_EQ(r.status, kExitIncomplete) << r.out;
  EXPECT_EQ(r.err, failing + ": " + std::strerror(error) + "\n");
  RunResult x = run_kavrel_in_process({"-d", dir / "x.kavrel", dir / "out"});
  EXPECT_EQ(x.status, kExitOk) << x.out;
  EXPECT_EQ(read_file(dir / "out/z"), "after");
}

TEST(RunTest, WalkSkipsSpecialFilesLinksAndUnstorableNames) {
  TempDir dir;
  dir.write("t/a", "a");
  dir.write("t/sub/b", "b");
  dir.write("outside/secret", "not in the tree");
  // Opening a FIFO for reading normally waits for a writer, so a walk that opened it would hang
  // here.
  ASSERT_EQ(mkfifo((dir / "t/fifo").c_str(), 0600), 0);
  // This link leads from t/sub back to t; following it would make the walk go round in circles.
  ASSERT_EQ(symlink("..", (dir / "t/sub/loop").c_str()), 0);
  ASSERT_EQ(symlink((dir / "outside").c_str(), (dir / "t/away").c_str()), 0);
  ASSERT_EQ(symlink("a", (dir / "t/file_link").c_str()), 0);
  ASSERT_EQ(symlink("nothing", (dir / "t/dangling").c_str()), 0);
  // List lines end in CR LF, so a name holding either character would break the list for every
  // file after it.
  dir.write("t/line\nbreak", "x");
  dir.write("t/cr\rname", "x");
  dir.write("t/..\\up", "x");  // a ".." component where '\\' separates
  RunResult r = run_kavrel_in_process({"-0", dir / "t"});
  EXPECT_EQ(r.status, kExitIncomplete);
  // The marker right after the second line shows that nothing else was listed.
  EXPECT_TRUE(starts_with(read_file(dir / "t.kavrel"), "kavrel -0\r\n1\tt/a\r\n1\tt/sub/b\r\n" + kMarker));
  EXPECT_NE(r.err.find((dir / "t/fifo") + ": not a regular file, skipping...\n"), std::string::npos) << r.err;
  // Links inside the tree are never followed, wherever they point.
  for (const char* link : {"t/sub/loop", "t/away", "t/file_link", "t/dangling"}) {
    EXPECT_NE(r.err.find((dir / link) + ": symbolic link, skipping...\n"), std::string::npos) << r.err;
  }
  EXPECT_NE(r.err.find((dir / "t/..\\up") + ": stored name would not be extracted"), std::string::npos) << r.err;
  // Shown with their control characters escaped.
  EXPECT_NE(r.err.find((dir / "t/line\\012break") + ": name cannot be stored"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find((dir / "t/cr\\015name") + ": name cannot be stored"), std::string::npos) << r.err;
}

TEST(RunTest, ANamedLinkIsFollowed) {
  TempDir dir;
  dir.write("real/a", "a");
  ASSERT_EQ(symlink("real", (dir / "named").c_str()), 0);
  ASSERT_EQ(symlink("real/a", (dir / "file").c_str()), 0);
  // A link given as an argument is followed, unlike one met during the walk. The names stored are
  // those of the links, "named/a" and "file", not the ones behind them.
  RunResult r = run_kavrel_in_process({"-0", dir / "named", dir / "named", dir / "file"});
  EXPECT_EQ(r.status, kExitOk) << r.err;
  EXPECT_TRUE(starts_with(read_file(dir / "named.kavrel"), "kavrel -0\r\n1\tnamed/a\r\n1\tnamed/a\r\n1\tfile\r\n"));
}

TEST(RunTest, StoredNamesLoseLeadingParentsWithANote) {
  struct Case {
    const char* cwd;  // below the temporary directory
    const char* name;
    const char* archive;
  };
  // Both names lead to "top". The archive name is the argument with ".kavrel" added, so ".."
  // becomes "...kavrel", which lands in top/w in both cases.
  const Case cases[] = {
      {"top/w", "..", "top/w/...kavrel"},
      {"top", "w/..", "top/w/...kavrel"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    dir.write("top/keep.txt", "keep");
    test::make_dirs(dir / "top/w");
    test::ProcessOptions options;
    // The names are relative, so what they mean depends on the working directory given to the run.
    options.cwd = dir / c.cwd;
    RunResult r = test::run_kavrel({"-0", c.name}, options);
    EXPECT_EQ(r.status, kExitOk) << c.name << r.err;
    EXPECT_EQ(r.err, std::string(c.name) + ": leading \"../\" removed from the stored names\n");
    // The stored name is "keep.txt" alone. With its "../" kept, extraction would refuse it as in
    // the test of skipped files.
    EXPECT_TRUE(starts_with(read_file(dir / c.archive), "kavrel -0\r\n4\tkeep.txt\r\n" + kMarker)) << c.name;
    // Its own extraction takes every name.
    RunResult x = run_kavrel_in_process({"-d", dir / c.archive, dir / "out"});
    EXPECT_EQ(x.status, kExitOk) << x.err;
    EXPECT_EQ(read_file(dir / "out/keep.txt"), "keep");
  }
}

TEST(RunTest, NamesAreShownEscapedInEveryMessage) {
  TempDir dir;
  // ESC ] 0 ; text BEL is the sequence by which a program sets a terminal's window title. Printed
  // raw, a file name could act on the terminal; the escaped form shows both control characters in
  // octal.
  const std::string title = "\033]0;owned\007", shown_title = "\\033]0;owned\\007";
  dir.write("t" + title + "/f" + title, "data");
  dir.write("bad" + title + ".kavrel", "not an archive");
  // The list line stops right after the name, without CR LF.
  dir.write("cut" + title + ".kavrel", "kavrel -0\r\n4\tf");
  const std::vector<std::vector<std::string>> runs = {
      {"-0", dir / ("t" + title)},                                   // compress
      {"-d", dir / ("t" + title + ".kavrel"), dir / ("o" + title)},  // extract
      {"-d", dir / ("t" + title + ".kavrel"), dir / ("o" + title)},  // compare
      {"-d", dir / ("bad" + title + ".kavrel")},                     // not an archive
      {"-d", dir / ("cut" + title + ".kavrel")},                     // header corrupted
      {"-0", dir / ("missing" + title), dir / ("missing" + title)},  // not found
  };
  // The runs build on each other: the first makes the archive that the second extracts, and the
  // third finds those files in place and compares them.
  for (const std::vector<std::string>& args : runs) {
    RunResult r = run_kavrel_in_process(args);
    const std::string all = r.out + r.err;
    EXPECT_EQ(all.find('\033'), std::string::npos) << all;
    EXPECT_EQ(all.find('\007'), std::string::npos) << all;
    EXPECT_NE(all.find(shown_title), std::string::npos) << all;
  }
  // Escaping applies to messages alone: the files on disk carry the raw bytes in their names.
  EXPECT_EQ(read_file(dir / ("o" + title + "/t" + title + "/f" + title)), "data");
}

TEST(RunTest, FilesOfTwoGiBOrMoreAreSkipped) {
  TempDir dir;
  dir.write("small", "s");
  dir.write("huge", "");
  // 2^31 bytes is the smallest size refused, one more than a signed 32-bit integer holds.
  ASSERT_EQ(truncate((dir / "huge").c_str(), int64_t(1) << 31), 0);  // sparse
  RunResult r = run_kavrel_in_process({"-0", dir / "small", dir / "huge"});
  EXPECT_EQ(r.status, kExitIncomplete);
  EXPECT_NE(r.err.find((dir / "huge") + ": 2 GiB or more, skipping...\n"), std::string::npos) << r.err;
  EXPECT_TRUE(starts_with(read_file(dir / "small.kavrel"), "kavrel -0\r\n1\tsmall\r\n" + kMarker));
}

TEST(RunTest, ProgressCounterAppearsOnlyOnATerminalAtPositiveMultiplesOf4096) {
  // The count is right-aligned in 12 columns, then 12 backspaces bring the cursor back so that the
  // next text overwrites it.
  const std::string counter = "        4096" + std::string(12, '\b');
  for (bool terminal : {true, false}) {
    // The two sizes lie on either side of the limit: a file of 4096 bytes ends without the
    // counter, and one byte more makes it appear.
    for (int size : {4096, 4097}) {
      TempDir dir;
      dir.write("x.kavrel", archive_bytes(std::to_string(size) + "\tf\r\n", frame(0, std::string(size_t(size), 'z'))));
      test::ProcessOptions options;
      options.terminal_out = terminal;
      RunResult r = test::run_kavrel({"-d", dir / "x.kavrel"}, options);
      ASSERT_EQ(r.status, kExitOk) << r.out << r.err;
      // Of the four combinations, just the terminal with 4097 bytes may show the counter.
      EXPECT_EQ(r.out.find(counter) != std::string::npos, terminal && size == 4097) << terminal << " " << size;
      // A log holds no counter bytes: the line ends as usual.
      if (!terminal) {
        EXPECT_EQ(r.out.find('\b'), std::string::npos) << r.out;
        EXPECT_NE(r.out.find((dir / "f") + " " + std::to_string(size) + " -> done        \n"), std::string::npos);
      }
    }
  }
}

TEST(RunTest, LevelNineIsOffered) {
  TempDir dir;
  dir.write("a", "nine");
  RunResult r = run_kavrel_in_process({"-9", dir / "a"});
  ASSERT_EQ(r.status, kExitOk) << r.out;
  EXPECT_TRUE(starts_with(read_file(dir / "a.kavrel"), "kavrel -9\r\n"));
  // No level is given here; the extraction takes 9 from the header.
  RunResult x = run_kavrel_in_process({"-d", dir / "a.kavrel", dir / "out"});
  ASSERT_EQ(x.status, kExitOk) << x.out;
  EXPECT_EQ(read_file(dir / "out/a"), "nine");
}

}  // namespace
}  // namespace kavrel
