#pragma once
// The converted values of the options of one matched subcommand, by option id.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tandor::engine {

// An enumerated value as matched: the member's position in its enumeration.
struct EnumMember {
  std::size_t index = 0;
  friend bool operator==(const EnumMember&, const EnumMember&) = default;
};

using OptionValue = std::variant<bool, std::string, int64_t, uint64_t, uint32_t, float, EnumMember>;

// The converted values of one subcommand's options, defaults and environment included.
class ArgMatches {
 public:
  void add(std::string_view id, OptionValue value);
  bool contains(std::string_view id) const;
  const std::vector<OptionValue>* values(std::string_view id) const;

 private:
  struct Entry {
    std::string_view id;
    std::vector<OptionValue> values;
  };
  std::vector<Entry> entries_{};
};

}  // namespace tandor::engine
