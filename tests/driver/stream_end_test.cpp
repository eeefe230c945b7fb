// The coded stream must be used up exactly: archives cut at their end or with
// bytes after it are reported, at every level, and the last file is not left
// behind when the end does not check.

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "support/test_support.h"

namespace kavrel {
namespace {

using test::read_file;
using test::run_kavrel_in_process;
using test::RunResult;
using test::TempDir;

// Text that the models predict well, so that the last bits of the stream
// carry little information each.
std::string sample_text(uint32_t seed, size_t n) {
  static const char* const kWords[] = {"the ", "archive ", "stream ", "ends ", "exactly ", "where ",
                                       "its ", "coder ",   "wrote ",  "it",    ".\n",      ", "};
  std::string text;
  uint32_t state = seed;
  while (text.size() < n) {
    state = state * 1103515245u + 12345u;
    text += kWords[(state >> 16) % 12];
  }
  text.resize(n);
  return text;
}

class StreamEndTest : public ::testing::TestWithParam<int> {};

TEST_P(StreamEndTest, DamageAtTheEndIsReportedOrGivesExactlyTheArchiveOfWhatWasExtracted) {
  const int level = GetParam();
  const std::string flag = test::level_option(level);
  TempDir dir;
  const std::string a = sample_text(1, 3000), c = sample_text(2, 1700);
  dir.write("src/a", a);
  dir.write("src/b", "");
  dir.write("src/c", c);
  ASSERT_EQ(run_kavrel_in_process({flag, dir / "src"}).status, kExitOk);
  const std::string archive = read_file(dir / "src.kavrel");

  struct Variant {
    std::string label;
    std::string bytes;
    bool always_reported;
  };
  std::vector<Variant> variants = {{"intact", archive, false}};
  for (size_t cut = 1; cut <= 4; ++cut) {
    variants.push_back({"cut " + std::to_string(cut), archive.substr(0, archive.size() - cut), level == 0});
  }
  for (char byte : {'\0', 'Z', '\xff'}) {
    variants.push_back({"one byte " + std::to_string(int(uint8_t(byte))) + " appended", archive + byte, level == 0});
  }
  variants.push_back({"1 KiB appended", archive + sample_text(3, 1024), true});
  variants.push_back({"second copy appended", archive + archive, true});

  for (size_t v = 0; v < variants.size(); ++v) {
    const Variant& variant = variants[v];
    const std::string sub = std::to_string(v) + "v";
    dir.write(sub + "/x.kavrel", variant.bytes);
    RunResult r = run_kavrel_in_process({"-d", dir / (sub + "/x.kavrel"), dir / (sub + "/out")});
    if (v == 0) {
      ASSERT_EQ(r.status, kExitOk) << r.out;
      EXPECT_EQ(read_file(dir / (sub + "/out/src/a")), a);
      EXPECT_EQ(read_file(dir / (sub + "/out/src/c")), c);
      continue;
    }
    if (r.status == kExitFatal) {
      EXPECT_TRUE(r.out.find("archive is corrupted") != std::string::npos ||
                  r.out.find("unexpected end of archive") != std::string::npos)
          << variant.label << r.out;
      // The files before the damage are whole; the last one is not kept.
      EXPECT_EQ(read_file(dir / (sub + "/out/src/a")), a) << variant.label;
      EXPECT_EQ(test::list_names(dir / (sub + "/out/src")), std::vector<std::string>({"a", "b"})) << variant.label;
      EXPECT_EQ(r.out.find("Time "), std::string::npos) << variant.label;
      continue;
    }
    // No checksum protects the stream: a change near its end can leave the
    // stream that kavrel writes for slightly different final bits. Then, and
    // only then, extraction succeeds: what it extracted archives to exactly
    // the damaged bytes.
    ASSERT_EQ(r.status, kExitOk) << variant.label << r.out;
    EXPECT_FALSE(variant.always_reported) << variant.label << " was not reported";
    ASSERT_EQ(run_kavrel_in_process({flag, dir / (sub + "/out/src")}).status, kExitOk) << variant.label;
    EXPECT_EQ(read_file(dir / (sub + "/out/src.kavrel")), variant.bytes) << variant.label;
  }
}

INSTANTIATE_TEST_SUITE_P(AllLevels, StreamEndTest, ::testing::Range(0, 10),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return "Level" + std::to_string(info.param);
                         });

TEST(StreamEndTest, EndCheckNamesTheLastFileAndRemovesIt) {
  TempDir dir;
  dir.write("src/a", sample_text(4, 500));
  dir.write("src/c", sample_text(5, 500));
  ASSERT_EQ(run_kavrel_in_process({"-0", dir / "src"}).status, kExitOk);
  const std::string archive = read_file(dir / "src.kavrel");
  dir.write("x.kavrel", archive + "!");
  RunResult r = run_kavrel_in_process({"-d", dir / "x.kavrel", dir / "out"});
  EXPECT_EQ(r.status, kExitFatal);
  EXPECT_NE(r.out.find("Extracting " + (dir / "out/src/c") + " 500 -> not extracted\n" + (dir / "x.kavrel") +
                       ": archive is corrupted at its end; the last file, " + (dir / "out/src/c") +
                       ", may be damaged\n"),
            std::string::npos)
      << r.out;
  // Nothing else is left: not the last file, nor its temporary file.
  EXPECT_EQ(test::list_names(dir / "out/src"), std::vector<std::string>{"a"});

  // A comparison with the files already there is not reported as identical.
  ASSERT_TRUE(test::write_file(dir / "out/src/c", sample_text(5, 500)));
  r = run_kavrel_in_process({"-d", dir / "x.kavrel", dir / "out"});
  EXPECT_EQ(r.status, kExitFatal);
  EXPECT_NE(r.out.find("Comparing " + (dir / "out/src/c") + " 500 -> not compared\n"), std::string::npos) << r.out;
  EXPECT_EQ(read_file(dir / "out/src/c"), sample_text(5, 500));

  // An archive whose list is empty holds no coded bytes either.
  dir.write("empty.kavrel", "kavrel -0\r\n\x1a!");
  r = run_kavrel_in_process({"-d", dir / "empty.kavrel", dir / "out2"});
  EXPECT_EQ(r.status, kExitFatal);
  EXPECT_NE(r.out.find("empty.kavrel: archive is corrupted at its end\n"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace kavrel
