#pragma once
// The error chain every module returns: messages outermost first, no exceptions across modules.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tandor {

class Error {
 public:
  explicit Error(std::string message) { chain_.push_back(std::move(message)); }

  // Wraps this error in an outer message; the receiver's messages become the causes.
  Error context(std::string outer) && {
    chain_.insert(chain_.begin(), std::move(outer));
    return std::move(*this);
  }
  Error context(std::string outer) const& { return Error(*this).context(std::move(outer)); }

  // Adds `cause` (with its own chain) below this error's innermost message.
  Error caused_by(const Error& cause) && {
    chain_.insert(chain_.end(), cause.chain_.begin(), cause.chain_.end());
    return std::move(*this);
  }

  const std::string& message() const { return chain_.front(); }
  const std::vector<std::string>& chain() const { return chain_; }

  // Every message of the chain, outermost first, joined by ": ".
  std::string full() const;

  friend bool operator==(const Error&, const Error&) = default;

 private:
  std::vector<std::string> chain_;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(std::string message) { return std::unexpected(Error(std::move(message))); }
inline std::unexpected<Error> fail(Error error) { return std::unexpected(std::move(error)); }

// One error reporting two failures: the first chain, "; ", then the second chain.
Error join_errors(const Error& first, const Error& second);
// The same for failures that may not have happened: whichever exists, both joined, or none.
std::optional<Error> join_errors(std::optional<Error> first, std::optional<Error> second);

// Error for a failed system call: `what` with the errno text as its cause.
Error system_error(std::string what, int errno_value);

}  // namespace tandor
