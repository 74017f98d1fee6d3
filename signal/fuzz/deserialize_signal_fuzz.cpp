// Any text either fails to decode or decodes to a value that encodes and decodes back to itself.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "signal/src/message/signal.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using tandor::signal::deserialize_signal;
  using tandor::signal::serialize_signal;

  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto decoded = deserialize_signal(text);
  if (!decoded) return 0;
  std::string encoded = serialize_signal(*decoded);
  auto again = deserialize_signal(encoded);
  if (!again) {
    std::fprintf(stderr, "re-encoded message fails to decode: %s\n%s\n", again.error().c_str(), encoded.c_str());
    std::abort();
  }
  if (!(*again == *decoded)) {
    std::fprintf(stderr, "re-encoded message decodes to another value:\n%s\n%s\n", encoded.c_str(),
                 serialize_signal(*again).c_str());
    std::abort();
  }
  return 0;
}
