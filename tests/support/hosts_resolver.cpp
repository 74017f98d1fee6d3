// Names of the test's own, resolved without touching /etc/hosts. Loaded with LD_PRELOAD (or
// linked into a test program): TANDOR_TEST_HOSTS="name=address,name=address" answers each name
// listed with its numeric address; every other name goes to the C library's own resolver.

#include <dlfcn.h>
#include <netdb.h>
#include <stdlib.h>
#include <string.h>

namespace {

// The address `node` is listed with, in `out`; false when it is not listed.
bool listed(const char* node, char* out, size_t size) {
  const char* hosts = getenv("TANDOR_TEST_HOSTS");
  if (node == nullptr || hosts == nullptr) return false;
  const size_t length = strlen(node);
  for (const char* entry = hosts; *entry != '\0';) {
    const char* end = strchr(entry, ',');
    if (end == nullptr) end = entry + strlen(entry);
    const char* equals = static_cast<const char*>(memchr(entry, '=', static_cast<size_t>(end - entry)));
    if (equals != nullptr && static_cast<size_t>(equals - entry) == length && strncasecmp(entry, node, length) == 0) {
      const size_t address = static_cast<size_t>(end - equals - 1);
      if (address >= size) return false;
      memcpy(out, equals + 1, address);
      out[address] = '\0';
      return true;
    }
    entry = *end == ',' ? end + 1 : end;
  }
  return false;
}

using Resolver = int (*)(const char*, const char*, const struct addrinfo*, struct addrinfo**);

}  // namespace

extern "C" int getaddrinfo(const char* node, const char* service, const struct addrinfo* hints, struct addrinfo** result) {
  static Resolver real = reinterpret_cast<Resolver>(dlsym(RTLD_NEXT, "getaddrinfo"));
  if (real == nullptr) return EAI_SYSTEM;
  char address[64];
  if (listed(node, address, sizeof address)) {
    struct addrinfo numeric = hints != nullptr ? *hints : addrinfo{};
    numeric.ai_flags |= AI_NUMERICHOST;
    return real(address, service, &numeric, result);
  }
  return real(node, service, hints, result);
}
