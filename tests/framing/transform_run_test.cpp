// Whole runs of kavrel: how real and synthetic files are cut into typed
// segments, read back from level-0 archives (where the stream after the
// header's 0x1A is the framed bytes themselves), and that transformed
// blocks round-trip and fall back to plain storage when they do not verify.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "driver/file_coding.h"
#include "driver/run.h"
#include "framing/segment_detect.h"
#include "framing/segment_framing.h"
#include "support/frames.h"
#include "support/generated_data.h"
#include "support/test_support.h"

namespace kavrel {
namespace {

using test::read_file;
using test::run_kavrel_in_process;
using test::RunResult;
using test::strip_progress;
using test::TempDir;

using Frame = test::ParsedFrame;
using test::be32_at;

// The frames of a level-0 archive's stream, which must end exactly after
// the last one.
std::vector<Frame> frames_of_archive(const std::string& archive, std::string* stream_out = nullptr) {
  size_t marker = archive.find('\x1a');
  EXPECT_NE(marker, std::string::npos);
  std::string stream = archive.substr(marker + 1);
  test::ParsedStream parsed = test::parse_frames(stream);
  for (const Frame& f : parsed.frames) EXPECT_GT(f.length, 0) << "empty frame at " << f.body - kFrameHeaderBytes;
  EXPECT_EQ(parsed.end, int64_t(stream.size())) << "frames do not end with the stream";
  if (stream_out != nullptr) *stream_out = stream;
  return parsed.frames;
}

// Compresses path at level 0 and returns the frames of its archive.
std::vector<Frame> level_zero_frames(const std::string& data, std::string* stream) {
  TempDir dir;
  std::string copy = dir.write("f", data);
  RunResult r = run_kavrel_in_process({"-0", copy});
  EXPECT_EQ(r.status, kExitOk) << r.out << r.err;
  EXPECT_EQ(strip_progress(r.out).find("Transform fails"), std::string::npos) << r.out;
  return frames_of_archive(read_file(dir / "f.kavrel"), stream);
}

int64_t bytes_of_type(const std::vector<Frame>& frames, int type) {
  int64_t n = 0;
  for (const Frame& f : frames) n += f.type == type ? f.length : 0;
  return n;
}

// Every frame stands for the file's bytes in order; plain and JPEG bodies
// are those bytes, and each code body starts with its length and position.
void expect_frames_cover(const std::vector<Frame>& frames, const std::string& stream, const std::string& data) {
  int64_t covered = 0;
  for (const Frame& f : frames) {
    ASSERT_EQ(f.input_start, covered);
    if (f.type == kSegmentExe) {
      EXPECT_EQ(be32_at(stream, f.body), uint32_t(f.length));
      EXPECT_EQ(be32_at(stream, f.body + 4), uint32_t(f.input_start));
    } else {
      EXPECT_TRUE(stream.compare(size_t(f.body), size_t(f.length), data, size_t(f.input_start), size_t(f.length)) == 0)
          << "frame at " << f.input_start;
    }
    covered += f.length;
  }
  EXPECT_EQ(covered, int64_t(data.size()));
}

TEST(TransformRunTest, X86CodeIsFramedAsCodeSegments) {
  KAVREL_CORPUS_FILE_OR_SKIP(path, "x86-32.bin");
  std::string data = read_file(path), stream;
  std::vector<Frame> frames = level_zero_frames(data, &stream);
  expect_frames_cover(frames, stream, data);
  int64_t code = bytes_of_type(frames, kSegmentExe);
  // The kernel image and the modules' code: about 46% of the bytes in some
  // 90 segments. Relocatable modules call through relocations whose
  // operands do not yet point at their targets, so much of them stays plain.
  EXPECT_GT(code, int64_t(data.size()) * 2 / 5);
  EXPECT_EQ(bytes_of_type(frames, kSegmentJpeg), 0);
  int code_frames = 0;
  for (const Frame& f : frames) code_frames += f.type == kSegmentExe;
  EXPECT_GT(code_frames, 50);
  // The transform changed the code bodies.
  const Frame* first_code = nullptr;
  for (const Frame& f : frames)
    if (f.type == kSegmentExe && first_code == nullptr) first_code = &f;
  ASSERT_NE(first_code, nullptr);
  EXPECT_NE(stream.substr(size_t(first_code->body + kExeBodyHeaderBytes), size_t(first_code->length)),
            data.substr(size_t(first_code->input_start), size_t(first_code->length)));
}

// A code body's header states the segment's position in its file, not in
// its block: in a file of two level-0 blocks, code that runs across the
// block boundary and code further on in the second block carry positions
// from the block size on, and the file extracts again.
TEST(TransformRunTest, CodeBodiesOfLaterBlocksStateTheirFilePosition) {
  const int64_t block = block_size_of_level(0);
  const std::string data = test::text_input(size_t(block) - 30000) + test::x86_input(60000) +
                           test::text_input(20000, 2) + test::x86_input(30000, 4);
  TempDir dir;
  std::string copy = dir.write("f", data);
  RunResult r = run_kavrel_in_process({"-0", copy});
  ASSERT_EQ(r.status, kExitOk) << r.out << r.err;
  EXPECT_EQ(strip_progress(r.out).find("Transform fails"), std::string::npos) << r.out;
  std::string stream;
  std::vector<Frame> frames = frames_of_archive(read_file(dir / "f.kavrel"), &stream);
  expect_frames_cover(frames, stream, data);  // each code header: length, file position
  int before = 0, after = 0;
  for (const Frame& f : frames) {
    if (f.type != kSegmentExe) continue;
    ++(f.input_start < block ? before : after);
    if (f.input_start < block) {
      EXPECT_LE(f.input_start + f.length, block) << "a segment never runs past its block";
    }
  }
  EXPECT_EQ(before, 1);
  EXPECT_GE(after, 2);

  RunResult x = run_kavrel_in_process({"-d", dir / "f.kavrel", dir / "out"});
  ASSERT_EQ(x.status, kExitOk) << x.out << x.err;
  EXPECT_TRUE(read_file(dir / "out/f") == data);
}

// photo1.jpg carries an Exif thumbnail (a complete baseline image) before
// the frame marker of the main image. The thumbnail's start of image is the
// latest one when the first scan marker appears, so the thumbnail becomes
// the JPEG segment, up to and including its FF D9; the main image's markers
// then follow no start of image of their own and stay plain.
TEST(TransformRunTest, BaselinePhotoIsFramedFromItsImageStart) {
  KAVREL_CORPUS_FILE_OR_SKIP(path, "photo1.jpg");
  std::string data = read_file(path), stream;
  std::vector<Frame> frames = level_zero_frames(data, &stream);
  expect_frames_cover(frames, stream, data);
  const int64_t start = int64_t(data.find("\xFF\xD8\xFF\xE0", 1));
  ASSERT_GT(start, 0);
  const int64_t end = int64_t(data.find("\xFF\xD9", size_t(start))) + 2;
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[0].type, kSegmentPlain);
  EXPECT_EQ(frames[1].type, kSegmentJpeg);
  EXPECT_EQ(frames[1].input_start, start);
  EXPECT_EQ(frames[1].length, end - start);
  EXPECT_EQ(frames[2].type, kSegmentPlain);
}

TEST(TransformRunTest, TextStaysOnePlainFrame) {
  for (const char* name : {"prose.txt", "src.h", "page.html", "words.txt"}) {
    SCOPED_TRACE(name);
    std::string path = test::corpus_file(name);
    if (path.empty()) continue;
    std::string data = read_file(path), stream;
    std::vector<Frame> frames = level_zero_frames(data, &stream);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].type, kSegmentPlain);
    EXPECT_EQ(frames[0].length, int64_t(data.size()));
  }
}

