#include "framing/segment_detect.h"

#include <gtest/gtest.h>
#include <sys/types.h>

#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "support/byte_files.h"
#include "support/test_support.h"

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
  append(b, {0xFF, frame_marker, 0x00, 0x11, precision, 0x00, 0x10, 0x00, 0x10, 0x03, 0x01, 0x22, 0x00, 0x02, 0x11,
             0x01, 0x03, 0x11, 0x01});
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
  calls.reserve(size_t(count));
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
      {"four qualifying calls",
       calls_to(x, 1000, 5),
       {{kSegmentPlain, 999}, {kSegmentExe, 1068 - 999}, {kSegmentPlain, int64_t(size) - 1068}}},
      {"three qualifying calls", calls_to(x, 1000, 4), {{kSegmentPlain, int64_t(size)}}},
      {"a call to another target breaks the run",
       calls_to(x, 1000, 4) + calls_to(y, 1064, 1) + calls_to(x, 1080, 3),
       {{kSegmentPlain, int64_t(size)}}},
      {"the segment still starts at the earliest recurring target",
       calls_to(x, 1000, 4) + calls_to(y, 1064, 1) + calls_to(x, 1080, 4),
       {{kSegmentPlain, 999}, {kSegmentExe, 1132 - 999}, {kSegmentPlain, int64_t(size) - 1132}}},
      {"a gap of up to 4096 bytes keeps the segment",
       calls_to(x, 1000, 5) + calls_to(x, 5064, 5),
       {{kSegmentPlain, 999}, {kSegmentExe, 5132 - 999}, {kSegmentPlain, int64_t(size) - 5132}}},
      {"a longer gap ends it",
       calls_to(x, 1000, 5) + calls_to(x, 6064, 5),
       {{kSegmentPlain, 999},
        {kSegmentExe, 1068 - 999},
        {kSegmentPlain, 6063 - 1068},
        {kSegmentExe, 6132 - 6063},
        {kSegmentPlain, int64_t(size) - 6132}}},
      // A call within the first 6 bytes can only be recorded: the segment
      // would have to start before the block.
      {"code from the block's first byte",
       calls_to(x, 0, 6),
       {{kSegmentPlain, 15}, {kSegmentExe, 84 - 15}, {kSegmentPlain, int64_t(size) - 84}}},
      // The segment ends when the 4097th byte after the last qualifying call
      // is read, even if that byte ends the block.
      {"a gap of 4097 bytes up to the block's end",
       calls_to(x, 20000 - 4102 - 64, 5),
       {{kSegmentPlain, 20000 - 4102 - 65}, {kSegmentExe, 69}, {kSegmentPlain, 4098}}},
      {"a gap of 4096 bytes up to the block's end",
       calls_to(x, 20000 - 4101 - 64, 5),
       {{kSegmentPlain, 20000 - 4101 - 65}, {kSegmentExe, 4101 + 65}}},
      {"code running to the block's end",
       calls_to(x, size - 100, 5),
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

// The detection rules applied one byte at a time, as plainly as they are
// stated; detect_segment skips bytes that cannot start anything and must
// decide exactly the same.
int reference_detect(FILE* input, int32_t n, int type) {
  const off_t start = ftello(input);
  uint8_t b[5] = {};  // b[0] is the byte just read
  int32_t soi = 0, sof = 0, sos = 0, count = 0, first = 0, last = 0;
  std::vector<int32_t> t(256), r(256);
  for (int32_t i = 0; i < n; ++i) {
    int c = getc(input);
    if (c == EOF) return -1;
    for (int k = 4; k > 0; --k) b[k] = b[k - 1];
    b[0] = uint8_t(c);
    if (i >= 3 && b[3] == 0xFF && b[2] == 0xD8 && b[1] == 0xFF && b[0] >= 0xE0 && b[0] <= 0xEF) soi = i;
    if (soi != 0 && i - soi <= 65535 && b[4] == 0xFF && b[3] == 0xC0 && b[0] == 0x08) sof = i;
    if (soi != 0 && sof != 0 && soi < sof && i - soi <= 65535 && i - sof <= 4095 && b[1] == 0xFF && b[0] == 0xDA) {
      sos = i;
      if (type != 1) {
        fseeko(input, start + soi - 3, SEEK_SET);
        return 1;
      }
    }
    if (type == 1 && sos != 0 && i > sos && b[1] == 0xFF && b[0] != 0 && (b[0] < 0xD0 || b[0] > 0xD7)) return 0;
    if ((b[4] == 0xE8 || b[4] == 0xE9) && (b[0] == 0x00 || b[0] == 0xFF)) {
      int op = b[3];
      int a = (op + i) & 255;
      if (i - t[a] < i - r[op] && i - t[a] <= 4095 && t[a] > 5) {
        ++count;
        last = i;
        if (first == 0 || t[a] < first) first = t[a];
      } else {
        count = 0;
      }
      if (type != 2 && count > 3 && first > 5) {
        fseeko(input, start + first - 5, SEEK_SET);
        return 2;
      }
      t[a] = i;
      r[op] = i;
    }
    if (type == 2 && i - last > 4096) {
      fseeko(input, start + last, SEEK_SET);
      return 0;
    }
  }
  return type;
}

// Bytes built from pieces that make the rules fire often: JPEG markers,
// stuffed and restart markers, calls to a few targets, filler.
Bytes marker_soup(std::mt19937& rng, size_t size) {
  Bytes b;
  const int64_t targets[] = {0x40, 0x1234, 0x9000, -0x30};
  while (b.size() < size) {
    switch (rng() % 12) {
      case 0:
        append(b, {0xFF, 0xD8, 0xFF, uint8_t(0xE0 + rng() % 16)});
        break;
      case 1:
        append(b, {0xFF, 0xC0, 0x00, 0x11, uint8_t(rng() % 8 == 0 ? 12 : 8)});
        break;
      case 2:
        append(b, {0xFF, 0xDA});
        break;
      case 3:
        append(b, {0xFF, uint8_t(rng() % 2 == 0 ? 0x00 : 0xD0 + rng() % 8)});
        break;
      case 4:
        append(b, {0xFF, 0xD9});
        break;
      case 5:
      case 6:
      case 7: {  // a burst of calls to one target
        int64_t target = targets[rng() % 4] + int64_t(rng() % 3);
        for (int calls = 1 + int(rng() % 8); calls > 0; --calls) {
          uint32_t operand = uint32_t(target - int64_t(b.size()) - 5);
          append(b, {uint8_t(0xE8 + rng() % 2), uint8_t(operand), uint8_t(operand >> 8), uint8_t(operand >> 16),
                     uint8_t(operand >> 24)});
          append(b, rng() % 12, 0x90);
        }
        break;
      }
      default:
        append(b, 1 + rng() % (rng() % 4 == 0 ? 6000 : 40), uint8_t(rng() % 4 == 0 ? 0xFF : rng()));
    }
  }
  b.resize(size);
  return b;
}

TEST(SegmentDetect, DecidesExactlyAsTheByteByByteRules) {
  std::mt19937 rng(4242);
  int fired[4] = {};  // results -1, 0, 1, 2 that differ from the starting type
  for (int round = 0; round < 300; ++round) {
    const size_t size = 1 + rng() % (round % 10 == 0 ? 120000 : 9000);
    const Bytes data = marker_soup(rng, size);
    const int type = int(rng() % 3);
    const int32_t start = int32_t(rng() % size);
    const int32_t n = int32_t(rng() % 4 == 0 ? size - size_t(start) + rng() % 10 : 1 + rng() % (size - size_t(start)));
    ScratchFile file(data);
    fseeko(file, start, SEEK_SET);
    const int expected = reference_detect(file, n, type);
    const off_t expected_at = ftello(file);
    fseeko(file, start, SEEK_SET);
    ASSERT_EQ(detect_segment(file, n, type), expected) << "round " << round;
    ASSERT_EQ(ftello(file), expected_at) << "round " << round;
    if (expected != type) ++fired[expected + 1];
  }
  // The inputs reached every kind of decision.
  for (int k = 0; k < 4; ++k) EXPECT_GT(fired[k], 0) << k - 1;
}

std::vector<Segment> reference_split(FILE* file, int32_t n) {
  std::vector<Segment> segments;
  off_t pos = ftello(file);
  int type = kSegmentPlain;
  while (n > 0) {
    int next = reference_detect(file, n, type);
    off_t end = ftello(file);
    if (end > pos) segments.push_back({type, int64_t(end - pos)});
    n -= int32_t(end - pos);
    pos = end;
    if (next < 0) break;
    type = next;
  }
  return segments;
}

// Markers and calls placed across the offsets where a reader working in
// power-of-two pieces would cut the input.
TEST(SegmentDetect, PatternsAcrossPieceBoundariesSplitAsTheByteByByteRules) {
  const Bytes image = jpeg_image();
  for (size_t base : {4096u, 8192u, 16384u, 32768u, 65536u}) {
    for (int d = -12; d <= 12; ++d) {
      SCOPED_TRACE(std::to_string(base) + " + " + std::to_string(d));
      const size_t at = size_t(int64_t(base) + d);
      Bytes data(at, 0x41);
      append(data, image);
      append(data, 300, 0x42);
      Bytes code = code_with_calls(at + 6000, calls_to(0x40, at - 40, 6));
      ScratchFile jpeg_file(data), code_file(code);
      EXPECT_EQ(split(jpeg_file, int32_t(data.size())), (std::vector<Segment>{{kSegmentPlain, int64_t(at)},
                                                                              {kSegmentJpeg, int64_t(image.size())},
                                                                              {kSegmentPlain, 300}}));
      std::vector<Segment> expected = reference_split(code_file, int32_t(code.size()));
      std::rewind(code_file);
      EXPECT_EQ(split(code_file, int32_t(code.size())), expected);
      EXPECT_EQ(expected.size(), 3u);
    }
  }
}

TEST(SegmentDetect, SampleFilesSplitExactlyAsTheByteByByteRules) {
  int files = 0;
  for (const char* name :
       {"x86-32.bin", "elf64.bin", "photo1.jpg", "tree.tar", "records.dat", "audio.wav", "rgb24.bmp", "page.html"}) {
    std::string path = test::corpus_file(name);
    if (path.empty()) continue;
    ++files;
    SCOPED_TRACE(name);
    FILE* file = std::fopen(path.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    fseeko(file, 0, SEEK_END);
    const int32_t size = int32_t(ftello(file));
    std::rewind(file);
    std::vector<Segment> expected = reference_split(file, size);
    std::rewind(file);
    EXPECT_EQ(split(file, size), expected);
    std::fclose(file);
  }
  if (files == 0) GTEST_SKIP() << "no sample corpus";
}

}  // namespace
}  // namespace kavrel
