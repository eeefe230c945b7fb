/*
 * Checks the text header at the front of an archive, both as it is written and as it is read back.
 * Byte strings go through temporary streams into the line reader and the header reader, while the
 * size parser gets its text directly. The layout expected throughout is a line with the level, one
 * line per file holding size, TAB and name, each ended by CR LF, and then the byte 0x1A. Reading
 * has to leave the stream just after that byte, where the coded data begins.
 */
#include "driver/archive_header.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "common/memory_account.h"
#include "common/zeroed_array.h"
#include "gtest/gtest.h"

namespace kavrel {
namespace {

// The rewind puts the position back at the first byte and is also what allows reading after
// writing on the same stream. The caller owns the stream and must close it.
FILE* stream_of(const std::string& bytes) {
  FILE* f = std::tmpfile();
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::rewind(f);
  return f;
}

TEST(ArchiveHeaderTest, WritesHeaderLineFileListAndEndMarker) {
  FILE* f = std::tmpfile();
  write_archive_header(f, 5, "3\ta\r\n10\tb/c\r\n");
  // The stream started empty and was only written to, so the position is the number of bytes
  // written. It must be taken before the rewind.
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
  // The literal is split after \x1a because a hex escape takes every hex digit that follows, and
  // the "a" of "after" is one.
  FILE* f = stream_of(
      std::string("kavrel -5\r\nx\ry\r\n\x1a"
                  "after"));
  EXPECT_TRUE(read_text_line(f, line));
  EXPECT_STREQ(line.c_str(), "kavrel -5");
  EXPECT_TRUE(read_text_line(f, line));
  EXPECT_STREQ(line.c_str(), "xy");
  EXPECT_FALSE(read_text_line(f, line));  // the end marker
  EXPECT_STREQ(line.c_str(), "");
  // 11 bytes of the first line, 5 of the second and the marker make 17.
  EXPECT_EQ(std::ftell(f), 17);           // the marker was consumed
  EXPECT_FALSE(read_text_line(f, line));  // end of file, buffer still filled
  EXPECT_STREQ(line.c_str(), "after");
  std::fclose(f);
}

// The flag passed to the parser says whether a TAB must follow the digits: "12" fails with true
// and gives 12 with false. The upper limit is INT32_MAX, so 2147483647 passes and 2147483648 does
// not.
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
    // No case expects -7, so a parse that reports success without storing a size is caught.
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

using Status = ArchiveHeader::Status;

// Reads a header from the bytes; the stream position afterwards goes to *end.
Status read_header(ArchiveHeader& header, const std::string& bytes, long* end = nullptr) {
  FILE* f = stream_of(bytes);
  Status status = header.read(f);
  // The position has to be taken before the stream is closed.
  if (end != nullptr) *end = std::ftell(f);
  std::fclose(f);
  return status;
}

TEST(ArchiveHeaderTest, ReadsLevelSizesAndNamesAndStopsAtTheCodedStream) {
  MemoryAccount account;
  ArchiveHeader header(account);
  long end = 0;
  // The last entry has leading zeros and an empty name: 007 reads as 7, in decimal.
  const std::string list = "kavrel -7\r\n3\ta\r\n10\tb/c\r\n0\tx\ty\r\n007\t\r\n\x1a";
  // The bytes added after the list look like another marker and line end, so reading on past the
  // first marker would show in the position.
  ASSERT_EQ(read_header(header, list + "\x1a\r\n", &end), Status::kOk);  // the stream may hold anything
  EXPECT_EQ(end, long(list.size()));
  EXPECT_EQ(header.stream_offset(), int64_t(list.size()));
  EXPECT_EQ(header.level(), 7);
  ASSERT_EQ(header.files(), 4);
  EXPECT_EQ(header.size(0), 3);
  EXPECT_STREQ(header.name(0), "a");
  EXPECT_EQ(header.size(1), 10);
  EXPECT_STREQ(header.name(1), "b/c");
  EXPECT_EQ(header.size(2), 0);
  EXPECT_STREQ(header.name(2), "x\ty");  // only the first TAB separates
  EXPECT_EQ(header.size(3), 7);
  EXPECT_STREQ(header.name(3), "");  // reported and skipped on extraction

  // Any byte other than a digit after the magic means level 5.
  ASSERT_EQ(read_header(header, std::string("kavrel -x\r\n\x1a", 12)), Status::kOk);
  EXPECT_EQ(header.level(), 5);
  // The same object held four files after the previous read, so a count of 0 shows that each read
  // starts afresh.
  EXPECT_EQ(header.files(), 0);
  // Here the byte after the dash is the CR itself, which still counts as no digit.
  ASSERT_EQ(read_header(header, std::string("kavrel -\r\n\x1a", 11)), Status::kOk);
  EXPECT_EQ(header.level(), 5);
}

TEST(ArchiveHeaderTest, ManyFilesGrowTheTables) {
  MemoryAccount account;
  ArchiveHeader header(account);
  std::string bytes = "kavrel -1\r\n";
  for (int i = 0; i < 5000; ++i) bytes += std::to_string(i) + "\tdir/file" + std::to_string(i) + "\r\n";
  bytes += "\x1a";
  ASSERT_EQ(read_header(header, bytes), Status::kOk);
  ASSERT_EQ(header.files(), 5000);
  // An entry well before the end is checked as well as the last, so entries must survive the later
  // growth.
  EXPECT_EQ(header.size(4321), 4321);
  EXPECT_STREQ(header.name(4999), "dir/file4999");
}

TEST(ArchiveHeaderTest, DamagedHeadersAreReportedBeforeAnyFile) {
  struct Case {
    const char* label;
    std::string bytes;
    Status status;
    int64_t offset;  // of the byte that broke the layout (kCorrupted)
  };
  const std::string line = "kavrel -5\r\n";
  const std::string marker = "\x1a";
  // Offsets count from 0 at the start of the archive, and the good header line takes 11 bytes, so
  // the first file line starts at 11. A bad size is reported at the start of its line, other
  // damage at the byte itself: in "5\tf\n" the LF stands at 14 where a CR was due. Strings holding
  // a NUL are given a length, as they would otherwise end there.
  const Case cases[] = {
      {"empty", "", Status::kNotArchive, 0},
      {"other magic", "kavrel 5\r\n" + marker, Status::kNotArchive, 0},
      {"magic cut short", "kavre", Status::kNotArchive, 0},
      {"zero bytes", std::string(64, '\0'), Status::kNotArchive, 0},
      {"marker ends the header line", "kavrel -5" + marker, Status::kNotArchive, 0},
      {"end inside the header line", "kavrel -5", Status::kTruncated, 0},
      {"end after CR", "kavrel -5\r", Status::kTruncated, 0},
      {"no end marker", line + "3\ta\r\n", Status::kTruncated, 0},
      {"end inside a size", line + "12", Status::kTruncated, 0},
      {"end inside a name", line + "3\tab", Status::kTruncated, 0},
      {"end between CR and LF", line + "3\ta\r", Status::kTruncated, 0},
      {"header line without CR", "kavrel -5\n3\ta\r\n" + marker, Status::kCorrupted, 9},
      {"CR inside the header line", "kavrel -5\rx\n" + marker, Status::kCorrupted, 10},
      {"NUL in the header line", std::string("kavrel -5\0\r\n\x1a", 13), Status::kCorrupted, 9},
      {"size too large", line + "2147483648\tf\r\n" + marker, Status::kCorrupted, 11},
      {"size not a number", line + "five\tf\r\n" + marker, Status::kCorrupted, 11},
      {"size without TAB", line + "5 f\r\n" + marker, Status::kCorrupted, 11},
      {"signed size", line + "3\ta\r\n-1\tb\r\n" + marker, Status::kCorrupted, 16},
      {"line without CR", line + "5\tf\n" + marker, Status::kCorrupted, 14},
      {"last line ended by the marker", line + "3\ta\r\n5\tb" + marker, Status::kCorrupted, 19},
      {"bytes between the last line and the marker", line + "3\ta\r\nxyz" + marker, Status::kCorrupted, 16},
      {"CR without LF", line + "3\ta\rb\r\n" + marker, Status::kCorrupted, 15},
      {"NUL in a name", line + std::string("3\ta\0b\r\n", 7) + marker, Status::kCorrupted, 14},
      {"line too long", line + "1\t" + std::string(kMaxHeaderLineBytes, 'n') + "\r\n" + marker, Status::kCorrupted,
       11 + kMaxHeaderLineBytes - 2},
      {"size and TAB past the line bound", line + std::string(kMaxHeaderLineBytes - 2, '0') + "\t\r\n" + marker,
       Status::kCorrupted, 11 + kMaxHeaderLineBytes - 2},
      {"header line too long", "kavrel -5" + std::string(kMaxHeaderLineBytes, ' ') + "\r\n" + marker,
       Status::kCorrupted, kMaxHeaderLineBytes - 2},
      {"size with endless zeros", line + std::string(kMaxHeaderLineBytes, '0'), Status::kCorrupted, 11},
  };
  for (const Case& c : cases) {
    MemoryAccount account;
    ArchiveHeader header(account);
    EXPECT_EQ(read_header(header, c.bytes), c.status) << c.label;
    // The offset is compared for corrupted headers only, so the zeros in the other rows are mere
    // fillers.
    if (c.status == Status::kCorrupted) {
      EXPECT_EQ(header.error_offset(), c.offset) << c.label;
    }
  }
  // The whole header's bound: a line may only start below it.
  {
    MemoryAccount account;
    HeaderLimits limits;
    limits.header_bytes = 20;
    ArchiveHeader header(account, limits);
    // The lines start at 0, 11 and 17. With a bound of 20 the last may still start and run on to
    // 22, but the marker at 22 is past the bound. A bound of 23 lets it in.
    const std::string list = line + "1\tab\r\n1\tc\r\n";  // 22 bytes
    EXPECT_EQ(read_header(header, list + marker), Status::kCorrupted);
    EXPECT_EQ(header.error_offset(), 22);
    EXPECT_EQ(read_header(header, list), Status::kTruncated);  // nothing at the bound to report
    limits.header_bytes = 23;
    ArchiveHeader fits(account, limits);
    EXPECT_EQ(read_header(fits, list + marker), Status::kOk);
  }
  // The longest line allowed, CR LF included, is read.
  MemoryAccount account;
  ArchiveHeader header(account);
  // Two bytes for the size and TAB and two for CR LF leave kMaxHeaderLineBytes - 4 for the name.
  std::string longest = line + "1\t" + std::string(kMaxHeaderLineBytes - 4, 'n') + "\r\n" + marker;
  ASSERT_EQ(read_header(header, longest), Status::kOk);
  EXPECT_EQ(std::strlen(header.name(0)), size_t(kMaxHeaderLineBytes - 4));
}

}  // namespace
}  // namespace kavrel
