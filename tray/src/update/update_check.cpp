/*
 * Fetches the release manifest from the store, validates it and decides whether it offers
 * something newer than the running client. check_for_update checks the origin, collects the body
 * in memory and passes it to read_update_manifest, which parses the JSON, checks the members one
 * after another and compares versions last. An error at any step comes back as a failed result
 * carrying the whole error chain, while a valid manifest that is not newer means up to date.
 */
#include "tray/src/update/update_check.hpp"

#include <array>
#include <fmt/format.h>

#include "common/json/reader.hpp"
#include "common/json/typed.hpp"
#include "common/unicode.hpp"
#include "tray/src/supervisor/engine_command.hpp"
#include "tray/src/http/blocking_http.hpp"
#include "tray/src/http/url_parts.hpp"
#include "tray/src/update/update_transfer.hpp"

namespace tandor::tray {
namespace {

// A name's position here is its index in `seen` and in the `fields` table of
// read_manifest_members, and index 0 is the one numeric member. Adding or reordering names means
// changing those places too.
constexpr std::array<std::string_view, 7> kMembers{"schema", "channel", "version", "build",
                                                   "installer_url", "sha256", "notes"};
constexpr std::size_t kNotesLimit = 500;

struct Manifest {
  std::uint32_t schema = 0;
  std::string channel, version, build, installer_url, sha256, notes;
};

// Strict in both directions: an unknown or repeated member fails at its key, and a missing one
// fails after the loop, where the first absent name in kMembers order is reported. The order of
// members in the JSON itself does not matter.
json::Parsed<Manifest> read_manifest_members(const json::Value& value) {
  if (!value.is_object()) return std::unexpected(json::error_at(value, json::invalid_type(value, "struct UpdateManifest")));
  Manifest manifest;
  std::array<bool, 7> seen{};
  for (const auto& member : value.as_object()) {
    std::size_t index = 0;
    while (index < kMembers.size() && kMembers[index] != member.key) ++index;
    if (index == kMembers.size()) {
      return std::unexpected(json::ParseError::at(json::unknown_field(member.key, kMembers), member.key_position));
    }
    if (seen[index]) return std::unexpected(json::ParseError::at(json::duplicate_field(member.key), member.key_position));
    seen[index] = true;
    if (index == 0) {
      auto schema = json::to_u32(member.value);
      if (!schema) return std::unexpected(schema.error());
      manifest.schema = *schema;
      continue;
    }
    auto text = json::to_text(member.value);
    if (!text) return std::unexpected(text.error());
    // Slot 0 is null because schema was stored above and never gets this far; the other slots
    // follow kMembers.
    std::string* fields[] = {nullptr, &manifest.channel, &manifest.version, &manifest.build,
                             &manifest.installer_url, &manifest.sha256, &manifest.notes};
    *fields[index] = std::move(*text);
  }
  for (std::size_t index = 0; index < kMembers.size(); ++index) {
    if (!seen[index]) return std::unexpected(json::error_at(value, json::missing_field(kMembers[index])));
  }
  return manifest;
}

bool all_of_set(std::string_view text, std::size_t length, std::string_view allowed) {
  return text.size() == length && text.find_first_not_of(allowed) == std::string_view::npos;
}

// The limit counts bytes, not characters, so 250 two-byte letters already fill it. Control
// characters are refused, and that includes tabs and line breaks, so accepted notes are a single
// line.
bool notes_acceptable(std::string_view notes) {
  if (notes.size() > kNotesLimit) return false;
  std::size_t pos = 0;
  while (pos < notes.size()) {
    auto code_point = unicode::decode_next(notes, pos);
    if (!code_point || *code_point < 0x20 || (*code_point >= 0x7F && *code_point <= 0x9F)) return false;
  }
  return true;
}

// The path must match the manifest's own version exactly: for 1.6.0 it is
// "/releases/tandor-setup-1.6.0", so a manifest cannot name one version and point at the installer
// of another.
bool installer_trusted(const UrlParts& installer, const UrlParts& store, const SemanticVersion& version) {
  return installer.scheme == "https" && installer.host == store.host && installer.port == store.port &&
         installer.path == fmt::format("/releases/tandor-setup-{}", version.text()) && !installer.has_query &&
         !installer.has_fragment;
}

// Only a to f need changing, since the digest has already been limited to hex digits.
std::string upper(std::string text) {
  for (auto& c : text) {
    if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

Status check_release_store_origin(std::string_view origin) {
  auto store = parse_absolute_url(origin);
  if (!store || store->scheme != "https" || store->path != "/" || origin.ends_with('/') || store->has_query ||
      store->has_fragment || store->has_credentials) {
    return fail("the release store is not an https origin (https://host[:port])");
  }
  return {};
}

}  // namespace

std::string_view release_store_origin() { return TANDOR_RELEASE_STORE; }

// An error means the manifest, the running version or the store address could not be accepted; an
// empty optional means the manifest is valid but offers nothing newer. The checks run in a fixed
// order and the first failure is the one reported.
Result<std::optional<UpdateOffer>> read_update_manifest(std::string_view body, std::string_view store_origin,
                                                        std::string_view running_version) {
  auto parsed = json::parse(body);
  if (!parsed) return fail(parsed.error().to_error().context("invalid update manifest"));
  auto manifest = read_manifest_members(*parsed);
  if (!manifest) return fail(manifest.error().to_error().context("invalid update manifest"));
  if (manifest->schema != 1 || manifest->channel != "beta") return fail("unsupported update manifest");
  if (!all_of_set(manifest->build, 40, "0123456789abcdef")) return fail("invalid update identity");
  if (!all_of_set(manifest->sha256, 64, "0123456789abcdefABCDEF")) return fail("invalid update identity");
  if (!notes_acceptable(manifest->notes)) return fail("invalid update notes");
  auto version = parse_semantic_version(manifest->version);
  if (!version) return fail(version.error().context("invalid update version"));
  auto running = parse_semantic_version(running_version);
  if (!running) return fail(running.error().context("invalid current version"));
  auto installer = parse_absolute_url(manifest->installer_url);
  if (!installer) return fail(installer.error().context("invalid installer URL"));
  auto store = parse_absolute_url(store_origin);
  if (!store || !installer_trusted(*installer, *store, *version)) return fail("untrusted installer URL");
  // Equal versions are no offer either. Build metadata counts, so 1.6.0+build.8 is offered to a
  // client running 1.6.0+build.7.
  if (compare_versions(*version, *running) != std::strong_ordering::greater) return std::optional<UpdateOffer>{};
  return UpdateOffer{std::move(*version), manifest->installer_url, upper(manifest->sha256), manifest->notes};
}

UpdateCheckResult check_for_update(const std::atomic<bool>& cancel, std::string_view store_origin) {
  auto failed = [](const Error& error) { return UpdateCheckFailed{error.full()}; };
  if (cancel.load()) return failed(Error("update cancelled"));
  // What the store answers decides what runs on this computer: never over a plain connection.
  if (auto store = check_release_store_origin(store_origin); !store) return failed(store.error());
  std::string body;
  UpdateTransfer transfer{.cancel = cancel, .limit = kManifestLimit, .announced_too_large = "update manifest is too large"};
  HttpRequest request{.url = std::string(store_origin) + std::string(kManifestPath)};
  request.headers.emplace_back("cache-control", "no-cache");
  auto fetched = fetch_update_body(request, transfer, "could not check for updates", "update service rejected the check",
                                   [&](std::string_view chunk) {
                                     body.append(chunk);
                                     return Status{};
                                   });
  if (!fetched) return failed(fetched.error());
  // A flag set while the last bytes came in still ends the check as cancelled, before the body is
  // looked at.
  if (cancel.load()) return failed(Error("update cancelled"));
  // Checked on the whole body, because one character may be split between two chunks.
  if (!unicode::is_valid_utf8(body)) return failed(Error("invalid UTF-8").context("update manifest is not UTF-8"));
  auto offer = read_update_manifest(body, store_origin, kClientVersion);
  if (!offer) return failed(offer.error());
  // The outer layer is success or error, already handled; the inner one says whether there is an
  // offer.
  if (!*offer) return UpdateUpToDate{};
  return UpdateAvailable{std::move(**offer)};
}

}  // namespace tandor::tray
