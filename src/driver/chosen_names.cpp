/*
 * Matches stored paths against the requested names by whole path components and remembers which
 * requests were met. The constructor strips trailing slashes once, so choose() can compare plain
 * prefixes.
 */
#include "driver/chosen_names.h"

#include <cstring>

namespace kavrel {

ChosenNames::ChosenNames(const std::vector<std::string>& chosen) {
  for (const std::string& given : chosen) {
    Name name;
    name.given = given;
    name.match = given;
    while (!name.match.empty() && name.match.back() == '/') name.match.pop_back();
    names_.push_back(std::move(name));
  }
}

bool ChosenNames::choose(const char* stored, bool mark) {
  if (all()) return true;
  const size_t length = std::strlen(stored);
  bool chosen = false;
  for (Name& name : names_) {
    const std::string& m = name.match;
    if (m.empty() || length < m.size() || std::memcmp(stored, m.data(), m.size()) != 0) continue;
    // A prefix must end at a component boundary: "docs" takes "docs/a" but not "docs2".
    if (length != m.size() && stored[m.size()] != '/') continue;
    chosen = true;
    // A marking call goes on, since overlapping requests such as "docs" and "docs/a" must both
    // count as found.
    if (!mark) return true;
    name.found = true;
  }
  return chosen;
}

std::vector<std::string> ChosenNames::not_found() const {
  std::vector<std::string> names;
  for (const Name& name : names_) {
    if (!name.found) names.push_back(name.given);
  }
  return names;
}

}  // namespace kavrel
