// A name lookup that never answers in time, for tests of what a program does while one is in
// flight. Loaded with LD_PRELOAD: a name ending in ".stall.test" is held for 60 s and then fails;
// the first such lookup creates the file named by TANDOR_TEST_STALL_MARK, so a test knows one is
// under way. Every other name goes to the C library's own resolver.

#include <dlfcn.h>
#include <fcntl.h>
#include <netdb.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace {

constexpr const char kStalledSuffix[] = ".stall.test";

bool stalls(const char* node) {
  if (node == nullptr) return false;
  const size_t length = strlen(node);
  const size_t suffix = sizeof kStalledSuffix - 1;
  return length >= suffix && strcmp(node + length - suffix, kStalledSuffix) == 0;
}

void mark_stall() {
  const char* mark = getenv("TANDOR_TEST_STALL_MARK");
  if (mark == nullptr || *mark == '\0') return;
  int fd = open(mark, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd >= 0) close(fd);
}

using Resolver = int (*)(const char*, const char*, const struct addrinfo*, struct addrinfo**);

}  // namespace

extern "C" int getaddrinfo(const char* node, const char* service, const struct addrinfo* hints, struct addrinfo** result) {
  if (stalls(node)) {
    mark_stall();
    // Slept in steps: one sleep ends early on any signal.
    for (int second = 0; second < 60; ++second) sleep(1);
    return EAI_AGAIN;
  }
  static Resolver real = reinterpret_cast<Resolver>(dlsym(RTLD_NEXT, "getaddrinfo"));
  if (real == nullptr) return EAI_SYSTEM;
  return real(node, service, hints, result);
}
