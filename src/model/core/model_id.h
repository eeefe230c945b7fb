#ifndef KAVREL_MODEL_CORE_MODEL_ID_H_
#define KAVREL_MODEL_CORE_MODEL_ID_H_

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string_view>

namespace kavrel {

// The one list of switchable models: id and ablation name side by side, in
// the order of the model combination. A new model joins with one line here;
// the enum, the name table and the ablation tool all follow from it.
#define KAVREL_SWITCHABLE_MODELS(X)         \
  X(kJpegScan, "jpeg")                      \
  X(kLongMatch, "long-match")               \
  X(kImage24, "image24")                    \
  X(kGrayImage, "gray-image")               \
  X(kSkipContext, "skip-context")           \
  X(kMarkerDistance, "marker-distance")     \
  X(kBilevelRow, "bilevel-row")             \
  X(kRecordLength, "record-length")         \
  X(kWordContext, "word-context")           \
  X(kSuccessorHistory, "successor-history") \
  X(kMarkovGraph, "markov-graph")           \
  X(kX86Opcode, "x86-opcode")

enum class ModelId : uint32_t {
#define KAVREL_MODEL_ENUM(id, name) id,
  KAVREL_SWITCHABLE_MODELS(KAVREL_MODEL_ENUM)
#undef KAVREL_MODEL_ENUM
};

struct SwitchableModel {
  ModelId id;
  std::string_view name;  // the ablation tool's name for the model
};

inline constexpr SwitchableModel kSwitchableModels[] = {
#define KAVREL_MODEL_ENTRY(id, name) {ModelId::id, name},
    KAVREL_SWITCHABLE_MODELS(KAVREL_MODEL_ENTRY)
#undef KAVREL_MODEL_ENTRY
};

constexpr uint32_t model_bit(ModelId id) { return uint32_t(1) << uint32_t(id); }

// Every model has a bit of its own in ModelOptions::disabled_models and a
// name of its own for the ablation tool.
constexpr bool switchable_model_names_differ() {
  for (size_t i = 0; i < std::size(kSwitchableModels); ++i) {
    for (size_t j = i + 1; j < std::size(kSwitchableModels); ++j) {
      if (kSwitchableModels[i].name == kSwitchableModels[j].name) return false;
    }
  }
  return true;
}
static_assert(std::size(kSwitchableModels) <= 32, "one bit of a uint32_t per switchable model");
static_assert(switchable_model_names_differ(), "two switchable models share a name");

// The image and JPEG models, which recognise their data anywhere in the
// stream; switching all three off is the second golden set's setting.
inline constexpr uint32_t kImageAndJpegModels = model_bit(ModelId::kJpegScan) | model_bit(ModelId::kImage24) |
                                                model_bit(ModelId::kGrayImage);

}  // namespace kavrel

#endif  // KAVREL_MODEL_CORE_MODEL_ID_H_
