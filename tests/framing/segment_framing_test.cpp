/*
 * Frames here are a type byte, a four-byte big-endian length and a body, and the tests check both
 * directions of that format on in-memory strings and temporary files. A default-constructed
 * FrameDecoder tolerates odd lengths, while one built with a name and a block size rejects them
 * with a FatalError. The encoder tests write frames from one temporary file to another and compare
 * the bytes directly or decode them again.
 */
#include "framing/segment_framing.h"

#include <cstdio>
#include <string>
#include <vector>

#include "common/fatal_error.h"
#include "common/memory_account.h"
#include "gtest/gtest.h"
#include "support/frames.h"

namespace kavrel {
namespace {

// A byte source over a string: -1 past its end.
struct StringSource {
  std::string bytes;
  size_t at = 0;
  // The cast keeps byte 0xFF at 255; as a signed char it would be -1 and look like the end of
  // input.
  int get_byte() { return at < bytes.size() ? static_cast<unsigned char>(bytes[at++]) : -1; }
};

// Reads from the start whatever the current position, and leaves the file at its end. The int c
// keeps a 0xFF byte distinct from EOF.
std::string contents(FILE* f) {
  std::string text;
  std::rewind(f);
  for (int c; (c = std::fgetc(f)) != EOF;) text.push_back(char(c));
  return text;
}

// The caller closes the returned file, which also deletes it. The rewind is required between
// writing and reading the same stream.
FILE* stream_of(const std::string& bytes) {
  FILE* f = std::tmpfile();
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::rewind(f);
  return f;
}

TEST(FrameDecoderTest, ReturnsBodiesFrameAfterFrame) {
  // The explicit size 15 (5 + 3 + 5 + 2) keeps the zero bytes, which would otherwise end the
  // string. The literal is split after \x03 because A, B and C would be read as more hex digits.
  StringSource source{
      std::string("\0\0\0\0\x03"
                  "ABC"
                  "\x01\0\0\0\x02"
                  "de",
                  15)};
  FrameDecoder frames;
  std::string out;
  for (int i = 0; i < 5; ++i) out.push_back(char(frames.decode_segment_byte(source)));
  EXPECT_EQ(out, "ABCde");
  EXPECT_EQ(source.at, source.bytes.size());
}

TEST(FrameDecoderTest, NegativeLengthCountsAsOneAndEndOfInputGivesMinusOne) {
  // The length bytes 80 00 00 00 give 0x80000000, negative as a 32-bit signed value, yet one body
  // byte, Z, is still returned.
  StringSource source{std::string("\0\x80\0\0\0Z", 6)};
  FrameDecoder frames;
  EXPECT_EQ(frames.decode_segment_byte(source), 'Z');
  // At the end every read is -1: the length is negative, so one byte (-1).
  EXPECT_EQ(frames.decode_segment_byte(source), -1);
  EXPECT_EQ(frames.decode_segment_byte(source), -1);
}

TEST(FrameDecoderTest, ZeroLengthIsSkippedWhileVerifying) {
  // An empty frame comes first, so Q is found only if the decoder goes on to the second header.
  // The extraction decoder refuses the same empty frame.
  StringSource verifying{
      std::string("\0\0\0\0\0"
                  "\0\0\0\0\x01Q",
                  11)};
  FrameDecoder lenient;
  EXPECT_EQ(lenient.decode_segment_byte(verifying), 'Q');
}

// Frames that state their lengths, as the cases need them.
std::string frame(int type, uint32_t length, const std::string& body) {
  return test::frame_of_length(type, length, body);
}

using test::exe_body;

TEST(FrameDecoderTest, ExtractionAcceptsOnlyFramesTheEncoderWrites) {
  // Blocks of 8 bytes; the stream holds the files of the given sizes.
  struct Case {
    const char* label;
    std::vector<int32_t> files;
    std::string stream;
    std::string decoded;  // "" when the stream is corrupted
  };
  // Block limits count from the start of each file: in the exe case the second file has 1 plain
  // byte and 7 code bytes, filling its first block of 8, so the last code frame states position 8.
  const Case cases[] = {
      {"plain and jpeg frames", {5}, frame(0, 3, "abc") + frame(1, 2, "de"), "abcde"},
      {"frames end at each block", {10}, frame(0, 8, "abcdefgh") + frame(0, 2, "ij"), "abcdefghij"},
      {"exe frames carry their length and file position",
       {2, 9},
       frame(2, 2, exe_body(2, 0, "ab")) + frame(0, 1, "c") + frame(2, 7, exe_body(7, 1, "defghij")) +
           frame(2, 1, exe_body(1, 8, "k")),
       "abcdefghijk"},
      {"length 0", {1}, frame(0, 0, "") + frame(0, 1, "a"), ""},
      {"type 3", {1}, frame(3, 1, "a"), ""},
      {"type 255", {1}, frame(255, 1, "a"), ""},
      {"length with its top bit set", {1}, frame(0, 0x80000001u, "a"), ""},
      {"length beyond the file", {3}, frame(0, 4, "abcd"), ""},
      {"length beyond the block", {10}, frame(0, 9, "abcdefghi") + frame(0, 1, "j"), ""},
      {"frame across two files", {2, 2}, frame(0, 4, "abcd"), ""},
      {"exe length differs", {3}, frame(2, 3, exe_body(2, 0, "abc")), ""},
      {"exe position differs", {3}, frame(0, 1, "a") + frame(2, 2, exe_body(2, 0, "bc")), ""},
      {"exe header of size 0", {3}, frame(2, 3, exe_body(0, 0, "abc")), ""},
  };
  for (const Case& c : cases) {
    StringSource source{c.stream};
    FrameDecoder frames("x.kavrel", 8);
    std::string out;
    try {
      for (int32_t size : c.files) {
        // Each file's size must be announced before its bytes are read, since the length and
        // position checks depend on it.
        frames.start_file(size);
        for (int32_t i = 0; i < size; ++i) out.push_back(char(frames.decode_segment_byte(source)));
      }
      // A corrupted stream that decodes without an error fails here, because out then holds bytes
      // while decoded is empty.
      EXPECT_EQ(out, c.decoded) << c.label;
      EXPECT_EQ(source.at, source.bytes.size()) << c.label;
    } catch (const FatalError& e) {
      EXPECT_EQ(c.decoded, "") << c.label << ": " << e.text();
      EXPECT_EQ(e.text(), "x.kavrel: archive is corrupted") << c.label;
    }
  }
}

TEST(FrameDecoderTest, ResetReturnsToAFrameBoundary) {
  FrameDecoder frames;
  StringSource first{
      std::string("\0\0\0\0\x05"
                  "ab",
                  7)};
  EXPECT_EQ(frames.decode_segment_byte(first), 'a');
  // Without this, the unfinished frame of 5 would continue and the header of second would be taken
  // for its body.
  frames.reset();  // three bytes of the frame were never read
  StringSource second{std::string("\0\0\0\0\x01z", 6)};
  EXPECT_EQ(frames.decode_segment_byte(second), 'z');
}

TEST(SegmentFramingTest, PlainFramingWritesOneFrameAndRoundTrips) {
  MemoryAccount memory;
  FILE* input = stream_of("hello, world");
  FILE* output = std::tmpfile();
  std::fgetc(input);  // frames start at the input's position
  EXPECT_EQ(encode_segments(input, output, 5, true, memory), 5);
  // One byte skipped plus five framed: the input is left just after the last framed byte, at 6.
  EXPECT_EQ(std::ftell(input), 6);
  EXPECT_EQ(contents(output), std::string("\0\0\0\0\x05"
                                          "ello,",
                                          10));
  std::fclose(input);
  std::fclose(output);
}

TEST(SegmentFramingTest, DetectedFramesDecodeToTheInput) {
  MemoryAccount memory;
  std::string data;
  // i * 7 alone would repeat every 256 bytes; adding i >> 5 shifts each repeat by 8.
  for (int i = 0; i < 3000; ++i) data.push_back(char(i * 7 + (i >> 5)));
  FILE* input = stream_of(data);
  FILE* output = std::tmpfile();
  ASSERT_EQ(encode_segments(input, output, int32_t(data.size()), false, memory), int32_t(data.size()));
  StringSource framed{contents(output)};
  FrameDecoder frames;
  std::string decoded;
  for (size_t i = 0; i < data.size(); ++i) decoded.push_back(char(frames.decode_segment_byte(framed)));
  EXPECT_EQ(decoded, data);
  // Matching output alone would not reveal extra frames after the last decoded byte.
  EXPECT_EQ(framed.at, framed.bytes.size());
  std::fclose(input);
  std::fclose(output);
}

TEST(SegmentFramingTest, ShortInputStopsTheFramingLoop) {
  MemoryAccount memory;
  for (bool plain : {false, true}) {
    FILE* input = stream_of("abc");
    FILE* output = std::tmpfile();
    // The result counts the bytes actually read, 3, not the 10 requested.
    EXPECT_EQ(encode_segments(input, output, 10, plain, memory), 3) << plain;
    std::fclose(input);
    std::fclose(output);
  }
}

TEST(SegmentFramingTest, CopyBytesFillsTheMissingEndWithFF) {
  FILE* input = stream_of("xy");
  FILE* output = std::tmpfile();
  EXPECT_EQ(copy_bytes(input, output, 4), 2);
  EXPECT_EQ(contents(output), "xy\xff\xff");
  std::fclose(input);
  std::fclose(output);
}

}  // namespace
}  // namespace kavrel
