/*
 * Turns the enumeration arrays into lists of accepted names, in array order, because a parsed
 * value is kept as its position in such a list.
 */
#include "engine/src/main/enum_values.hpp"

#include <array>
#include <cstddef>

#include "engine/src/commands/command_enums.hpp"

namespace tandor::engine {
namespace {

template <class E, std::size_t N>
std::vector<PossibleValue> names_of(const std::array<E, N>& members) {
  std::vector<PossibleValue> values;
  values.reserve(N);
  for (E member : members) values.push_back({.name = value_name(member)});
  return values;
}

}  // namespace

std::vector<PossibleValue> viewer_profile_values() { return names_of(kViewerProfiles); }
std::vector<PossibleValue> fail_at_values() { return names_of(kFailAts); }
std::vector<PossibleValue> vignette_values() {
  // Names come first, then help is attached by position, so this list and kVignettes must line up
  // index for index.
  std::vector<PossibleValue> values = names_of(kVignettes);
  for (std::size_t i = 0; i < values.size(); ++i) values[i].help = help_text(kVignettes[i]);
  return values;
}

}  // namespace tandor::engine
