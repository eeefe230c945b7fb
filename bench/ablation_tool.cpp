// kavrel with some of its switchable models turned off, for ablation
// benchmarks:
//
//   kavrel_ablation_tool [--disable=<model>[,<model>...]]... <kavrel arguments>
//
// The remaining arguments form an ordinary kavrel command line. Archives made
// with models turned off differ from normal ones and can only be extracted by
// this tool with the same switches.

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "driver/run.h"
#include "model/core/model_context.h"
#include "programs/command_line_run.h"
#include "support/internal_calls.h"

namespace {

void print_usage(FILE* out) {
  std::fprintf(out,
               "usage: kavrel_ablation_tool [--disable=<model>[,<model>...]]... "
               "<kavrel arguments>\nmodels:");
  for (const kavrel::SwitchableModel& m : kavrel::kSwitchableModels)
    std::fprintf(out, " %.*s", int(m.name.size()), m.name.data());
  std::fprintf(out, "\n");
}

// Adds the bits of a comma-separated list of model names; false on an
// unknown or empty name.
bool add_disabled(const std::string& list, uint32_t& disabled) {
  size_t start = 0;
  while (true) {
    const size_t comma = list.find(',', start);
    const std::string name = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    bool found = false;
    for (const kavrel::SwitchableModel& m : kavrel::kSwitchableModels) {
      if (name == m.name) {
        disabled |= kavrel::model_bit(m.id);
        found = true;
      }
    }
    if (!found) {
      std::fprintf(stderr, "kavrel_ablation_tool: unknown model '%s'\n", name.c_str());
      return false;
    }
    if (comma == std::string::npos) return true;
    start = comma + 1;
  }
}

}  // namespace

int main(int argc, char** argv) {
  static const char kOption[] = "--disable=";
  const size_t option_length = sizeof(kOption) - 1;
  kavrel::RunOptions options;
  int first = 1;
  for (; first < argc && std::strncmp(argv[first], kOption, option_length) == 0; ++first) {
    if (!add_disabled(argv[first] + option_length, options.model.disabled_models)) {
      print_usage(stderr);
      return 2;
    }
  }
  if (first < argc && (std::strcmp(argv[first], "--help") == 0 || std::strncmp(argv[first], "--", 2) == 0)) {
    print_usage(std::strcmp(argv[first], "--help") == 0 ? stdout : stderr);
    return std::strcmp(argv[first], "--help") == 0 ? 0 : 2;
  }
  // argv[0] stays the program name; the switches are dropped.
  std::vector<char*> args;
  args.push_back(argv[0]);
  for (int i = first; i < argc; ++i) args.push_back(argv[i]);
  args.push_back(nullptr);
  const kavrel::test::InternalCalls calls(options);
  return kavrel::cli::run_command_line(int(args.size()) - 1, args.data(), kavrel::cli::Streams(), &calls);
}
