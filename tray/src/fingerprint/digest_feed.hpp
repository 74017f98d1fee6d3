#pragma once
// A 64-bit FNV-1a digest fed in a self-delimiting form, so that two different sequences of
// values never feed the same bytes: texts end with 0xFF (never a byte of UTF-8), numbers are
// eight bytes, flags one.

#include <cstdint>
#include <string_view>

namespace tandor::tray {

class DigestFeed {
 public:
  void text(std::string_view value);
  void number(std::uint64_t value);
  void flag(bool value);
  std::uint64_t value() const { return hash_; }

 private:
  void byte(std::uint8_t b);
  std::uint64_t hash_ = 0xcbf29ce484222325ULL;
};

}  // namespace tandor::tray
