/*
 * Applies a name to the calling thread, cutting it first because pthread_setname_np refuses names
 * over 15 bytes on Linux.
 */
#include "common/thread_name.hpp"

#include <pthread.h>

namespace tandor {

std::string short_thread_name(std::string_view name) {
  constexpr std::size_t kMaxBytes = 15;
  if (name.size() <= kMaxBytes) return std::string(name);
  // name[cut] is the first byte dropped; if it is a continuation byte, the cut would split a
  // character.
  std::size_t cut = kMaxBytes;
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
  return std::string(name.substr(0, cut));
}

void set_current_thread_name(std::string_view name) {
  pthread_setname_np(pthread_self(), short_thread_name(name).c_str());
}

}  // namespace tandor
