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

}  // namespace tandor