// Pieces of the sample files that hold typed segments (code longer than
// one 65536-byte chunk, code cut by the end of the file, a JPEG image),
// through the coder and back.
TEST(TransformRunTest, TypedSegmentsRoundTripAtLevelOne) {
  struct Slice {
    const char* name;
    size_t from, length;
  };
  const Slice slices[] = {{"x86-32.bin", 0, 30000}, {"elf64.bin", 190000, 70000}, {"photo1.jpg", 0, 12000}};
  TempDir dir;
  int files = 0;
  for (const Slice& s : slices) {
    std::string path = test::corpus_file(s.name);
    if (path.empty()) continue;
    dir.write(std::string("in/") + s.name, read_file(path).substr(s.from, s.length));
    ++files;
  }
  if (files == 0) GTEST_SKIP() << "no sample corpus";

  // The slices hold the segments meant (level 0 frames them the same way).
  RunResult framed = run_kavrel_in_process({"-0", dir / "framed", dir / "in"});
  ASSERT_EQ(framed.status, kExitOk) << framed.out << framed.err;
  int64_t longest_code = 0, jpeg = 0;
  for (const Frame& f : frames_of_archive(read_file(dir / "framed.kavrel"))) {
    if (f.type == kSegmentExe && f.length > longest_code) longest_code = f.length;
    jpeg += f.type == kSegmentJpeg ? f.length : 0;
  }
  if (files == 3) {
    EXPECT_GT(longest_code, 65536);
    EXPECT_GT(jpeg, 0);
  }

  RunResult c = run_kavrel_in_process({"-1", dir / "in"});
  ASSERT_EQ(c.status, kExitOk) << c.out << c.err;
  EXPECT_EQ(strip_progress(c.out).find("Transform fails"), std::string::npos) << c.out;
  RunResult x = run_kavrel_in_process({"-d", dir / "in.kavrel", dir / "out"});
  ASSERT_EQ(x.status, kExitOk) << x.out << x.err;
  for (const Slice& s : slices) {
    if (test::corpus_file(s.name).empty()) continue;
    EXPECT_TRUE(read_file(dir / (std::string("out/in/") + s.name)) == read_file(dir / (std::string("in/") + s.name)))
        << s.name;
  }
}

