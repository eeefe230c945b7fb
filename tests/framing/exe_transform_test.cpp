#include "framing/exe_transform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "common/fatal_error.h"
#include "support/byte_files.h"

namespace kavrel {
namespace {

using test::append;
using test::Bytes;
using test::ScratchFile;
using test::VectorSource;

// The exe body header for a segment of length bytes at file position begin.
Bytes body_header(int32_t length, int32_t begin) {
  ExeBodyHeader h = exe_body_header(length, begin);
  return Bytes(h.begin(), h.end());
}

// The body encode_exe writes for segment, which begins at file position begin.
Bytes encode(const Bytes& segment, int32_t begin) {
  MemoryAccount memory;
  ScratchFile input(segment);
  ScratchFile output;
  encode_exe(input, output, int32_t(segment.size()), begin, memory);
  return output.contents();
}

// Decodes the next length bytes with decoder.
Bytes decode(ExeDecoder& decoder, VectorSource& source, size_t length) {
  Bytes out;
  for (size_t i = 0; i < length; ++i) out.push_back(uint8_t(decoder.decode(source)));
  return out;
}

struct ConversionCase {
  const char* name;
  int32_t begin;
  Bytes segment;
  Bytes transformed;  // the body after its 8-byte header
};

TEST(ExeTransform, ConvertsNearBranchOperandsAndDecodesThemBack) {
  const Bytes nops(3, 0x90);
  const std::vector<ConversionCase> cases = {
      {"forward call at the start", 0x1000, {0xE8, 0x10, 0x00, 0x00, 0x00}, {0xE8, 0x15, 0x10, 0x00, 0x00}},
      {"backward call", 0x1000, {0xE8, 0xF0, 0xFF, 0xFF, 0xFF}, {0xE8, 0xF5, 0x0F, 0x00, 0x00}},
      {"jump", 0x1000, {0xE9, 0x10, 0x00, 0x00, 0x00}, {0xE9, 0x15, 0x10, 0x00, 0x00}},
      {"position inside the segment counts",
       0x1000,
       {0x90, 0x90, 0x90, 0xE8, 0x10, 0x00, 0x00, 0x00},
       {0x90, 0x90, 0x90, 0xE8, 0x18, 0x10, 0x00, 0x00}},
      {"far operand left alone", 0x1000, {0xE8, 0x10, 0x00, 0x00, 0x12}, {0xE8, 0x10, 0x00, 0x00, 0x12}},
      {"other opcode left alone", 0x1000, {0xEA, 0x10, 0x00, 0x00, 0x00}, {0xEA, 0x10, 0x00, 0x00, 0x00}},
      {"target past bit 24 wraps to a negative value",
       0x100,
       {0xE8, 0xF0, 0xFF, 0xFF, 0x00},
       {0xE8, 0xF5, 0x00, 0x00, 0xFF}},
      {"begin near the top of the int range",
       0x7FFFFFF0,
       {0xE8, 0x00, 0x00, 0x00, 0x00},
       {0xE8, 0xF5, 0xFF, 0xFF, 0xFF}},
      // Converted from the last candidate backwards: the second E8 first
      // (target 0x1006), then the first, whose operand E8 06 10 00 now
      // includes the rewritten bytes.
      {"overlapping candidates",
       0x1000,
       {0xE8, 0xE8, 0x00, 0x00, 0x00, 0x00, 0x00},
       {0xE8, 0xED, 0x16, 0x10, 0x00, 0x00, 0x00}},
      {"operand cut off by the segment end",
       0x1000,
       {0x90, 0x90, 0xE8, 0x00, 0x00, 0x00},
       {0x90, 0x90, 0xE8, 0x00, 0x00, 0x00}},
      {"segment shorter than 5 bytes", 0x1000, {0xE8, 0x00, 0x00, 0x00}, {0xE8, 0x00, 0x00, 0x00}},
      {"single byte", 0x1000, {0xE9}, {0xE9}},
  };
  for (const ConversionCase& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes expected = body_header(int32_t(c.segment.size()), c.begin);
    append(expected, c.transformed);
    Bytes body = encode(c.segment, c.begin);
    EXPECT_EQ(body, expected);

    ExeDecoder decoder;
    VectorSource source(body);
    EXPECT_EQ(decode(decoder, source, c.segment.size()), c.segment);
    EXPECT_EQ(source.pos, body.size()) << "the decoder must not read past its body";
  }
}

// An operand is converted only when its opcode and all four operand bytes
// lie in one 65536-byte chunk of the segment.
TEST(ExeTransform, ConvertsOnlyWithinAChunk) {
  struct ChunkCase {
    int32_t opcode_index;
    int32_t segment_length;
    bool converted;
  };
  const std::vector<ChunkCase> cases = {
      {65531, 65600, true},     // operand ends on the chunk's last byte
      {65532, 65600, false},    // operand's top byte is the next chunk's first
      {65535, 65600, false},    // opcode is the chunk's last byte
      {65536, 65600, true},     // first byte of the second chunk
      {65531, 65536, true},     // chunk and segment end together
      {65532, 65536, false},    // operand incomplete at the segment's end
      {131068, 131080, false},  // crosses the second boundary
      {131067, 131080, true},
  };
  const int32_t begin = 0x2000;
  for (const ChunkCase& c : cases) {
    SCOPED_TRACE("opcode at " + std::to_string(c.opcode_index));
    Bytes segment(size_t(c.segment_length), 0x90);
    segment[size_t(c.opcode_index)] = 0xE8;
    for (int k = 1; k <= 4 && c.opcode_index + k < c.segment_length; ++k) segment[size_t(c.opcode_index + k)] = 0;
    segment[size_t(c.opcode_index) + 1] = 0x10;

    Bytes body = encode(segment, begin);
    ASSERT_EQ(body.size(), segment.size() + 8);
    Bytes expected = segment;
    if (c.converted) {
      uint32_t target = 0x10 + uint32_t(begin) + uint32_t(c.opcode_index) + 5;
      for (int k = 0; k < 4; ++k) expected[size_t(c.opcode_index + 1 + k)] = uint8_t(target >> (8 * k));
    }
    EXPECT_TRUE(Bytes(body.begin() + 8, body.end()) == expected);

    ExeDecoder decoder;
    VectorSource source(body);
    EXPECT_TRUE(decode(decoder, source, segment.size()) == segment);
  }
}

// Code-like bytes: dense in opcodes and in operand top bytes 00 and FF.
Bytes random_code(std::mt19937& rng, size_t n) {
  static const uint8_t kCommon[] = {0xE8, 0xE9, 0x00, 0xFF};
  Bytes b(n);
  for (uint8_t& x : b) x = rng() % 3 == 0 ? uint8_t(rng()) : kCommon[rng() % 4];
  return b;
}

// Bodies of many sizes and begins decode one after another through one
// decoder, as the frames of a run do.
TEST(ExeTransform, RandomSegmentsRoundTripThroughOneDecoder) {
  std::mt19937 rng(20261222);
  std::vector<size_t> sizes = {1, 2, 4, 5, 6, 9, 65535, 65536, 65537, 65540, 131072 + 7};
  for (int k = 0; k < 30; ++k) sizes.push_back(1 + rng() % 3000);
  for (int k = 0; k < 4; ++k) sizes.push_back(1 + rng() % 200000);
  const std::vector<int32_t> fixed_begins = {0, 1, 0x1000, 0x7FFFFFFF, -5};

  std::vector<Bytes> segments;
  Bytes stream;
  for (size_t i = 0; i < sizes.size(); ++i) {
    int32_t begin = i < fixed_begins.size() ? fixed_begins[i] : int32_t(rng());
    segments.push_back(random_code(rng, sizes[i]));
    Bytes body = encode(segments.back(), begin);
    ASSERT_EQ(body.size(), sizes[i] + 8);
    append(stream, body);
  }

  ExeDecoder decoder;
  VectorSource source(stream);
  for (size_t i = 0; i < segments.size(); ++i) {
    SCOPED_TRACE("segment " + std::to_string(i) + " of " + std::to_string(sizes[i]) + " bytes");
    ASSERT_TRUE(decode(decoder, source, segments[i].size()) == segments[i]);
  }
  EXPECT_EQ(source.pos, stream.size());
}

// The conversion rule applied literally, step by step from each chunk's end.
Bytes encode_literally(Bytes segment, int32_t begin) {
  const int32_t length = int32_t(segment.size());
  for (int32_t off = 0; off < length; off += kExeChunkBytes) {
    const int32_t m = std::min(length - off, kExeChunkBytes);
    uint8_t* buf = segment.data() + off;
    for (int32_t j = m - 1; j >= 4; --j) {
      if ((buf[j - 4] == 0xE8 || buf[j - 4] == 0xE9) && (buf[j] == 0x00 || buf[j] == 0xFF)) {
        uint32_t v = uint32_t(buf[j - 3]) | uint32_t(buf[j - 2]) << 8 | uint32_t(buf[j - 1]) << 16 |
                     uint32_t(buf[j]) << 24;
        v = exe_operand_sign_extend(v + uint32_t(begin) + uint32_t(off) + uint32_t(j) + 1);
        for (int k = 0; k < 4; ++k) buf[j - 3 + k] = uint8_t(v >> (8 * k));
      }
    }
  }
  Bytes body = body_header(length, begin);
  append(body, segment);
  return body;
}

// encode_exe skips stretches without opcodes; the bodies must be those of
// the literal rule, on dense and sparse code alike.
TEST(ExeTransform, EncodeMatchesTheLiteralRule) {
  std::mt19937 rng(3);
  for (size_t size :
       {size_t(1), size_t(4), size_t(5), size_t(13), size_t(4000), size_t(65536), size_t(65541), size_t(140000)}) {
    for (int density : {2, 20, 400}) {
      SCOPED_TRACE(std::to_string(size) + " bytes, 1 in " + std::to_string(density));
      Bytes segment = random_code(rng, size);
      for (uint8_t& b : segment)
        if (rng() % uint32_t(density) != 0 && (b & 0xFE) == 0xE8) b = 0x90;
      const int32_t begin = int32_t(rng());
      ASSERT_TRUE(encode(segment, begin) == encode_literally(segment, begin));
    }
  }
}

// decode_run must give what the calls of decode() it stands for give, on
// any bytes: damaged bodies and reads past the end included.
TEST(ExeTransform, DecodeRunMatchesDecodeCallByCall) {
  std::mt19937 rng(7);
  Bytes valid;
  size_t decoded_bytes = 0;
  const std::vector<size_t> sizes = {70000, 5, 6, 1, 131080, 3000, 65536, 200, 9};
  for (size_t i = 0; i < sizes.size(); ++i) {
    append(valid, encode(random_code(rng, sizes[i]), i % 2 == 0 ? int32_t(rng()) : int32_t(0x7FFFFF00)));
    decoded_bytes += sizes[i];
  }
  Bytes damaged = valid;
  for (int k = 0; k < 300; ++k) damaged[rng() % damaged.size()] = uint8_t(rng());
  Bytes header_then_noise = encode(random_code(rng, 100000), 0x1234);
  for (size_t k = 8; k < header_then_noise.size(); ++k) header_then_noise[k] = uint8_t(rng());
  struct StreamCase {
    const char* name;
    Bytes stream;
    size_t decoded;  // calls to make; past the stream's end reads are -1
  };
  const std::vector<StreamCase> cases = {
      {"valid bodies", valid, decoded_bytes},
      {"damaged bodies", damaged, decoded_bytes + 500},
      {"random bytes after a header", header_then_noise, 100000},
      {"stream cut inside a body", Bytes(valid.begin(), valid.begin() + 100000), decoded_bytes},
  };
  for (const StreamCase& c : cases) {
    SCOPED_TRACE(c.name);
    ExeDecoder one;
    VectorSource one_source(c.stream);
    Bytes expected;
    for (size_t i = 0; i < c.decoded; ++i) {
      const bool steady = one.steady_remaining() > 0;
      const int64_t reads = one_source.reads;
      expected.push_back(uint8_t(one.decode(one_source)));
      if (steady) {
        ASSERT_EQ(one_source.reads, reads + 1) << "steady call " << i;
      }
    }

    ExeDecoder runs;
    VectorSource runs_source(c.stream);
    Bytes got;
    const int32_t longest[] = {1, 3, 8, 70000};
    while (got.size() < c.decoded) {
      int32_t steady = runs.steady_remaining();
      int32_t left = int32_t(c.decoded - got.size());
      if (steady == 0 || rng() % 4 == 0) {
        got.push_back(uint8_t(runs.decode(runs_source)));
        continue;
      }
      int32_t n = 1 + int32_t(rng() % uint32_t(longest[rng() % 4]));
      n = std::min({n, steady, left});
      Bytes bytes(size_t(n) + 4);
      for (int32_t k = 0; k < n; ++k) bytes[size_t(k) + 4] = uint8_t(runs_source.get_byte() & 255);
      runs.decode_run(bytes.data(), n);
      got.insert(got.end(), bytes.begin(), bytes.begin() + n);
    }
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], expected[i]) << "byte " << i;
    EXPECT_EQ(runs_source.reads, one_source.reads);
  }
}

