// Golden digests: the size and SHA-256 of archives of a few hundred KB of
// generated text, records and x86-like code at levels 1, 4 and 8. The
// golden archives are only a few KB, too little for the large tables to
// fill or collide, so a context fed the wrong field could still give the
// same small archives; these inputs make every model's tables work. Only
// the digests are kept, in digests.tsv of each golden set's directory.
//
// A deliberate change of the image or JPEG models rewrites the first set's
// digests (with its golden archives) from a release build:
//   bash tools/regenerate_golden.sh build/release all-models
// which runs these tests with KAVREL_REGENERATE_GOLDEN=1. The second set
// (without-image) must then stay byte-identical. Under the sanitizers level
// 8 is skipped, so its line would not be rewritten there.

#include <cstdint>
#include <sstream>
#include <string>
#include <tuple>

#include "golden/golden_sets.h"
#include "gtest/gtest.h"
#include "support/generated_data.h"
#include "support/sha256.h"
#include "support/test_support.h"

namespace kavrel {
namespace {

using test::GoldenSet;
using test::read_file;
using test::TempDir;

// Digests of the empty text, "abc" and a text of two blocks (FIPS 180-4).
TEST(Sha256Test, KnownAnswers) {
  EXPECT_EQ(test::sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(test::sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(test::sha256_hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  EXPECT_EQ(test::sha256_hex(std::string(1000000, 'a')),
            "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

// The line of digests.tsv for one level: level, archive size, SHA-256.
std::string digest_line(int level, const std::string& archive) {
  return std::to_string(level) + "\t" + std::to_string(archive.size()) + "\t" + test::sha256_hex(archive);
}

// The line for level in the set's digests.tsv, "" when absent.
std::string stored_digest_line(const std::string& table, int level) {
  std::istringstream lines(table);
  const std::string prefix = std::to_string(level) + "\t";
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(prefix, 0) == 0) return line;
  }
  return "";
}

// digests.tsv with the line for level replaced or added, lines in level order.
std::string with_digest_line(const std::string& table, int level, const std::string& new_line) {
  std::istringstream lines(table);
  std::string out;
  bool placed = false;
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line[0] == '#') {
      out += line + "\n";
      continue;
    }
    const int line_level = std::stoi(line);
    if (!placed && line_level >= level) {
      out += new_line + "\n";
      placed = true;
    }
    if (line_level != level) out += line + "\n";
  }
  if (!placed) out += new_line + "\n";
  return out;
}

class ArchiveDigestTest : public testing::TestWithParam<std::tuple<GoldenSet, int>> {};

TEST_P(ArchiveDigestTest, DigestIsUnchanged) {
  const auto& [set, level] = GetParam();
#if defined(__SANITIZE_ADDRESS__)
  // Level 8 takes some 1.6 GB of tables; under the sanitizers only the
  // release build checks it.
  if (level == 8) GTEST_SKIP() << "level 8 runs in the release build";
#endif
  TempDir dir;
  dir.write("in/notes.txt", test::text_input(120000, 21));
  dir.write("in/table.dat", test::binary_input(64000, 22));
  dir.write("in/code.bin", test::x86_input(64000, 23));
  dir.write("in/rows13.dat", test::records_input(40000, 13, 24));
  dir.write("in/rows41.dat", test::records_input(40000, 41, 25));
  test::RunResult run = test::run_kavrel_in_process({test::level_option(level), dir / "in"}, test::golden_options(set));
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  bool ok = false;
  const std::string archive = read_file(dir / "in.kavrel", &ok);
  ASSERT_TRUE(ok);
  const std::string line = digest_line(level, archive);

  const std::string path = test::golden_file(set, "digests.tsv");
  std::string table = read_file(path, &ok);
  if (test::regenerating_golden()) {
    if (!ok) table = "# level\tarchive size\tSHA-256 of the archive\n";
    ASSERT_TRUE(test::write_file(path, with_digest_line(table, level, line)));
    GTEST_SKIP() << "rewrote level " << level << " in " << path;
  }
  ASSERT_TRUE(ok) << "missing " << path << " (tools/regenerate_golden.sh)";
  EXPECT_EQ(line, stored_digest_line(table, level)) << path;
}

INSTANTIATE_TEST_SUITE_P(Levels, ArchiveDigestTest,
                         testing::Combine(testing::Values(test::kAllModels, test::kWithoutImageModels),
                                          testing::Values(1, 4, 8)),
                         test::set_and_level_name);

}  // namespace
}  // namespace kavrel