// Code-like bytes: short instructions of random bytes (never E8/E9) and
// every few bytes a CALL to one of a few hundred functions, some far away.
std::string synthetic_code(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<int64_t> functions(300);
  for (int64_t& f : functions) f = int64_t(rng() % (size + 2000000)) - 1000000;
  std::string out;
  out.reserve(size + 16);
  while (out.size() < size) {
    if (rng() % 6 == 0) {
      int64_t target = functions[rng() % functions.size()];
      uint32_t operand = uint32_t(target - int64_t(out.size()) - 5);
      out.push_back(char(0xE8));
      for (int k = 0; k < 4; ++k) out.push_back(char(operand >> (8 * k)));
    } else {
      for (int n = 1 + int(rng() % 5); n > 0; --n) {
        uint8_t b = uint8_t(rng());
        out.push_back(char(b == 0xE8 || b == 0xE9 ? 0x90 : b));
      }
    }
  }
  out.resize(size);
  return out;
}

// A code body position whose neighbourhood holds no opcode or near operand
// byte, so that changing it alters exactly that decoded byte.
int64_t quiet_position(const std::string& stream, const Frame& f) {
  for (int64_t k = f.length / 2; k + 8 < f.length; ++k) {
    bool quiet = true;
    for (int64_t d = -8; d <= 8 && quiet; ++d) {
      uint8_t b = uint8_t(stream[size_t(f.body + kExeBodyHeaderBytes + k + d)]);
      quiet = b != 0xE8 && b != 0xE9 && b != 0x00 && b != 0xFF;
    }
    if (quiet) return k;
  }
  return -1;
}

