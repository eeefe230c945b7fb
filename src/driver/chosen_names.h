#ifndef KAVREL_DRIVER_CHOSEN_NAMES_H_
#define KAVREL_DRIVER_CHOSEN_NAMES_H_

#include <cstddef>
#include <string>
#include <vector>

namespace kavrel {

// The names an extract or test run was asked for. A stored name is chosen
// when it equals a chosen name or lies below it: "docs" and "docs/" both
// choose "docs" and everything under "docs/" (trailing '/' are ignored). A
// chosen name that is empty (or only '/') chooses nothing. No chosen name at
// all chooses every stored name.
class ChosenNames {
 public:
  explicit ChosenNames(const std::vector<std::string>& chosen);

  bool all() const { return names_.empty(); }
  // True when stored is chosen; marks the chosen names it matches as found
  // when mark is set.
  bool choose(const char* stored, bool mark);
  // The chosen names, as given, that no marked call matched, in their order.
  std::vector<std::string> not_found() const;

 private:
  struct Name {
    std::string given;
    std::string match;  // given without trailing '/'
    bool found = false;
  };
  std::vector<Name> names_;
};

}  // namespace kavrel

#endif  // KAVREL_DRIVER_CHOSEN_NAMES_H_
