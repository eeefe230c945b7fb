#ifndef KAVREL_TESTS_SUPPORT_TREE_ROUND_TRIP_H_
#define KAVREL_TESTS_SUPPORT_TREE_ROUND_TRIP_H_

// A directory tree through kavrel and back, in this process: compress at a
// level, extract into another directory, compare every file.

#include <string>
#include <utility>
#include <vector>

#include "driver/run.h"
#include "gtest/gtest.h"
#include "support/test_support.h"

namespace kavrel::test {

// The files of a tree: (path below the tree's root, contents).
using TreeFiles = std::vector<std::pair<std::string, std::string>>;

struct TreeRoundTrip {
  RunResult compress;   // what the compress run printed and returned
  std::string archive;  // dir/in.kavrel
};

// Writes files below dir/in, compresses dir/in at level into dir/in.kavrel
// and extracts that into dir/out, both runs with options. Expects both runs
// to succeed and every file to come back as it was (a file already in
// dir/out is compared, so a tree may be round-tripped again into the same
// dir).
inline TreeRoundTrip round_trip_tree(const TempDir& dir, const TreeFiles& files, int level,
                                     const RunOptions& options = {}) {
  for (const auto& [name, content] : files) dir.write("in/" + name, content);
  TreeRoundTrip result;
  result.compress = run_kavrel_in_process({level_option(level), dir / "in"}, options);
  EXPECT_EQ(result.compress.status, kExitOk) << result.compress.out << result.compress.err;
  const RunResult x = run_kavrel_in_process({"-d", dir / "in.kavrel", dir / "out"}, options);
  EXPECT_EQ(x.status, kExitOk) << x.out << x.err;
  for (const auto& [name, content] : files) {
    bool ok = false;
    const std::string got = read_file(dir / ("out/in/" + name), &ok);
    EXPECT_TRUE(ok) << name << " not extracted";
    // Compared without printing: the files may be large.
    EXPECT_TRUE(got == content) << name << " level " << level << " (" << got.size() << " of " << content.size()
                                << " bytes)";
  }
  result.archive = read_file(dir / "in.kavrel");
  return result;
}

}  // namespace kavrel::test

#endif  // KAVREL_TESTS_SUPPORT_TREE_ROUND_TRIP_H_