TEST(ExeTransform, EncodeReadsFromTheCurrentPositionWithAChargedBuffer) {
  Bytes file(100, 0x41);
  const Bytes segment = {0xE8, 0x01, 0x00, 0x00, 0x00, 0x90};
  std::copy(segment.begin(), segment.end(), file.begin() + 40);
  ScratchFile input(file);
  ScratchFile output;
  std::fseek(input, 40, SEEK_SET);
  MemoryAccount memory;
  encode_exe(input, output, int32_t(segment.size()), 40, memory);

  EXPECT_EQ(std::ftell(input), 46);
  EXPECT_EQ(memory.peak(), uint64_t(kExeChunkBytes));
  EXPECT_EQ(memory.total(), 0u);
  Bytes expected = {0, 0, 0, 6, 0, 0, 0, 40, 0xE8, 0x2E, 0x00, 0x00, 0x00, 0x90};
  EXPECT_EQ(output.contents(), expected);
}

TEST(ExeTransform, ShortReadEndsTheRun) {
  for (int32_t length : {10, 70000}) {
    SCOPED_TRACE(length);
    ScratchFile input(Bytes(size_t(length - 1), 0x90));
    ScratchFile output;
    MemoryAccount memory;
    try {
      encode_exe(input, output, length, 0, memory);
      ADD_FAILURE() << "no error";
    } catch (const FatalError& e) {
      EXPECT_EQ(e.text(), "encode_exe read error");
    }
    EXPECT_EQ(memory.total(), 0u);
  }
}

