/*
 * Turns the matches of one subcommand into its typed record. read_engine_command finds the
 * subcommand in a table and passes a FieldReader to the function listed there, which fills the
 * record in a single initializer. Field reads return a value even when they fail and leave the
 * error in the shared reader, so it must be checked before the record is used. Quality options go
 * through read_quality_args, which has a reader of its own, and its error is carried back into the
 * outer one.
 */
#include "engine/src/main/record_readers.hpp"

#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace tandor::engine {

namespace {

// Reads fields in declaration order and keeps the first failure, so that a record can be
// filled with one designated initializer.
class FieldReader {
 public:
  explicit FieldReader(const ArgMatches& matches) : matches_(matches) {}

  // A value missing from the matches, or stored as another type than T, notes an error and yields
  // T{}, which keeps the initializer going. The placeholder does not get out, since both functions
  // that build a reader drop the result once error() is set.
  template <class T>
  T required(std::string_view id) {
    if (const T* value = first<T>(id)) return *value;
    note(Error(fmt::format("the following required argument was not provided: {}", id)));
    return T{};
  }

  // Absence is no error here. A value held as another type also reads as absent, so T must be the
  // exact type stored in the matches.
  template <class T>
  std::optional<T> optional(std::string_view id) {
    if (const T* value = first<T>(id)) return *value;
    return std::nullopt;
  }

  // Takes all the text values in their order, where the other reads take just the front one. An
  // option not given yields an empty list without an error.
  std::vector<std::string> texts(std::string_view id) {
    std::vector<std::string> texts;
    if (const auto* values = matches_.values(id)) {
      for (const auto& value : *values) {
        if (const auto* text = std::get_if<std::string>(&value)) texts.push_back(*text);
      }
    }
    return texts;
  }

  template <class E, std::size_t N>
  E member(std::string_view id, const std::array<E, N>& members) {
    // The index is capped at the last member, so one past the end cannot read outside the array:
    // with three members, index 5 gives members[2]. Members must stand in the order of the
    // option's possible values, whose position is the index.
    return members[std::min(required<EnumMember>(id).index, N - 1)];
  }

  template <class E, std::size_t N>
  std::optional<E> optional_member(std::string_view id, const std::array<E, N>& members) {
    auto index = optional<EnumMember>(id);
    if (!index) return std::nullopt;
    return members[std::min(index->index, N - 1)];
  }

  QualityArgs quality() {
    // The nested read works on the same matches but keeps its own first error, which counts here
    // only if no earlier field failed.
    auto quality = read_quality_args(matches_);
    if (quality) return std::move(*quality);
    note(quality.error());
    return {};
  }

  const std::optional<Error>& error() const { return error_; }

 private:
  template <class T>
  const T* first(std::string_view id) const {
    // A null and an empty list both mean no value; get_if adds a null for a value of another type.
    const auto* values = matches_.values(id);
    if (values == nullptr || values->empty()) return nullptr;
    return std::get_if<T>(&values->front());
  }

  void note(Error error) {
    // Later failures are dropped, so the error shown is that of the first failing field in
    // initializer order.
    if (!error_) error_ = std::move(error);
  }

