/*
 * Keeps one entry per option id in order of first use, so adding an id again appends to its
 * existing values.
 */
#include "engine/src/main/arg_matches.hpp"

#include <utility>

namespace tandor::engine {

void ArgMatches::add(std::string_view id, OptionValue value) {
  for (auto& entry : entries_) {
    if (entry.id == id) {
      entry.values.push_back(std::move(value));
      return;
    }
  }
  entries_.push_back({id, {std::move(value)}});
}

bool ArgMatches::contains(std::string_view id) const { return values(id) != nullptr; }

// Null means the id was never added. The pointer is good until the next add().
const std::vector<OptionValue>* ArgMatches::values(std::string_view id) const {
  for (const auto& entry : entries_) {
    if (entry.id == id) return &entry.values;
  }
  return nullptr;
}

}  // namespace tandor::engine
