// Compression and extraction at every level run the same model sequence:
// archives made by the library extract to the files they were made of.

#include <string>
#include <vector>

#include "driver/run.h"
#include "gtest/gtest.h"
#include "model/core/model_context.h"
#include "predictor/coding_fixtures.h"
#include "support/generated_data.h"
#include "support/test_support.h"

namespace kavrel {
namespace {

using namespace testing_fixtures;
using test::binary_input;
using test::text_input;
using test::x86_input;
using test::read_file;
using test::run_kavrel_in_process;
using test::RunResult;
using test::TempDir;

struct Inputs {
  std::vector<std::string> names;
  std::vector<std::string> contents;
  size_t total = 0;
};

// Text, records and x86 code in one directory "in".
Inputs write_inputs(const TempDir& dir, size_t text, size_t records, size_t code) {
  Inputs in;
  in.names = {"in/notes.txt", "in/table.dat", "in/code.bin"};
  in.contents = {text_input(text), binary_input(records), x86_input(code)};
  for (size_t i = 0; i < in.names.size(); ++i) {
    dir.write(in.names[i], in.contents[i]);
    in.total += in.contents[i].size();
  }
  return in;
}

// Compresses dir/in at the level into dir/in.kavrel and extracts it into
// dir/out; returns the archive.
std::string round_trip(const TempDir& dir, const Inputs& in, int level, RunOptions options = {}) {
  std::string option = "-";
  option += char('0' + level);
  RunResult c = run_kavrel_in_process({option, dir / "in"}, options);
  EXPECT_EQ(c.status, kExitOk) << c.out << c.err;
  RunResult x = run_kavrel_in_process({"-d", dir / "in.kavrel", dir / "out"}, options);
  EXPECT_EQ(x.status, kExitOk) << x.out << x.err;
  for (size_t i = 0; i < in.names.size(); ++i) {
    EXPECT_EQ(read_file(dir / ("out/" + in.names[i])), in.contents[i]) << in.names[i] << " level " << level;
  }
  return read_file(dir / "in.kavrel");
}

class LevelRoundTripTest : public ::testing::TestWithParam<int> {};

TEST_P(LevelRoundTripTest, ExtractsWhatItCompressed) {
  const int level = GetParam();
  TempDir dir;
  // Levels 8 and 9 reserve gigabytes of (lazily touched) tables: tiny input.
  const Inputs in = level < 8 ? write_inputs(dir, 3000, 2000, 2000) : write_inputs(dir, 1000, 400, 400);
  const std::string archive = round_trip(dir, in, level);
  EXPECT_LT(archive.size(), in.total / 2);
}

INSTANTIATE_TEST_SUITE_P(AllLevels, LevelRoundTripTest, ::testing::Range(1, 10),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return "Level" + std::to_string(info.param);
                         });

// Runs in one process share nothing: the same input gives the same archive
// before and after other runs.
TEST(PredictorRoundTripTest, RepeatedRunsGiveIdenticalArchives) {
  TempDir dir;
  const Inputs in = write_inputs(dir, 2000, 1000, 1000);
  const std::string first = round_trip(dir, in, 2);
  TempDir other;
  round_trip(other, write_inputs(other, 1500, 700, 900), 2);
  EXPECT_EQ(round_trip(dir, in, 2), first);
  EXPECT_EQ(round_trip(dir, in, 2), first);
}

TEST(PredictorRoundTripTest, WithoutTheLongMatchModel) {
  TempDir dir;
  const Inputs in = write_inputs(dir, 2000, 1000, 1000);
  const std::string with_match = round_trip(dir, in, 2);
  RunOptions options;
  options.model.disabled_models = 1u << uint32_t(ModelId::kLongMatch);
  EXPECT_NE(round_trip(dir, in, 2, options), with_match);
}

// Bytes that are not frames (the tracker then reads lengths out of
// arbitrary data, some of them huge) and extreme inputs code like any other.
TEST(PredictorRoundTripTest, ArbitraryAndExtremeStreams) {
  const std::string inputs[] = {
      std::string(5000, '\xFF'),
      std::string(5000, '\0'),
      std::string("\x02\xFF\xFF\xFF\xFF") + binary_input(3000),
      std::string("\x01\x80\x00\x00\x00", 5) + text_input(2000),
  };
  for (const std::string& data : inputs) {
    const std::string archive = compress_bytes(data, 3);
    EXPECT_EQ(decompress_bytes(archive, data.size(), 3), data);
  }
}

}  // namespace
}  // namespace kavrel