  // Held by reference: the matches must outlive the reader.
  const ArgMatches& matches_;
  std::optional<Error> error_;
};

EngineCommand read_list(FieldReader& f) { return List{.json = f.required<bool>("json")}; }

// Braced initializers run left to right, so with both `hwnd` and `seconds` missing, the error
// names `hwnd`.
EngineCommand read_record(FieldReader& f) {
  return Record{.hwnd = f.required<int64_t>("hwnd"),
                .out = f.required<std::string>("out"),
                .quality = f.quality(),
                .seconds = f.required<uint64_t>("seconds")};
}

EngineCommand read_loopback(FieldReader& f) {
  return Loopback{.hwnd = f.required<int64_t>("hwnd"),
                  .show = f.required<bool>("show"),
                  .out = f.required<std::string>("out"),
                  .quality = f.quality(),
                  .seconds = f.required<uint64_t>("seconds")};
}

EngineCommand read_characterize_bitrate(FieldReader& f) {
  return CharacterizeBitrate{.encoder = f.optional<std::string>("encoder")};
}

EngineCommand read_characterize_bitrate_worker(FieldReader& f) {
  return CharacterizeBitrateWorker{.encoder = f.required<std::string>("encoder")};
}

EngineCommand read_serve(FieldReader& f) { return Serve{.addr = f.required<std::string>("addr")}; }

EngineCommand read_host(FieldReader& f) {
  return Host{.hwnd = f.required<int64_t>("hwnd"),
              .server = f.required<std::string>("server"),
              .visible_to = f.texts("visible_to"),
              .quality = f.quality()};
}

EngineCommand read_login(FieldReader& f) { return Login{.server = f.required<std::string>("server")}; }

EngineCommand read_logout(FieldReader&) { return Logout{}; }

EngineCommand read_watch(FieldReader& f) {
  return Watch{.code = f.required<std::string>("code"),
               .server = f.required<std::string>("server"),
               .out = f.optional<std::string>("out"),
               .cascade = f.required<uint32_t>("cascade"),
               .profile = f.member("profile", kViewerProfiles)};
}

EngineCommand read_troubleshoot(FieldReader& f) {
  return Troubleshoot{.server = f.required<std::string>("server")};
}

EngineCommand read_repair_network(FieldReader& f) {
  return RepairNetwork{.elevated = f.required<bool>("elevated"),
                       .requester = f.optional<uint32_t>("requester"),
                       .requester_created = f.optional<uint64_t>("requester_created")};
}

EngineCommand read_preview(FieldReader& f) {
  return Preview{.size = f.required<std::string>("size"),
                 .window = f.required<std::string>("window"),
                 .pattern = f.required<std::string>("pattern"),
                 .image = f.optional<std::string>("image"),
                 .fps = f.required<uint32_t>("fps"),
                 .pin = f.required<bool>("pin"),
                 .vignette = f.member("vignette", kVignettes),
                 .viewers = f.required<uint64_t>("viewers"),
                 .overlay_scale = f.optional<float>("overlay_scale"),
                 .connecting = f.required<bool>("connecting"),
                 .stage_seconds = f.required<float>("stage_seconds"),
                 .fail_at = f.optional_member("fail_at", kFailAts)};
}

struct CommandReader {
  std::string_view name;
  EngineCommand (*read)(FieldReader&);
};

// Names must match the parsed subcommand exactly. One left out of the table ends as not
// recognized, and the array size has to grow with a new row.
constexpr std::array<CommandReader, 13> kCommandReaders{{
    {"list", read_list},
    {"record", read_record},
    {"loopback", read_loopback},
    {"characterize-bitrate", read_characterize_bitrate},
    {"characterize-bitrate-worker", read_characterize_bitrate_worker},
    {"serve", read_serve},
    {"host", read_host},
    {"login", read_login},
    {"logout", read_logout},
    {"watch", read_watch},
    {"troubleshoot", read_troubleshoot},
    {"repair-network", read_repair_network},
    {"preview", read_preview},
}};

}  // namespace

Result<QualityArgs> read_quality_args(const ArgMatches& matches) {
  FieldReader f(matches);
  QualityArgs quality{.no_audio = f.required<bool>("no_audio"),
                      .codec = f.required<std::string>("codec"),
                      .bitrate = f.optional<uint32_t>("bitrate"),
                      .fps = f.optional<uint32_t>("fps"),
                      .scale = f.optional<std::string>("scale")};
  if (f.error()) return fail(*f.error());
  return quality;
}

Result<EngineCommand> read_engine_command(std::string_view subcommand, const ArgMatches& matches) {
  if (subcommand.empty()) return fail("a subcommand is required but one was not provided");
  for (const auto& reader : kCommandReaders) {
    if (reader.name != subcommand) continue;
    FieldReader f(matches);
    EngineCommand command = reader.read(f);
    if (f.error()) return fail(*f.error());
    return command;
  }
  return fail(fmt::format("the subcommand '{}' wasn't recognized", subcommand));
}

}  // namespace tandor::engine
