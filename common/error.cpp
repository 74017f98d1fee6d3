/*
 * Flattens error chains to text and joins failures, the joined error keeping one message rather
 * than two chains.
 */
#include "common/error.hpp"

#include <cstring>

namespace tandor {

std::string Error::full() const {
  std::string out;
  for (const auto& m : chain_) {
    if (!out.empty()) out += ": ";
    out += m;
  }
  return out;
}

Error join_errors(const Error& first, const Error& second) { return Error(first.full() + "; " + second.full()); }

Error system_error(std::string what, int errno_value) {
  return Error(std::move(what)).caused_by(Error(std::strerror(errno_value)));
}

std::optional<Error> join_errors(std::optional<Error> first, std::optional<Error> second) {
  if (!first) return second;
  if (!second) return first;
  // Dereferencing picks the overload for plain errors, so this does not call itself.
  return join_errors(*first, *second);
}

}  // namespace tandor
