#pragma once
// Everything secret or unguessable (tokens, codes, ids, temporary names) comes from the
// operating system's CSPRNG.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tandor::random {

// Fills `out` with random bytes; aborts the process if the kernel cannot supply them, since
// no caller can go on safely without randomness.
void fill_bytes(void* out, std::size_t size);

// Uniform in [0, bound), without modulo bias. `bound` must be positive.
std::uint64_t uniform(std::uint64_t bound);

// `length` symbols drawn uniformly from `alphabet`.
std::string symbols(std::string_view alphabet, std::size_t length);

inline constexpr std::string_view kAlphanumeric =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

}  // namespace tandor::random
