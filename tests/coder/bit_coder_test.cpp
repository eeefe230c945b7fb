#include "coder/bit_coder.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "common/fatal_error.h"
#include "support/byte_files.h"

namespace kavrel {
namespace {

using Bytes = std::vector<uint8_t>;

// Gives the probabilities of a script, one per coded bit (the last one
// repeats), and records the bits it is told and how often it was asked.
class ScriptedPredictor {
 public:
  struct Log {
    std::vector<int> bits;
    mutable int64_t probability_calls = 0;
  };

  ScriptedPredictor(std::vector<int> script, Log* log) : script_(std::move(script)), log_(log) {}

  int probability() const {
    ++log_->probability_calls;
    return script_[next_ < script_.size() ? next_ : script_.size() - 1];
  }
  void update(int bit) {
    log_->bits.push_back(bit);
    ++next_;
  }

 private:
  std::vector<int> script_;
  Log* log_;
  size_t next_ = 0;
};

using Coder = BasicBitCoder<ScriptedPredictor>;

using File = test::ScratchFile;

// The interval after one bit coded from the start state.
TEST(BitCoder, FirstBitSplitsTheFullInterval) {
  struct Case {
    int probability;
    int bit;
    uint32_t low, high;
  };
  const std::vector<Case> cases = {
      {2048, 1, 0x00000000, 0x7FFFFFFF}, {2048, 0, 0x80000000, 0xFFFFFFFF},
      {2047, 1, 0x00000000, 0x7FFFFFFF},  // rounded up like every p below 2048
      {0, 0, 0x00100000, 0xFFFFFFFF},     // coded as 1: mid = 0xFFFFF
      {1, 0, 0x00200000, 0xFFFFFFFF},     // coded as 2: mid = 0x1FFFFE + 1
      {4095, 1, 0x00000000, 0xFFEFFFFF}, {2049, 1, 0x00000000, 0x800FFFFF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("p " + std::to_string(c.probability) + ", bit " + std::to_string(c.bit));
    File archive;
    ScriptedPredictor::Log log;
    Coder coder(CoderMode::kCompress, archive, "a", 1, ScriptedPredictor({c.probability}, &log));
    EXPECT_EQ(coder.code(c.bit), c.bit);
    EXPECT_EQ(coder.low(), c.low);
    EXPECT_EQ(coder.high(), c.high);
    EXPECT_EQ(archive.position(), 0) << "no byte is settled yet";
    EXPECT_EQ(log.bits, std::vector<int>{c.bit});
  }
}

// A 1 at p = 0 is still codable: it leaves [0, 0xFFFFF], whose top byte is
// settled and written at once.
TEST(BitCoder, UnlikelyBitSettlesItsTopByte) {
  File archive;
  ScriptedPredictor::Log log;
  Coder coder(CoderMode::kCompress, archive, "a", 1, ScriptedPredictor({0}, &log));
  coder.code(1);
  EXPECT_EQ(coder.low(), 0u);
  EXPECT_EQ(coder.high(), 0x0FFFFFFFu);
  EXPECT_EQ(archive.contents(), Bytes{0x00});
}

// Five bits worked out by hand from the coder's rules (p below 2048 is
// raised by one; mid = low + (r >> 12) * p + (((r & 0xFFF) * p) >> 12) with
// r = high - low; a 1 keeps [low, mid], a 0 [mid + 1, high]; each settled top
// byte is written from high and shifted out):
//  1. p 0 -> 1, bit 1: r 0xFFFFFFFF, mid 0x000FFFFF -> [0, 0x000FFFFF];
//     byte 00 settles -> [0, 0x0FFFFFFF].
//  2. p 2048, bit 0: r 0x0FFFFFFF, mid 0x07FFF800 + 0x7FF = 0x07FFFFFF
//     -> [0x08000000, 0x0FFFFFFF].
//  3. p 4095, bit 0: r 0x07FFFFFF, mid 0x08000000 + 0x7FFF * 4095 + 0xFFE
//     = 0x0FFF7FFF -> [0x0FFF8000, 0x0FFFFFFF]; bytes 0F then FF settle
//     -> [0x80000000, 0xFFFFFFFF].
//  4. p 3000, bit 1: r 0x7FFFFFFF, mid 0x80000000 + 0x7FFFF * 3000 + 0xBB7
//     = 0xDDBFFFFF -> [0x80000000, 0xDDBFFFFF].
//  5. p 100 -> 101, bit 1: r 0x5DBFFFFF, mid 0x80000000 + 0x5DBFF * 101
//     + 0x64 = 0x824FCBFF -> [0x80000000, 0x824FCBFF].
// The flush writes low >> 24 = 0x80.
TEST(BitCoder, HandWorkedFixtureGivesItsBytesAndFlush) {
  const std::vector<int> probabilities = {0, 2048, 4095, 3000, 100};
  const std::vector<int> bits = {1, 0, 0, 1, 1};
  const std::vector<size_t> written_after = {1, 1, 3, 3, 3};
  const uint32_t lows[] = {0, 0x08000000, 0x80000000, 0x80000000, 0x80000000};
  const uint32_t highs[] = {0x0FFFFFFF, 0x0FFFFFFF, 0xFFFFFFFF, 0xDDBFFFFF, 0x824FCBFF};
  const Bytes expected = {0x00, 0x0F, 0xFF, 0x80};

  File archive;
  ScriptedPredictor::Log log;
  Coder encoder(CoderMode::kCompress, archive, "a", 1, ScriptedPredictor(probabilities, &log));
  for (size_t i = 0; i < bits.size(); ++i) {
    SCOPED_TRACE("bit " + std::to_string(i + 1));
    encoder.code(bits[i]);
    EXPECT_EQ(encoder.low(), lows[i]);
    EXPECT_EQ(encoder.high(), highs[i]);
    std::fflush(archive);
    EXPECT_EQ(archive.position(), int64_t(written_after[i]));
  }
  encoder.flush();
  EXPECT_EQ(archive.contents(), expected);

  File coded(expected);
  ScriptedPredictor::Log decoder_log;
  Coder decoder(CoderMode::kDecompress, coded, "a", 1, ScriptedPredictor(probabilities, &decoder_log));
  EXPECT_EQ(decoder.code_word(), 0x000FFF80u);
  for (int bit : bits) EXPECT_EQ(decoder.code(0), bit);
}

struct RoundTrip {
  Bytes coded;
  std::vector<int> decoded;
  std::vector<int> decoder_saw;  // bits the decoder's predictor was told
};

RoundTrip round_trip(const std::vector<int>& bits, const std::vector<int>& probabilities) {
  RoundTrip result;
  {
    File archive;
    ScriptedPredictor::Log log;
    Coder encoder(CoderMode::kCompress, archive, "a", 3, ScriptedPredictor(probabilities, &log));
    for (int bit : bits) encoder.code(bit);
    encoder.flush();
    result.coded = archive.contents();
  }
  File archive(result.coded);
  ScriptedPredictor::Log log;
  Coder decoder(CoderMode::kDecompress, archive, "a", 3, ScriptedPredictor(probabilities, &log));
  for (size_t i = 0; i < bits.size(); ++i) result.decoded.push_back(decoder.code(0));
  result.decoder_saw = log.bits;
  return result;
}

// Encoding, flushing and decoding the written bytes (followed by end of
// file) gives the same bits, whatever the probabilities, including bits the
// predictor thought nearly impossible.
TEST(BitCoder, BitsRoundTripUnderAnyProbabilities) {
  std::mt19937 rng(7);
  struct Case {
    const char* name;
    std::vector<int> probabilities;
    std::vector<int> bits;
  };
  std::vector<Case> cases;
  const int n = 20000;
  auto random_bits = [&](int ones_in_16) {
    std::vector<int> b(n);
    for (int& x : b) x = int(rng() % 16) < ones_in_16 ? 1 : 0;
    return b;
  };
  std::vector<int> random_p(n), edge_p(n);
  for (int& p : random_p) p = int(rng() % 4096);
  const int edges[] = {0, 1, 2047, 2048, 4095};
  for (int& p : edge_p) p = edges[rng() % 5];
  cases.push_back({"random probabilities, random bits", random_p, random_bits(8)});
  cases.push_back({"extreme probabilities, random bits", edge_p, random_bits(8)});
  cases.push_back({"p 0, all ones", {0}, std::vector<int>(n, 1)});
  cases.push_back({"p 4095, all zeros", {4095}, std::vector<int>(n, 0)});
  cases.push_back({"p 4095, all ones", {4095}, std::vector<int>(n, 1)});
  cases.push_back({"p 0, all zeros", {0}, std::vector<int>(n, 0)});
  cases.push_back({"p 2048, mostly ones", {2048}, random_bits(15)});
  cases.push_back({"a single bit", {2048}, {1}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RoundTrip r = round_trip(c.bits, c.probabilities);
    EXPECT_EQ(r.decoded, c.bits);
    EXPECT_EQ(r.decoder_saw, c.bits);
  }
}

TEST(BitCoder, BytesRoundTripMostSignificantBitFirst) {
  const Bytes data = {0x00, 0xFF, 0x80, 0x01, 0x5A, 0xC3};
  Bytes coded;
  std::vector<int> seen;
  {
    File archive;
    ScriptedPredictor::Log log;
    Coder encoder(CoderMode::kCompress, archive, "a", 1, ScriptedPredictor({2048}, &log));
    for (uint8_t b : data) encoder.put_byte(b);
    encoder.flush();
    coded = archive.contents();
    seen = log.bits;
  }
  ASSERT_EQ(seen.size(), data.size() * 8);
  EXPECT_EQ((std::vector<int>(seen.begin(), seen.begin() + 24)),
            (std::vector<int>{0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0}));
  File archive(coded);
  ScriptedPredictor::Log log;
  Coder decoder(CoderMode::kDecompress, archive, "a", 1, ScriptedPredictor({2048}, &log));
  Bytes decoded;
  for (size_t i = 0; i < data.size(); ++i) decoded.push_back(uint8_t(decoder.get_byte()));
  EXPECT_EQ(decoded, data);
}

TEST(BitCoder, LevelZeroPassesBytesThrough) {
  const Bytes data = {0x00, 0x41, 0xFF, 0x1A};
  File archive;
  ScriptedPredictor::Log log;
  {
    Coder encoder(CoderMode::kCompress, archive, "a", 0, ScriptedPredictor({2048}, &log));
    for (uint8_t b : data) encoder.put_byte(b);
    encoder.put_byte(0x1FF);  // only the low 8 bits
    encoder.flush();
  }
  Bytes expected = data;
  expected.push_back(0xFF);
  EXPECT_EQ(archive.contents(), expected);

  std::rewind(archive);
  Coder decoder(CoderMode::kDecompress, archive, "a", 0, ScriptedPredictor({2048}, &log));
  EXPECT_EQ(archive.position(), 0) << "the constructor reads nothing at level 0";
  for (uint8_t b : expected) EXPECT_EQ(decoder.get_byte(), b);
  EXPECT_EQ(log.probability_calls, 0);
  EXPECT_TRUE(log.bits.empty());
}

// A compressing coder has nothing to read: get_byte gives -1 and leaves the
// interval, the predictor and the archive alone.
TEST(BitCoder, CompressModeGetByteReadsNothing) {
  for (int level : {0, 1}) {
    SCOPED_TRACE(level);
    File archive;
    ScriptedPredictor::Log log;
    Coder coder(CoderMode::kCompress, archive, "a", level, ScriptedPredictor({2048}, &log));
    EXPECT_EQ(coder.get_byte(), -1);
    EXPECT_EQ(coder.get_byte(), -1);
    EXPECT_EQ(coder.low(), 0u);
    EXPECT_EQ(coder.high(), 0xFFFFFFFFu);
    EXPECT_EQ(log.probability_calls, 0);
    EXPECT_TRUE(log.bits.empty());
    EXPECT_EQ(archive.position(), 0);
  }
}

std::string fatal_text(const std::function<void()>& f) {
  try {
    f();
  } catch (const FatalError& e) {
    return e.text();
  }
  return "(no error)";
}

// A normal end of stream reads 3 bytes past the archive's end; one more read
// means the archive was cut short.
TEST(BitCoder, ReadingPastTheNormalEndOfStreamEndsTheRun) {
  const std::string expected = "backup.kavrel: unexpected end of archive";
  ScriptedPredictor::Log log;

  File empty;
  EXPECT_EQ(fatal_text(
                [&] { Coder(CoderMode::kDecompress, empty, "backup.kavrel", 1, ScriptedPredictor({2048}, &log)); }),
            expected);

  // One byte (a flush byte alone) is a valid stream; its decoder may run
  // until it needs the 4th byte past the end, which p 2048 asks for after 8
  // bits.
  File one(Bytes{0x5A});
  Coder decoder(CoderMode::kDecompress, one, "backup.kavrel", 1, ScriptedPredictor({2048}, &log));
  EXPECT_EQ(fatal_text([&] {
              for (int i = 0; i < 7; ++i) decoder.code(0);
            }),
            "(no error)");
  EXPECT_EQ(decoder.code_word(), 0x5AFFFFFFu);
  EXPECT_EQ(fatal_text([&] { decoder.code(0); }), expected);

  File short_archive(Bytes{0x41});
  Coder level0(CoderMode::kDecompress, short_archive, "backup.kavrel", 0, ScriptedPredictor({2048}, &log));
  EXPECT_EQ(level0.get_byte(), 0x41);
  EXPECT_EQ(fatal_text([&] { level0.get_byte(); }), expected);
}

// The bytes the encoder writes for the bits, flush included.
Bytes encoded(const std::vector<int>& bits, const std::vector<int>& probabilities, int level) {
  File archive;
  ScriptedPredictor::Log log;
  Coder encoder(CoderMode::kCompress, archive, "a", level, ScriptedPredictor(probabilities, &log));
  for (int bit : bits) encoder.code(bit);
  encoder.flush();
  return archive.contents();
}

// The end check after the last bit accepts a stream exactly when it is what
// the encoder writes for the bits decoded from it. Sound streams pass; a
// stream cut by 1 to 4 bytes, with bytes after it, or with its last byte
// changed either ends the run, fails the check, or is the encoder's stream
// of the other bits it decodes to (then no check could tell).
TEST(BitCoder, EndCheckAcceptsExactlyTheStreamsTheEncoderWrites) {
  std::mt19937 rng(12);
  struct Case {
    const char* name;
    std::vector<int> probabilities;
    int ones_in_16;
  };
  const int n = 3000;
  std::vector<int> random_p(n), sure_p(n);
  for (int& p : random_p) p = int(rng() % 4096);
  for (int& p : sure_p) p = (rng() & 1) ? 4000 : 90;
  const Case cases[] = {
      {"random probabilities", random_p, 8},
      {"confident probabilities, likely bits", sure_p, -1},
      {"p 2048", {2048}, 8},
      {"p 4095, all zeros", {4095}, 0},
      {"p 0, all ones", {0}, 16},
  };
  int accepted_damage = 0, reported_damage = 0;
  for (const Case& c : cases) {
    for (int round = 0; round < 20; ++round) {
      SCOPED_TRACE(std::string(c.name) + ", round " + std::to_string(round));
      const size_t count = 1 + rng() % n;
      std::vector<int> bits(count);
      for (size_t i = 0; i < count; ++i) {
        // -1: the bit the probability favours, mostly.
        const int p = c.probabilities[i < c.probabilities.size() ? i : c.probabilities.size() - 1];
        bits[i] = c.ones_in_16 >= 0 ? int(rng() % 16) < c.ones_in_16
                                    : int((rng() % 4096 < uint32_t(p)) != (rng() % 50 == 0));
      }
      const Bytes sound = encoded(bits, c.probabilities, 1);
      std::vector<Bytes> streams = {sound};
      for (size_t cut = 1; cut <= 4 && cut < sound.size(); ++cut)
        streams.emplace_back(sound.begin(), sound.end() - std::ptrdiff_t(cut));
      for (uint8_t extra : {0x00, 0xFF, 0x5A}) {
        streams.push_back(sound);
        streams.back().push_back(extra);
      }
      streams.push_back(sound);
      streams.back().back() ^= 0x01;
      for (size_t k = 0; k < streams.size(); ++k) {
        File archive(streams[k]);
        ScriptedPredictor::Log log;
        std::vector<int> decoded;
        bool exact = false;
        const std::string error = fatal_text([&] {
          Coder decoder(CoderMode::kDecompress, archive, "a", 1, ScriptedPredictor(c.probabilities, &log));
          for (size_t i = 0; i < count; ++i) decoded.push_back(decoder.code(0));
          exact = decoder.at_exact_end();
        });
        if (k == 0) {
          EXPECT_EQ(error, "(no error)");
          EXPECT_EQ(decoded, bits);
          EXPECT_TRUE(exact) << "a sound stream fails the end check";
          continue;
        }
        if (error != "(no error)") {
          EXPECT_EQ(error, "a: unexpected end of archive") << "stream " << k;
          ++reported_damage;
          continue;
        }
        EXPECT_EQ(exact, encoded(decoded, c.probabilities, 1) == streams[k]) << "stream " << k;
        ++(exact ? accepted_damage : reported_damage);
      }
    }
  }
  // Both sides of the rule were met. How much damage is accepted depends on
  // how predictable the last bits are, not on the check: for bits that cost
  // one bit each, every stream of the right length is some encoder's output.
  EXPECT_GT(reported_damage, 0);
  EXPECT_GT(accepted_damage, 0);
}

// At level 0 the stream ends where the archive does.
TEST(BitCoder, LevelZeroEndCheckWantsTheArchiveUsedUp) {
  for (const Bytes& rest : {Bytes{}, Bytes{0x00}, Bytes{0x1A, 0x1A}}) {
    Bytes stored = {0x41, 0x42};
    stored.insert(stored.end(), rest.begin(), rest.end());
    File archive(stored);
    ScriptedPredictor::Log log;
    Coder decoder(CoderMode::kDecompress, archive, "a", 0, ScriptedPredictor({2048}, &log));
    EXPECT_EQ(decoder.get_byte(), 0x41);
    EXPECT_EQ(decoder.get_byte(), 0x42);
    EXPECT_EQ(decoder.at_exact_end(), rest.empty()) << rest.size() << " bytes after the stream";
  }
}

}  // namespace
}  // namespace kavrel
