#ifndef KAVREL_TESTS_GOLDEN_GOLDEN_SETS_H_
#define KAVREL_TESTS_GOLDEN_GOLDEN_SETS_H_

// The two sets of golden archives and digests: one made with every model
// (tests/golden) and one made with the image and JPEG models switched off
// (tests/golden/without-image). A change to those three models regenerates
// only the first set; the second then still pins everything else.

#include <cstdint>
#include <cstdlib>
#include <ostream>
#include <string>
#include <tuple>

#include "driver/run.h"
#include "gtest/gtest.h"
#include "model/core/blender_kernels.h"
#include "model/core/model_id.h"

#ifndef KAVREL_GOLDEN_DIR
#error "KAVREL_GOLDEN_DIR must name tests/golden"
#endif

namespace kavrel::test {

struct GoldenSet {
  const char* name;  // test-name prefix; tools/regenerate_golden.sh filters on it
  const char* subdir;
  uint32_t disabled_models;
  // Whether the golden archives' input carries the small test images and
  // the JPEG; the second set keeps the input it was first made from,
  // without them.
  bool images_in_input;
};

inline constexpr GoldenSet kAllModels = {"AllModels", "", 0, true};
inline constexpr GoldenSet kWithoutImageModels = {"WithoutImageModels", "/without-image", kImageAndJpegModels, false};

// Names the set in test output instead of its bytes.
inline void PrintTo(const GoldenSet& set, std::ostream* os) { *os << set.name; }

// A file of the set's directory.
inline std::string golden_file(const GoldenSet& set, const std::string& name) {
  return std::string(KAVREL_GOLDEN_DIR) + set.subdir + "/" + name;
}

// The run options the set was made with; kernels nullptr: the CPU's best.
inline RunOptions golden_options(const GoldenSet& set, const BlenderKernels* kernels = nullptr) {
  RunOptions options;
  options.model.disabled_models = set.disabled_models;
  options.model.kernel_set = kernels;
  return options;
}

// True when the tests are to rewrite the golden files instead of checking
// them (tools/regenerate_golden.sh).
inline bool regenerating_golden() { return std::getenv("KAVREL_REGENERATE_GOLDEN") != nullptr; }

// Test names of (set, level) instances: "AllModelsLevel5".
inline std::string set_and_level_name(const testing::TestParamInfo<std::tuple<GoldenSet, int>>& info) {
  return std::string(std::get<0>(info.param).name) + "Level" + std::to_string(std::get<1>(info.param));
}

}  // namespace kavrel::test

#endif  // KAVREL_TESTS_GOLDEN_GOLDEN_SETS_H_