// A block whose temporary file was damaged is stored plain, with a message
// naming the first wrong byte; the other blocks are still transformed, and
// the archive extracts to the input.
TEST(TransformRunTest, DamagedCodeBlockFallsBackToAPlainFrame) {
  const int64_t block = 0x400000;  // at level 0
  const std::string data = synthetic_code(size_t(2 * block + 300000), 99);

  // Where to damage block 0: inside its first code body.
  std::string clean_stream;
  std::vector<Frame> clean = level_zero_frames(data, &clean_stream);
  const Frame* target = nullptr;
  for (const Frame& f : clean)
    if (f.type == kSegmentExe && f.length > 1000 && target == nullptr) target = &f;
  ASSERT_NE(target, nullptr);
  ASSERT_LT(target->input_start, block);
  const int64_t k = quiet_position(clean_stream, *target);
  ASSERT_GE(k, 0);
  const int64_t stream_offset = target->body + kExeBodyHeaderBytes + k;  // same in block 0's temporary file
  const int64_t damaged_at = target->input_start + k;
  const uint8_t damaged_value = uint8_t(data[size_t(damaged_at)]) == 0x21 ? 0x22 : 0x21;

  TempDir dir;
  dir.write("f", data);
  RunOptions options;
  options.after_framing = [&](FILE* temporary, int block_index) {
    if (block_index != 0) return;
    std::fseek(temporary, long(stream_offset), SEEK_SET);
    std::fputc(damaged_value, temporary);
  };
  RunResult r = run_kavrel_in_process({"-0", dir / "f"}, options);
  ASSERT_EQ(r.status, kExitOk) << r.out << r.err;
  const std::string out = strip_progress(r.out);
  const std::string message = "Transform fails at " + std::to_string(damaged_at) +
                              ", input=" + std::to_string(int(uint8_t(data[size_t(damaged_at)]))) +
                              " decoded=" + std::to_string(int(damaged_value)) + ", skipping...\n";
  size_t fails = out.find(message);
  EXPECT_NE(fails, std::string::npos) << out;
  EXPECT_EQ(out.find("Transform fails", fails + 1), std::string::npos) << out;

  std::vector<Frame> frames = frames_of_archive(read_file(dir / "f.kavrel"));
  ASSERT_GE(frames.size(), 2u);
  EXPECT_EQ(frames[0].type, kSegmentPlain);
  EXPECT_EQ(frames[0].length, block);
  int64_t code_after = 0;
  for (const Frame& f : frames) code_after += f.type == kSegmentExe ? f.length : 0;
  EXPECT_GT(code_after, block) << "the later blocks are still transformed";

  RunResult x = run_kavrel_in_process({"-d", dir / "f.kavrel", dir / "out"});
  ASSERT_EQ(x.status, kExitOk) << x.out << x.err;
  EXPECT_TRUE(read_file(dir / "out/f") == data);
}

// The message a block's verification gives for a temporary file holding
// framed (the decoder reading it byte by byte from a frame boundary, each
// decoded byte compared with the next input byte), or "" when it verifies.
std::string expected_verification(const std::string& framed, const std::string& input) {
  struct Source {
    const std::string& bytes;
    size_t at = 0;
    int get_byte() { return at < bytes.size() ? uint8_t(bytes[at++]) : -1; }
  } source{framed};
  FrameDecoder frames;
  for (size_t i = 0; i < input.size(); ++i) {
    int decoded = frames.decode_segment_byte(source);
    int original = uint8_t(input[i]);
    if (decoded != original) {
      return "Transform fails at " + std::to_string(i) + ", input=" + std::to_string(original) +
             " decoded=" + std::to_string(decoded) + ", skipping...\n";
    }
    if (i + 1 == input.size() && source.at < framed.size()) {
      return "Transform fails at " + std::to_string(input.size()) + ", input=" + std::to_string(original) +
             " decoded=" + std::to_string(decoded) + ", skipping...\n";
    }
  }
  return "";
}

