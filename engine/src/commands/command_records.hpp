/*
 * Plain structs hold the arguments of each command, and one variant carries whichever command was
 * chosen, so its reader picks the struct by the type held. Members start at zero, false, empty or
 * a named enumerator. Every struct defaults its equality, which the variant's own comparison
 * needs: two commands are equal when they hold the same struct with equal members.
 */
#pragma once
// One record per subcommand, as the command line fills it and the command reads it.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "engine/src/commands/command_enums.hpp"
#include "engine/src/media/quality_args.hpp"

namespace tandor::engine {

struct List {
  bool json = false;
  friend bool operator==(const List&, const List&) = default;
};
struct Record {
  int64_t hwnd = 0;
  std::string out{};
  QualityArgs quality{};
  uint64_t seconds = 0;
  friend bool operator==(const Record&, const Record&) = default;
};
struct Loopback {
  int64_t hwnd = 0;
  bool show = false;
  std::string out{};
  QualityArgs quality{};
  uint64_t seconds = 0;
  friend bool operator==(const Loopback&, const Loopback&) = default;
};
struct CharacterizeBitrate {
  // Absent and empty differ here, while the worker record below has a plain string and so no
  // separate state for a name not given.
  std::optional<std::string> encoder{};
  friend bool operator==(const CharacterizeBitrate&, const CharacterizeBitrate&) = default;
};
struct CharacterizeBitrateWorker {
  std::string encoder{};
  friend bool operator==(const CharacterizeBitrateWorker&, const CharacterizeBitrateWorker&) = default;
};
struct Serve {
  std::string addr{};
  friend bool operator==(const Serve&, const Serve&) = default;
};
struct Host {
  int64_t hwnd = 0;
  std::string server{};
  std::vector<std::string> visible_to{};
  QualityArgs quality{};
  friend bool operator==(const Host&, const Host&) = default;
};
struct Login {
  std::string server{};
  friend bool operator==(const Login&, const Login&) = default;
};
struct Logout {
  // With no members to compare, two of these are equal whenever they meet.
  friend bool operator==(const Logout&, const Logout&) = default;
};
struct Watch {
  std::string code{};
  std::string server{};
  std::optional<std::string> out{};
  uint32_t cascade = 0;
  ViewerProfile profile = ViewerProfile::Friend;
  friend bool operator==(const Watch&, const Watch&) = default;
};
struct Troubleshoot {
  std::string server{};
  friend bool operator==(const Troubleshoot&, const Troubleshoot&) = default;
};
struct RepairNetwork {
  bool elevated = false;
  // Absent is kept apart from zero, so a given 0 can be told from a missing value.
  std::optional<uint32_t> requester{};
  std::optional<uint64_t> requester_created{};
  friend bool operator==(const RepairNetwork&, const RepairNetwork&) = default;
};
struct Preview {
  std::string size{};
  std::string window{};
  std::string pattern{};
  std::optional<std::string> image{};
  uint32_t fps = 0;
  bool pin = false;
  Vignette vignette = Vignette::Soft;
  uint64_t viewers = 0;
  std::optional<float> overlay_scale{};
  bool connecting = false;
  float stage_seconds = 0;
  std::optional<FailAt> fail_at{};
  // The float members compare by value, so a NaN in one makes a record unequal even to itself.
  friend bool operator==(const Preview&, const Preview&) = default;
};

using EngineCommand = std::variant<List, Record, Loopback, CharacterizeBitrate, CharacterizeBitrateWorker,
                                   Serve, Host, Login, Logout, Watch, Troubleshoot, RepairNetwork, Preview>;

}  // namespace tandor::engine
