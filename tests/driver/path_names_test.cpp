/*
 * Checks two path helpers against tables of inputs and expected results. copy_input_path
 * normalizes separators and returns the length of the directory part, while extraction_prefix
 * builds a prefix from an archive path or a directory. Each loop reuses one ByteString, so a call
 * must replace the previous result.
 */
#include "driver/path_names.h"

#include <cstdint>

#include "common/memory_account.h"
#include "gtest/gtest.h"

namespace kavrel {
namespace {

TEST(PathNamesTest, InputNamesAndTheirPrefixLength) {
  struct Case {
    const char* name;
    const char* copy;
    int32_t prefix_len;
  };
  // The length counts through the last inner separator or drive colon: "C:/data/" gives 8.
  const Case cases[] = {
      {"photos", "photos", 0},
      {"C:/data/photos", "C:/data/photos", 8},
      {"C:\\data\\photos\\", "C:/data/photos", 8},
      {"notes/plan.txt", "notes/plan.txt", 6},
      {"dir/", "dir", 0},
      {"dir///", "dir", 0},
      {"C:photos", "C:photos", 2},
      {"/abs/x", "/abs/x", 5},
      {"/", "", 0},
  };
  MemoryAccount account;
  ByteString copy(account);
  for (const Case& c : cases) {
    EXPECT_EQ(copy_input_path(c.name, copy), c.prefix_len) << c.name;
    EXPECT_STREQ(copy.c_str(), c.copy) << c.name;
  }
}

TEST(PathNamesTest, OutputPrefix) {
  struct Case {
    const char* source;
    bool is_archive;
    const char* prefix;
  };
  // An archive path is cut after its directory; a directory gets a slash even after "dir2/".
  const Case cases[] = {
      {"dir1/archive.kavrel", true, "dir1/"},
      {"archive.kavrel", true, "./"},
      {"/archive.kavrel", true, ""},
      {"C:archive.kavrel", true, "C:"},
      {"C:\\x\\archive.kavrel", true, "C:\\x/"},
      {"a/b\\archive.kavrel", true, "a/b/"},
      {"dir2", false, "dir2/"},
      {"dir2/", false, "dir2//"},
      {"", false, ""},
      {"D:", false, "D:"},
  };
  MemoryAccount account;
  ByteString prefix(account);
  for (const Case& c : cases) {
    extraction_prefix(c.source, c.is_archive, prefix);
    EXPECT_STREQ(prefix.c_str(), c.prefix) << c.source;
  }
}

}  // namespace
}  // namespace kavrel
