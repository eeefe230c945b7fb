#include "transform/segment_detect.h"

#include <gtest/gtest.h>
#include <sys/types.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "transform/byte_files.h"

namespace kavrel {
namespace {

using test::append;
using test::Bytes;
using test::ScratchFile;

struct Segment {
  int type;
  int64_t length;
  bool operator==(const Segment&) const = default;
};

void PrintTo(const Segment& s, std::ostream* os) { *os << "{type " << s.type << ", " << s.length << " bytes}"; }

// Cuts the n bytes at the file's position into segments the way block
// framing does: every call starts where the previous one left the input, with
// the type it returned; empty segments are dropped.
std::vector<Segment> split(FILE* file, int32_t n) {
  std::vector<Segment> segments;
  off_t pos = ftello(file);
  int type = kSegmentPlain;
  for (int calls = 0; n > 0; ++calls) {
    if (calls > 100000) {
      ADD_FAILURE() << "detection makes no progress";
      break;
    }
    int next = detect_segment(file, n, type);
    off_t end = ftello(file);
    if (end < pos || end - pos > n) {
      ADD_FAILURE() << "input left outside the block at " << end;
      break;
    }
    if (end > pos) segments.push_back({type, int64_t(end - pos)});
    n -= int32_t(end - pos);
    pos = end;
    if (next < 0) break;
    type = next;
  }
  return segments;
}

std::vector<Segment> split(const Bytes& data) {
  ScratchFile file(data);
  return split(file, int32_t(data.size()));
}

// A small baseline image: SOI, APP0 (followed by padding bytes), a
// quantisation table, the frame header, a Huffman table, the scan header,
// entropy-coded data with a stuffed byte and restart markers, EOI.
Bytes jpeg_image(uint8_t frame_marker = 0xC0, uint8_t precision = 8, size_t padding = 0) {
  Bytes b = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0};
  append(b, padding, 0x20);
  append(b, {0xFF, 0xDB, 0x00, 0x43, 0x00});
  append(b, 64, 0x01);
  append(b, {0xFF, frame_marker, 0x00, 0x11, precision, 0x00, 0x10, 0x00, 0x10, 0x03, 0x01, 0x22, 0x00,
             0x02, 0x11, 0x01, 0x03, 0x11, 0x01});
  append(b, {0xFF, 0xC4, 0x00, 0x14, 0x00, 0x01});
  append(b, 16, 0x00);
  append(b, {0xFF, 0xDA, 0x00, 0x0C, 0x03, 0x01, 0x00, 0x02, 0x11, 0x03, 0x11, 0x00, 0x3F, 0x00});
  append(b, {0x12, 0x34, 0xFF, 0x00, 0x56, 0xFF, 0xD0, 0x78, 0xFF, 0xD7, 0x9A, 0xBC, 0xFF, 0x00});
  append(b, {0xFF, 0xD9});
  return b;
}

TEST(SegmentDetect, BaselineImageBecomesOneJpegSegmentUpToItsEnd) {
  const Bytes image = jpeg_image();
  const int64_t size = int64_t(image.size());
  struct Case {
    size_t before, after;
    std::vector<Segment> expected;
  };
  const std::vector<Case> cases = {
      {0, 0, {{kSegmentJpeg, size}}},
      {0, 300, {{kSegmentJpeg, size}, {kSegmentPlain, 300}}},
      {1000, 300, {{kSegmentPlain, 1000}, {kSegmentJpeg, size}, {kSegmentPlain, 300}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.before) + " bytes before, " + std::to_string(c.after) + " after");
    Bytes data(c.before, 0x41);
    append(data, image);
    append(data, c.after, 0x42);
    EXPECT_EQ(split(data), c.expected);
  }

  // An image whose end lies past the block runs to the block's end.
  Bytes data(100, 0x41);
  append(data, image);
  data.resize(data.size() - 2);
  EXPECT_EQ(split(data), (std::vector<Segment>{{kSegmentPlain, 100}, {kSegmentJpeg, size - 2}}));
}

TEST(SegmentDetect, ImagesOutsideTheBaselineRulesStayPlain) {
  struct Case {
    const char* name;
    Bytes image;
  };
  const std::vector<Case> cases = {
      {"progressive", jpeg_image(0xC2)},
      {"12-bit precision", jpeg_image(0xC0, 12)},
      {"frame marker more than 65535 bytes after the start", jpeg_image(0xC0, 8, 70000)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes data(50, 0x41);
    append(data, c.image);
    EXPECT_EQ(split(data), (std::vector<Segment>{{kSegmentPlain, int64_t(data.size())}}));
  }
}

// Filler bytes (no E8/E9) with a CALL at each given position to the given
// absolute target.
struct Call {
  size_t position;
  int64_t target;
};
Bytes code_with_calls(size_t size, const std::vector<Call>& calls) {
  Bytes b(size, 0x90);
  for (const Call& c : calls) {
    uint32_t operand = uint32_t(c.target - int64_t(c.position) - 5);
    b[c.position] = 0xE8;
    for (int k = 0; k < 4; ++k) b[c.position + 1 + size_t(k)] = uint8_t(operand >> (8 * k));
  }
  return b;
}

// count calls to target, 16 bytes apart from position on.
std::vector<Call> calls_to(int64_t target, size_t position, int count) {
  std::vector<Call> calls;
  for (int k = 0; k < count; ++k) calls.push_back({position + 16 * size_t(k), target});
  return calls;
}

std::vector<Call> operator+(std::vector<Call> a, const std::vector<Call>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The first call to a target only records it; each later one within 4095
// bytes qualifies. Four qualifying calls in a row start code one byte before
// the first call's opcode; it ends at the top operand byte of the last
// qualifying call once more than 4096 bytes follow without one.
TEST(SegmentDetect, RecurringCallTargetsMakeCodeSegments) {
  const size_t size = 20000;
  const int64_t x = 0x40, y = 0x1234;
  struct Case {
    const char* name;
    std::vector<Call> calls;
    std::vector<Segment> expected;
  };
  const std::vector<Case> cases = {
      {"four qualifying calls", calls_to(x, 1000, 5),
       {{kSegmentPlain, 999}, {kSegmentExe, 1068 - 999}, {kSegmentPlain, int64_t(size) - 1068}}},
      {"three qualifying calls", calls_to(x, 1000, 4), {{kSegmentPlain, int64_t(size)}}},
      {"a call to another target breaks the run", calls_to(x, 1000, 4) + calls_to(y, 1064, 1) + calls_to(x, 1080, 3),
       {{kSegmentPlain, int64_t(size)}}},
      {"the segment still starts at the earliest recurring target",
       calls_to(x, 1000, 4) + calls_to(y, 1064, 1) + calls_to(x, 1080, 4),
       {{kSegmentPlain, 999}, {kSegmentExe, 1132 - 999}, {kSegmentPlain, int64_t(size) - 1132}}},
      {"a gap of up to 4096 bytes keeps the segment", calls_to(x, 1000, 5) + calls_to(x, 5064, 5),
       {{kSegmentPlain, 999}, {kSegmentExe, 5132 - 999}, {kSegmentPlain, int64_t(size) - 5132}}},
      {"a longer gap ends it", calls_to(x, 1000, 5) + calls_to(x, 6064, 5),
       {{kSegmentPlain, 999},
        {kSegmentExe, 1068 - 999},
        {kSegmentPlain, 6063 - 1068},
        {kSegmentExe, 6132 - 6063},
        {kSegmentPlain, int64_t(size) - 6132}}},
      // A call within the first 6 bytes can only be recorded: the segment
      // would have to start before the block.
      {"code from the block's first byte", calls_to(x, 0, 6),
       {{kSegmentPlain, 15}, {kSegmentExe, 84 - 15}, {kSegmentPlain, int64_t(size) - 84}}},
      {"code running to the block's end", calls_to(x, size - 100, 5),
       {{kSegmentPlain, int64_t(size) - 101}, {kSegmentExe, 101}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(split(code_with_calls(size, c.calls)), c.expected);
  }
}

struct Detection {
  int next;
  int64_t position;  // relative to the start of the call
};

Detection detect(const Bytes& data, int32_t n, int type) {
  const Bytes prefix(123, 0x41);  // the call starts inside the file
  Bytes file = prefix;
  append(file, data);
  ScratchFile input(file);
  fseeko(input, off_t(prefix.size()), SEEK_SET);
  int next = detect_segment(input, n, type);
  return {next, int64_t(ftello(input)) - int64_t(prefix.size())};
}

TEST(SegmentDetect, StopsAtTheBlockEndOrTheInputEnd) {
  const Bytes plain(3000, 0x41);
  for (int type : {kSegmentPlain, kSegmentJpeg, kSegmentExe}) {
    SCOPED_TRACE(type);
    Detection block_end = detect(plain, 2000, type);
    EXPECT_EQ(block_end.next, type);
    EXPECT_EQ(block_end.position, 2000);

    Detection input_end = detect(plain, 5000, type);
    EXPECT_EQ(input_end.next, -1);
    EXPECT_EQ(input_end.position, 3000);
  }
}

// A code segment in which no call qualifies is empty: the following plain
// segment starts where it would have started.
TEST(SegmentDetect, CodeWithoutQualifyingCallsIsEmpty) {
  Detection d = detect(Bytes(5000, 0x41), 5000, kSegmentExe);
  EXPECT_EQ(d.next, kSegmentPlain);
  EXPECT_EQ(d.position, 0);
}

}  // namespace
}  // namespace kavrel