// Verification decodes the framed block in stretches; whatever damage the
// temporary file has, it must find what decoding it byte by byte finds:
// the same first differing position and values, or none.
TEST(TransformRunTest, VerificationOfDamagedFramesMatchesByteByByteDecoding) {
  const std::string data = synthetic_code(300000, 5);
  std::string stream;
  std::vector<Frame> frames = level_zero_frames(data, &stream);
  const Frame* code = nullptr;
  for (const Frame& f : frames)
    if (f.type == kSegmentExe && f.length > 70000 && code == nullptr) code = &f;
  ASSERT_NE(code, nullptr);
  const Frame* plain = nullptr;
  for (const Frame& f : frames)
    if (f.type == kSegmentPlain && plain == nullptr) plain = &f;
  ASSERT_NE(plain, nullptr);
  // Positions in the temporary file, which holds the stream of this one block.
  const int64_t header = code->body - 5;
  const int64_t body = code->body + kExeBodyHeaderBytes;
  const int64_t opcode = body + int64_t(stream.find('\xE8', size_t(body + 1000)) - size_t(body));
  const int64_t chunk_end = body + 65536;

  struct Damage {
    std::string name;
    int64_t at;         // -1: truncate the file to cut_to instead
    std::string bytes;  // written at at
    int64_t cut_to = -1;
  };
  std::vector<Damage> cases = {
      {"code byte", body + 5000, "\x21"},
      {"opcode made", body + 7000, "\xE8"},
      {"opcode removed", opcode, "\x90"},
      {"operand top byte", opcode + 4, "\x01"},
      {"operand low byte", opcode + 1, "\x7F"},
      {"across a chunk boundary", chunk_end - 3, std::string("\xE8\x00\x00\x00\x00", 5)},
      {"code length smaller", body - 8, std::string("\0\0\x10\0", 4)},
      {"code length larger", body - 8, std::string("\0\x10\0\0", 4)},
      {"code length zero", body - 8, std::string(4, '\0')},
      {"code begin", body - 4, std::string("\0\0\0\x01", 4)},
      {"frame length smaller", header + 1, std::string("\0\0\x01\0", 4)},
      {"frame length larger", header + 1, std::string("\0\x04\0\0", 4)},
      {"frame type plain", header, std::string(1, '\0')},
      {"plain frame turned code", plain->body - kFrameHeaderBytes, "\x02"},
      {"plain byte", plain->body + plain->length / 2, std::string(1, '\0')},
      {"last byte", int64_t(stream.size()) - 1, "\x5A"},
      {"bytes left over", int64_t(stream.size()), "++"},
      {"cut inside the code body", -1, "", body + 30000},
      {"cut inside the code header", -1, "", body - 3},
      {"cut after the frame header", -1, "", header + kFrameHeaderBytes},
  };
  std::mt19937 rng(11);
  for (int k = 0; k < 12; ++k) {
    int64_t at = body + int64_t(rng() % uint32_t(code->length));
    cases.push_back({"random " + std::to_string(at), at, std::string(1, char(rng()))});
  }

  for (const Damage& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.write("f", data);
    std::string bytes = c.bytes;
    if (bytes.size() == 1 && c.at < int64_t(stream.size()) && stream[size_t(c.at)] == bytes[0]) bytes[0] ^= 0x55;
    std::string damaged;
    RunOptions options;
    options.after_framing = [&](FILE* temporary, int) {
      std::fflush(temporary);
      if (c.at >= 0) {
        std::fseek(temporary, long(c.at), SEEK_SET);
        std::fwrite(bytes.data(), 1, bytes.size(), temporary);
        std::fflush(temporary);
      } else {
        ASSERT_EQ(ftruncate(fileno(temporary), off_t(c.cut_to)), 0);
      }
      std::rewind(temporary);
      damaged.clear();
      for (int b; (b = std::getc(temporary)) != EOF;) damaged.push_back(char(b));
    };
    RunResult r = run_kavrel_in_process({"-0", dir / "f"}, options);
    ASSERT_EQ(r.status, kExitOk) << r.out << r.err;
    ASSERT_TRUE(damaged != stream) << "the damage changed nothing";
    const std::string expected = expected_verification(damaged, data);
    const std::string out = strip_progress(r.out);
    if (expected.empty()) {
      EXPECT_EQ(out.find("Transform fails"), std::string::npos) << out;
      const std::string archive = read_file(dir / "f.kavrel");
      EXPECT_TRUE(archive.size() > damaged.size() && archive.substr(archive.size() - damaged.size()) == damaged)
          << "the damaged frames are stored";
    } else {
      EXPECT_NE(out.find(expected), std::string::npos) << "expected " << expected << "got " << out;
    }
  }
}

}  // namespace
}  // namespace kavrel
