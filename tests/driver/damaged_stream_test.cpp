// A damaged coded stream never leaves a wrong file under its real name:
// each file is kept, and a comparison's verdict shown, only once what the
// stream holds after the file's bytes checks; when that check fails the file
// is not kept and the message names it.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "support/frames.h"
#include "support/generated_data.h"
#include "support/test_support.h"

namespace kavrel {
namespace {

using test::frame;
using test::list_names;
using test::read_file;
using test::run_kavrel_in_process;
using test::RunResult;
using test::strip_progress;
using test::TempDir;

using Names = std::vector<std::string>;

const std::string kMarker("\x1a", 1);

// A level-0 archive made by hand: file list lines and the stream after them.
std::string level0_archive(const std::string& lines, const std::string& stream) {
  return "kavrel -0\r\n" + lines + kMarker + stream;
}

TEST(DamagedStreamTest, AFileWhoseFollowingCheckFailsIsNotKeptAndIsNamed) {
  // At level 0 the stream holds the frames as they are, so a frame header
  // that cannot be one the encoder wrote (type 7) stands where the next
  // file's first frame should.
  const std::string bad_header = std::string("\x07\0\0\0\x02", 5) + "ok";
  struct Case {
    const char* label;
    std::string lines;
    std::string stream;
    std::string on_disk;  // the contents of out/a before the run, when not empty
    // What the run prints after its first line; "@a" and "@e" stand for
    // the paths of out/a and out/e, "@x" for the archive.
    std::string expected;
    Names left;  // what out holds afterwards
  };
  const std::string named_a = "@x: archive is corrupted; the file before the damage was found, @a, may be damaged";
  const std::string name_unsafe = "@x: archive is corrupted; the file before the damage was found, @u, may be damaged";
  const Case cases[] = {
      {"a new file",
       "5\ta\r\n2\tb\r\n",
       frame(0, "hello") + bad_header,
       "",
       "Extracting @a 5 -> not extracted\n" + named_a + "\n",
       {}},
      {"an existing file equal so far",
       "5\ta\r\n2\tb\r\n",
       frame(0, "hello") + bad_header,
       "hello",
       "Comparing @a 5 -> not compared\n" + named_a + "\n",
       {"a"}},
      {"an existing file that differs",
       "5\ta\r\n2\tb\r\n",
       frame(0, "hello") + bad_header,
       "jello",
       "Comparing @a 5 -> differ at 0: file=106 archive=104\n" + named_a + "; its comparison is unreliable\n",
       {"a"}},
      {"a skipped file",
       "5\t../u\r\n2\tb\r\n",
       frame(0, "hello") + bad_header,
       "",
       "Skipping @u 5 -> not extracted\n" + name_unsafe + "\n",
       {}},
      {"an empty file between",
       "5\ta\r\n0\te\r\n2\tb\r\n",
       frame(0, "hello") + bad_header,
       "",
       "Extracting @a 5 -> not extracted\n" + named_a + "\n",
       {}},
      {"an empty file first",
       "0\te\r\n2\tb\r\n",
       bad_header,
       "",
       "Extracting @e 0 -> not extracted\n"
       "@x: archive is corrupted; the file before the damage was found, @e, may be damaged\n",
       {}},
      {"a stream cut inside the next header",
       "5\ta\r\n2\tb\r\n",
       frame(0, "hello") + std::string("\0\0", 2),
       "",
       "Extracting @a 5 -> not extracted\n"
       "@x: unexpected end of archive; the file before the damage was found, @a, may be damaged\n",
       {}},
      {"the last file differs, bytes after the end",
       "5\ta\r\n",
       frame(0, "hello") + "!",
       "jello",
       "Comparing @a 5 -> differ at 0: file=106 archive=104\n"
       "@x: archive is corrupted at its end; the last file, @a, may be damaged; its comparison is unreliable\n",
       {"a"}},
      {"a sound archive",
       "5\ta\r\n0\te\r\n2\tb\r\n",
       frame(0, "hello") + frame(0, "ok"),
       "",
       "Extracting @a 5 -> done        \nExtracting @e 0 -> done        \nExtracting @b 2 -> done        \n",
       {"a", "b", "e"}},
  };
  for (const Case& c : cases) {
    TempDir dir;
    test::make_dirs(dir / "out");
    if (!c.on_disk.empty()) dir.write("out/a", c.on_disk);
    dir.write("x.kavrel", level0_archive(c.lines, c.stream));
    RunResult r = run_kavrel_in_process({"-d", dir / "x.kavrel", dir / "out"});
    std::string expected = c.expected;
    for (const auto& [mark, path] : {std::pair<std::string, std::string>{"@a", dir / "out/a"},
                                     {"@b", dir / "out/b"},
                                     {"@e", dir / "out/e"},
                                     {"@u", dir / "out/../u"},
                                     {"@x", dir / "x.kavrel"}}) {
      for (size_t at; (at = expected.find(mark)) != std::string::npos;) expected.replace(at, 2, path);
    }
    const std::string out = strip_progress(r.out);
    const std::string first_line = out.substr(0, out.find('\n') + 1);
    EXPECT_EQ(out.substr(first_line.size(), expected.size()), expected) << c.label;
    const bool sound = c.expected.find("archive") == std::string::npos;
    EXPECT_EQ(r.status, sound ? kExitOk : kExitFatal) << c.label;
    EXPECT_EQ(list_names(dir / "out"), c.left) << c.label;
    if (!c.on_disk.empty()) {
      EXPECT_EQ(read_file(dir / "out/a"), c.on_disk) << c.label;
    }
    EXPECT_FALSE(test::path_exists(dir / "u")) << c.label;
  }
}

// One line a file's extraction printed: "Extracting <path> <size> -> <rest>".
struct FileLine {
  std::string verb;  // Extracting, Comparing or Skipping
  std::string path;
  std::string rest;
};

std::vector<FileLine> file_lines(const std::string& out) {
  std::vector<FileLine> lines;
  size_t begin = 0;
  for (size_t end; (end = out.find('\n', begin)) != std::string::npos; begin = end + 1) {
    const std::string line = out.substr(begin, end - begin);
    const size_t verb_end = line.find(' ');
    const size_t arrow = line.find(" -> ");
    if (verb_end == std::string::npos || arrow == std::string::npos) continue;
    const std::string verb = line.substr(0, verb_end);
    if (verb != "Extracting" && verb != "Comparing" && verb != "Skipping") continue;
    const size_t size_start = line.rfind(' ', arrow - 1);
    lines.push_back({verb, line.substr(verb_end + 1, size_start - verb_end - 1), line.substr(arrow + 4)});
  }
  return lines;
}

// The file a failed check names ("..., <path>, may be damaged"), or "".
std::string named_as_damaged(const std::string& out) {
  const size_t end = out.find(", may be damaged");
  if (end == std::string::npos) return "";
  const size_t begin = out.rfind(", ", end - 1) + 2;
  return out.substr(begin, end - begin);
}

class DamagedStreamTableTest : public ::testing::TestWithParam<int> {};

TEST_P(DamagedStreamTableTest, NoFileUnderItsNameHoldsOtherBytesAndNoVerdictRestsOnDamage) {
  const int level = GetParam();
  const std::vector<std::pair<std::string, std::string>> files = {
      {"a.txt", test::text_input(6000, 1)},
      {"b", ""},
      {"c.dat", test::records_input(4000, 13, 5)},
      {"d.txt", test::text_input(3000, 7)},
      {"e.x86", test::x86_input(5000)},
  };
  TempDir dir;
  for (const auto& [name, contents] : files) dir.write("in/" + name, contents);
  ASSERT_EQ(run_kavrel_in_process({test::level_option(level), dir / "in"}).status, kExitOk);
  const std::string archive = read_file(dir / "in.kavrel");
  const size_t stream = archive.find('\x1a') + 1;
  const size_t n = archive.size() - stream;

  struct Damage {
    std::string label;
    std::string bytes;
  };
  auto flipped = [&](size_t at, int bit) {
    std::string bytes = archive;
    bytes[stream + at] = char(bytes[stream + at] ^ (1 << bit));
    return bytes;
  };
  std::string changed = archive;
  changed[stream + n / 3] = char(changed[stream + n / 3] + 0x55);
  std::string swapped = archive;
  swapped.replace(stream + n / 4, 32, archive, stream + 3 * n / 5, 32);
  swapped.replace(stream + 3 * n / 5, 32, archive, stream + n / 4, 32);
  const Damage damages[] = {
      {"flip at the start", flipped(0, 6)},
      {"flip in the first file", flipped(n / 10, 2)},
      {"flip in the middle", flipped(n / 2, 3)},
      {"flip near the end", flipped(n - 12, 0)},
      {"changed byte", changed},
      {"swapped blocks", swapped},
  };
  for (size_t k = 0; k < std::size(damages); ++k) {
    const Damage& damage = damages[k];
    const std::string label = damage.label + " at level " + std::to_string(level);
    const std::string sub = std::to_string(k);
    dir.write(sub + "/x.kavrel", damage.bytes);
    const std::string new_in = sub + "/new/in/";
    const std::string old_in = sub + "/old/in/";

    // Into an empty directory: what is there is whole, and the file the run
    // stopped at is not.
    RunResult r = run_kavrel_in_process({"-d", dir / (sub + "/x.kavrel"), dir / (sub + "/new")});
    std::string out = strip_progress(r.out);
    EXPECT_EQ(r.status, kExitFatal) << label << out;
    for (const auto& [name, contents] : files) {
      bool present = false;
      const std::string got = read_file(dir / (new_in + name), &present);
      EXPECT_TRUE(!present || got == contents) << label << ": " << name << " is wrong";
    }
    for (const FileLine& line : file_lines(out)) {
      EXPECT_EQ(test::path_exists(line.path), line.rest.rfind("done", 0) == 0) << label << ": " << line.path;
    }
    const std::string named = named_as_damaged(out);
    if (!named.empty()) {
      EXPECT_FALSE(test::path_exists(named)) << label << out;
    }
    for (const std::string& name : list_names(dir / (sub + "/new/in"))) {
      EXPECT_NE(name.rfind(".kavrel-", 0), 0u) << label << ": temporary file left";
    }

    // Over the original files: each is left alone, and a difference (which
    // only the damage can make) is never shown as a verdict.
    for (const auto& [name, contents] : files) dir.write(old_in + name, contents);
    r = run_kavrel_in_process({"-d", dir / (sub + "/x.kavrel"), dir / (sub + "/old")});
    out = strip_progress(r.out);
    EXPECT_EQ(r.status, kExitFatal) << label << out;
    for (const auto& [name, contents] : files) {
      EXPECT_EQ(read_file(dir / (old_in + name)), contents) << label << ": " << name;
    }
    for (const FileLine& line : file_lines(out)) {
      if (line.rest.rfind("differ at", 0) != 0) continue;
      EXPECT_EQ(named_as_damaged(out), line.path) << label << out;
      EXPECT_NE(out.find("; its comparison is unreliable\n"), std::string::npos) << label << out;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Levels, DamagedStreamTableTest, ::testing::Values(1, 5),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return "Level" + std::to_string(info.param);
                         });

}  // namespace
}  // namespace kavrel