// A header of size 0 or less is never written; when damaged or exhausted
// input yields one, the call consumes just that header and returns 0xFF, and
// the decoder is ready for the next header.
TEST(ExeTransform, DamagedHeaderConsumesOneHeaderPerCall) {
  const Bytes segment = {0xE8, 0x10, 0x00, 0x00, 0x00, 0x77};
  const Bytes good = encode(segment, 0x1000);
  struct DamageCase {
    const char* name;
    Bytes header;
  };
  const std::vector<DamageCase> cases = {
      {"size 0", Bytes(8, 0x00)},
      {"negative size", {0xFF, 0xFF, 0xFF, 0xFE, 0x00, 0x00, 0x10, 0x00}},
      {"most negative size", {0x80, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}},
  };
  for (const DamageCase& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes stream = c.header;
    append(stream, good);
    ExeDecoder decoder;
    VectorSource source(stream);
    EXPECT_EQ(decoder.decode(source), 0xFF);
    EXPECT_EQ(source.reads, 8);
    EXPECT_TRUE(decode(decoder, source, segment.size()) == segment);
  }

  // A stream that keeps yielding zero bytes, and one that has ended.
  struct Endless {
    int value;
    int64_t reads = 0;
    int get_byte() {
      ++reads;
      return value;
    }
  };
  for (int value : {0, -1}) {
    SCOPED_TRACE(value);
    Endless source{value};
    ExeDecoder decoder;
    for (int call = 1; call <= 1000; ++call) {
      ASSERT_EQ(decoder.decode(source), 0xFF);
      ASSERT_EQ(source.reads, 8 * call);
    }
  }
}

}  // namespace
}  // namespace kavrel
