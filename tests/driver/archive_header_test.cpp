#include "driver/archive_header.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "common/memory_account.h"
#include "common/zeroed_array.h"
#include "gtest/gtest.h"

namespace kavrel {
namespace {

FILE* stream_of(const std::string& bytes) {
  FILE* f = std::tmpfile();
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::rewind(f);
  return f;
}

TEST(ArchiveHeaderTest, WritesHeaderLineFileListAndEndMarker) {
  FILE* f = std::tmpfile();
  write_archive_header(f, 5, "3\ta\r\n10\tb/c\r\n");
  long n = std::ftell(f);
  std::rewind(f);
  std::string bytes(size_t(n), '\0');
  ASSERT_EQ(std::fread(bytes.data(), 1, bytes.size(), f), bytes.size());
  std::fclose(f);
  EXPECT_EQ(bytes, std::string("kavrel -5\r\n3\ta\r\n10\tb/c\r\n\x1a"));
}

TEST(ArchiveHeaderTest, ReadTextLineDropsCrAndStopsAtLfMarkerOrEnd) {
  MemoryAccount account;
  ByteString line(account);
  FILE* f = stream_of(std::string("kavrel -5\r\nx\ry\r\n\x1a" "after"));
  EXPECT_TRUE(read_text_line(f, line));
  EXPECT_STREQ(line.c_str(), "kavrel -5");
  EXPECT_TRUE(read_text_line(f, line));
  EXPECT_STREQ(line.c_str(), "xy");
  EXPECT_FALSE(read_text_line(f, line));  // the end marker
  EXPECT_STREQ(line.c_str(), "");
  EXPECT_EQ(std::ftell(f), 17);  // the marker was consumed
  EXPECT_FALSE(read_text_line(f, line));  // end of file, buffer still filled
  EXPECT_STREQ(line.c_str(), "after");
  std::fclose(f);
}

TEST(ArchiveHeaderTest, StoredSizesAreDecimalAndBelowTwoGiB) {
  struct Case {
    const char* text;
    bool ok;
    int32_t size;
  };
  const Case cases[] = {
      {"0\tname", true, 0},
      {"2147483647\tx", true, INT32_MAX},
      {"2147483648\tx", false, 0},
      {"99999999999999999999999\tx", false, 0},
      {"\tx", false, 0},
      {"-1\tx", false, 0},
      {"+1\tx", false, 0},
      {"12x\tx", false, 0},
      {"12", false, 0},  // no TAB
  };
  for (const Case& c : cases) {
    int32_t size = -7;
    EXPECT_EQ(parse_stored_size(c.text, true, size), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(size, c.size) << c.text;
    }
  }
  int32_t size = 0;
  EXPECT_TRUE(parse_stored_size("12", false, size));
  EXPECT_EQ(size, 12);
}

struct Parsed {
  FileListParse result;
  std::string names[4];
  int32_t sizes[4] = {0, 0, 0, 0};
};

Parsed parse_header(const std::string& header, int32_t files) {
  MemoryAccount account;
  ZeroedArray<char> buffer(account, int64_t(header.size()) + 4);
  std::memcpy(buffer.data(), header.data(), header.size());
  ZeroedArray<int32_t> sizes(account, files);
  ZeroedArray<int32_t> names(account, files);
  Parsed parsed;
  parsed.result = parse_file_list(buffer, files, sizes, names);
  if (parsed.result.ok) {
    for (int32_t i = 0; i < files && i < 4; ++i) {
      parsed.sizes[i] = sizes[size_t(i)];
      parsed.names[i] = buffer.data() + names[size_t(i)];
    }
  }
  return parsed;
}

TEST(ArchiveHeaderTest, FileListGivesSizesAndNames) {
  Parsed p = parse_header(std::string("kavrel -5\r\n3\ta\r\n10\tb/c\r\n0\tx\ty\r\n\x1a"), 3);
  ASSERT_TRUE(p.result.ok);
  EXPECT_EQ(p.sizes[0], 3);
  EXPECT_EQ(p.names[0], "a");
  EXPECT_EQ(p.sizes[1], 10);
  EXPECT_EQ(p.names[1], "b/c");
  EXPECT_EQ(p.sizes[2], 0);
  EXPECT_EQ(p.names[2], "x\ty");  // only the first TAB separates
}

TEST(ArchiveHeaderTest, DamagedFileListIsReportedWithItsOffset) {
  // A line without CR before the header's end.
  Parsed no_cr = parse_header(std::string("kavrel -5\r\n3\ta\n\x1a"), 1);
  EXPECT_FALSE(no_cr.result.ok);
  EXPECT_EQ(no_cr.result.error_offset, 16);  // the NUL after the header
  // A size that cannot be a stored size.
  Parsed too_big = parse_header(std::string("kavrel -5\r\n3\ta\r\n4294967299\tb\r\n\x1a"), 2);
  EXPECT_FALSE(too_big.result.ok);
  EXPECT_EQ(too_big.result.error_offset, 16);
  Parsed not_number = parse_header(std::string("kavrel -5\r\nabc\ta\r\n\x1a"), 1);
  EXPECT_FALSE(not_number.result.ok);
  EXPECT_EQ(not_number.result.error_offset, 11);
}

}  // namespace
}  // namespace kavrel
