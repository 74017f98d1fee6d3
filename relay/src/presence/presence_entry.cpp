/*
 * Turns presence entries into JSON and into a revision that names a list of them. The hash and the
 * array writer both go through presence_entry_json, which is what keeps the hashed bytes and the
 * sent bytes the same; serializing entries another way in either place would break that match.
 */
#include "relay/src/presence/presence_entry.hpp"

#include <openssl/evp.h>

#include <array>
#include <cstdio>
#include <cstdlib>

namespace tandor::relay::presence {

std::string_view presence_state_name(PresenceState state) {
  switch (state) {
    case PresenceState::Offline:
      return "offline";
    case PresenceState::Live:
      return "live";
    case PresenceState::Full:
      return "full";
    case PresenceState::Watching:
      return "watching";
  }
  // Reached only by a value that is no enumerator. With no default label, a compiler can warn when
  // a new state lacks its case.
  return "offline";
}

std::string presence_entry_json(const PresenceEntry& entry) {
  std::string text;
  json::Writer out(text);
  // The member order is part of the hashed bytes, so reordering these calls changes the revision
  // of presence that has not changed.
  out.begin_object().key("id").string(entry.id);
  if (entry.name) out.key("name").string(*entry.name);
  if (entry.avatar_url) out.key("avatar_url").string(*entry.avatar_url);
  out.key("state").string(presence_state_name(entry.state));
  if (entry.code) out.key("code").string(*entry.code);
  out.end_object();
  return text;
}

std::string presence_revision(const std::vector<PresenceEntry>& entries) {
  std::string framed;
  for (const PresenceEntry& entry : entries) {
    const std::string text = presence_entry_json(entry);
    std::uint64_t size = text.size();
    // Lowest byte first: a size of 300 (0x012c) gives 2c 01 and then six zero bytes.
    for (int i = 0; i < 8; ++i, size >>= 8) framed += static_cast<char>(size & 0xff);
    framed += text;
  }
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int digest_size = 0;
  if (EVP_Digest(framed.data(), framed.size(), digest.data(), &digest_size, EVP_sha256(), nullptr) != 1) {
    // Only an allocation failure inside OpenSSL gets here.
    std::fputs("fatal: SHA-256 failed\n", stderr);
    std::abort();
  }
  constexpr std::string_view kHex = "0123456789abcdef";
  std::string revision;
  revision.reserve(2 * digest_size);
  for (unsigned int i = 0; i < digest_size; ++i) {
    // High half first, so the byte 0xa7 becomes "a7".
    revision += kHex[digest[i] >> 4];
    revision += kHex[digest[i] & 0x0f];
  }
  return revision;
}

void write_presence_entries(json::Writer& out, const std::vector<PresenceEntry>& entries) {
  out.key("friends").begin_array();
  for (const PresenceEntry& entry : entries) out.raw(presence_entry_json(entry));
  out.end_array();
}

}  // namespace tandor::relay::presence
