/*
 * Turns the argument vector into a typed EngineCommand, or into help or error text. parse_cli_args
 * picks the subcommand's spec, and SubcommandMatcher walks the arguments, converts each text with
 * convert_value and collects the results by option id in ArgMatches. Once the line is read, it
 * adds environment values, defaults and false flags, and a reader from kCommandReaders then copies
 * the matches into the command's record. Specs, matches and readers are tied together by ids and
 * value types, so a change to one has to be made in the others. Only parse_cli prints or ends the
 * process; the steps below it return their outcome.
 */
#include "engine/src/main/option_values.hpp"

#include "common/output.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <system_error>
#include <utility>

#include <fmt/format.h>
#include <unistd.h>

#include "common/unicode.hpp"

namespace tandor::engine {

// ---- Enumerations -----------------------------------------------------------------------

std::string_view value_name(ViewerProfile profile) {
  // There is no default case, so a compiler that warns about unhandled members can point here when
  // one is added. The empty name after the switch is reached only by a value outside the
  // enumeration.
  switch (profile) {
    case ViewerProfile::Friend: return "friend";
    case ViewerProfile::Monitor: return "monitor";
  }
  return {};
}

std::string_view value_name(Vignette vignette) {
  switch (vignette) {
    case Vignette::Soft: return "soft";
    case Vignette::Deep: return "deep";
    case Vignette::Off: return "off";
  }
  return {};
}

std::string_view help_text(Vignette vignette) {
  switch (vignette) {
    case Vignette::Soft: return "Soft neutral shade from every edge, deepest top and bottom";
    case Vignette::Deep: return "The same shape, darker, for very bright content";
    case Vignette::Off: return "No edge shade; the controls rely on their own backdrops";
  }
  return {};
}

// These are the spellings the command line accepts. The same function feeds the lists of possible
// values, so parsing and help cannot drift apart.
std::string_view value_name(FailAt stage) {
  switch (stage) {
    case FailAt::Joining: return "joining";
    case FailAt::Exchanging: return "exchanging";
    case FailAt::Route: return "route";
    case FailAt::Securing: return "securing";
    case FailAt::Media: return "media";
  }
  return {};
}

// Capitalized wording for display. It must not be used for parsing, where case counts: "Route"
// does not match "route".
std::string_view display_name(FailAt stage) {
  switch (stage) {
    case FailAt::Joining: return "Joining";
    case FailAt::Exchanging: return "Exchanging";
    case FailAt::Route: return "Route";
    case FailAt::Securing: return "Securing";
    case FailAt::Media: return "Media";
  }
  return {};
}

namespace {

// Exact comparison: letter case counts and there are no prefixes or aliases.
template <class E, std::size_t N>
std::optional<E> member_from_name(const std::array<E, N>& members, std::string_view name) {
  // Compares against value_name directly, so there is no second table of names to keep in step.
  for (E member : members) {
    if (value_name(member) == name) return member;
  }
  return std::nullopt;
}

template <class E, std::size_t N>
std::vector<PossibleValue> names_of(const std::array<E, N>& members) {
  std::vector<PossibleValue> values;
  values.reserve(N);
  for (E member : members) values.push_back({.name = value_name(member)});
  return values;
}

}  // namespace

std::optional<ViewerProfile> viewer_profile_from_name(std::string_view name) {
  return member_from_name(kViewerProfiles, name);
}
std::optional<Vignette> vignette_from_name(std::string_view name) { return member_from_name(kVignettes, name); }
std::optional<FailAt> fail_at_from_name(std::string_view name) { return member_from_name(kFailAts, name); }

std::vector<PossibleValue> viewer_profile_values() { return names_of(kViewerProfiles); }
std::vector<PossibleValue> fail_at_values() { return names_of(kFailAts); }
std::vector<PossibleValue> vignette_values() {
  std::vector<PossibleValue> values = names_of(kVignettes);
  for (std::size_t i = 0; i < values.size(); ++i) values[i].help = help_text(kVignettes[i]);
  return values;
}

// ---- Matches ----------------------------------------------------------------------------

void ArgMatches::add(std::string_view id, OptionValue value) {
  // Values of one id gather in a single entry in the order they arrive. That order matters:
  // texts() returns them all, while single-value reads take the first.
  for (auto& entry : entries_) {
    if (entry.id == id) {
      entry.values.push_back(std::move(value));
      return;
    }
  }
  entries_.push_back({id, {std::move(value)}});
}

bool ArgMatches::contains(std::string_view id) const { return values(id) != nullptr; }

// Null means the id was never added. An entry is created with its first value, so a returned list
// is not empty. The pointer is into entries_ and must not be kept across a later add.
const std::vector<OptionValue>* ArgMatches::values(std::string_view id) const {
  for (const auto& entry : entries_) {
    if (entry.id == id) return &entry.values;
  }
  return nullptr;
}

// ---- Value syntax -----------------------------------------------------------------------

namespace {

constexpr std::string_view kEmptyInteger = "cannot parse integer from empty string";
constexpr std::string_view kInvalidDigit = "invalid digit found in string";
constexpr std::string_view kTooLarge = "number too large to fit in target type";
constexpr std::string_view kTooSmall = "number too small to fit in target type";

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Decimal digits after an optional "+"; digits are read left to right, so an overflow
// before a bad character is reported as the overflow.
template <class Unsigned>
Result<Unsigned> parse_unsigned(std::string_view text) {
  if (text.empty()) return fail(std::string(kEmptyInteger));
  // Only one "+" is dropped. A lone "+" is then empty and reported as an invalid digit, unlike a
  // text that was empty from the start. A "-" is no digit, so "-1" fails the same way.
  if (text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return fail(std::string(kInvalidDigit));
  Unsigned value = 0;
  for (char c : text) {
    if (!is_digit(c)) return fail(std::string(kInvalidDigit));
    // The builtins return true when the result does not fit. For uint32_t, "4294967296" reaches
    // 429496729, then 4294967290, and adding the 6 passes the maximum of 4294967295, so it is
    // reported as too large.
    if (__builtin_mul_overflow(value, Unsigned{10}, &value) ||
        __builtin_add_overflow(value, static_cast<Unsigned>(c - '0'), &value)) {
      return fail(std::string(kTooLarge));
    }
  }
  return value;
}

Result<int64_t> parse_signed64(std::string_view text) {
  if (text.empty()) return fail(std::string(kEmptyInteger));
  bool negative = text.front() == '-';
  // One sign is removed at most, so "--5" or "+-5" fails at the second sign as an invalid digit.
  if (negative || text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return fail(std::string(kInvalidDigit));
  int64_t value = 0;
  for (char c : text) {
    if (!is_digit(c)) return fail(std::string(kInvalidDigit));
    int64_t digit = c - '0';
    // Negative numbers are accumulated downwards so that the minimum itself fits.
    bool overflow = __builtin_mul_overflow(value, int64_t{10}, &value) ||
                    (negative ? __builtin_sub_overflow(value, digit, &value)
                              : __builtin_add_overflow(value, digit, &value));
    if (overflow) return fail(std::string(negative ? kTooSmall : kTooLarge));
  }
  return value;
}

Result<uint32_t> parse_unsigned32(std::string_view text) {
  // Parsed as signed 64-bit first, so that "-1" and "4294967296" get a message that names the
  // allowed range. Only numbers beyond 64 bits get the general too-large or too-small text.
  auto wide = parse_signed64(text);
  if (!wide) return fail(wide.error());
  if (*wide < 0 || *wide > int64_t{std::numeric_limits<uint32_t>::max()}) {
    return fail(fmt::format("{} is not in the range 0 to 4294967295", *wide));
  }
  return static_cast<uint32_t>(*wide);
}

// Folds only A to Z and only in the first text, so the second must already be lower case. The
// result does not depend on the locale.
bool equals_ignoring_case(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

// Returns pos unchanged when there is no digit there, which is how callers notice an empty digit
// run. A pos equal to the size is fine.
std::size_t skip_digits(std::string_view text, std::size_t pos) {
  while (pos < text.size() && is_digit(text[pos])) ++pos;
  return pos;
}

bool is_sign(char c) { return c == '+' || c == '-'; }

// Sign, digits with at most one point, optional exponent; or a sign and inf, infinity, nan.
bool is_float_syntax(std::string_view text) {
  std::size_t pos = !text.empty() && is_sign(text.front()) ? 1 : 0;
  std::string_view word = text.substr(pos);
  if (equals_ignoring_case(word, "inf") || equals_ignoring_case(word, "infinity") ||
      equals_ignoring_case(word, "nan")) {
    return true;
  }
  std::size_t integer_end = skip_digits(text, pos);
  // Digits are counted on both sides of the point together, so ".5" and "5." pass while "." alone
  // does not.
  std::size_t digits = integer_end - pos;
  pos = integer_end;
  if (pos < text.size() && text[pos] == '.') {
    std::size_t fraction_end = skip_digits(text, pos + 1);
    // Both the point and the start position are subtracted: in ".5" the fraction ends at 2 and pos
    // is 0, which leaves one digit.
    digits += fraction_end - pos - 1;
    pos = fraction_end;
  }
  if (digits == 0) return false;
  if (pos < text.size() && (text[pos] == 'e' || text[pos] == 'E')) {
    ++pos;
    if (pos < text.size() && is_sign(text[pos])) ++pos;
    std::size_t exponent_end = skip_digits(text, pos);
    // An exponent mark must be followed by at least one digit, so "1e" and "1e+" are refused.
    if (exponent_end == pos) return false;
    pos = exponent_end;
  }
  // Anything left over, such as a blank or a unit, makes the whole text invalid.
  return pos == text.size();
}

// For a well-formed unsigned decimal that single precision cannot hold: whether it is too
// large (becomes infinity) rather than too small (becomes zero).
bool overflows_rather_than_underflows(std::string_view text) {
  std::size_t e = text.find_first_of("eE");
  std::string_view mantissa = text.substr(0, e);
  int64_t exponent = 0;
  if (e != std::string_view::npos) {
    std::string_view digits = text.substr(e + 1);
    bool negative = !digits.empty() && digits.front() == '-';
    if (!digits.empty() && is_sign(digits.front())) digits.remove_prefix(1);
    // The cap is far beyond any float exponent and keeps the repeated multiplication from
    // overflowing, however many digits are typed.
    for (char c : digits) exponent = std::min<int64_t>(exponent * 10 + (c - '0'), 1'000'000'000);
    if (negative) exponent = -exponent;
  }
  // The decimal position of the first significant digit.
  std::size_t point = mantissa.find('.');
  std::string_view integer = mantissa.substr(0, point);
  std::size_t first = integer.find_first_not_of('0');
  // Together with the exponent this tells roughly how many digits stand before the point. "1e39"
  // gives 1 + 39 = 40, so it is too large; "0.001e-50" gives -2 - 50 = -52, so it is too small.
  // The sign is enough, because numbers outside the float range lie far from 1 on either side.
  int64_t magnitude = 0;
  if (first != std::string_view::npos) {
    magnitude = static_cast<int64_t>(integer.size() - first);
  } else if (point != std::string_view::npos) {
    std::string_view fraction = mantissa.substr(point + 1);
    magnitude = -static_cast<int64_t>(std::min(fraction.find_first_not_of('0'), fraction.size()));
  }
  return magnitude + exponent > 0;
}

Result<float> parse_float32(std::string_view text) {
  if (text.empty()) return fail("cannot parse float from empty string");
  // Checked before from_chars, which stops quietly at the first character it cannot use and has a
  // slightly different grammar of its own.
  if (!is_float_syntax(text)) return fail("invalid float literal");
  bool negative = text.front() == '-';
  // from_chars does not accept a leading "+", so the sign is taken off here and put back at the
  // end. The syntax check has already ruled out a second sign.
  if (is_sign(text.front())) text.remove_prefix(1);
  float value = 0;
  auto [end, status] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars leaves the value untouched when it is out of range, so the result is chosen here.
  // Unlike the integers this is no error: "1e39" becomes infinity and "-1e-50" becomes negative
  // zero.
  if (status == std::errc::result_out_of_range) {
    value = overflows_rather_than_underflows(text) ? std::numeric_limits<float>::infinity() : 0.0F;
  } else if (status != std::errc{} || end != text.data() + text.size()) {
    return fail("invalid float literal");
  }
  return negative ? -value : value;
}

// The result is a position in values, not a member. FieldReader later uses it to index the
// enumeration's array, so that list must have been built from the same array in the same order. On
// failure the names collected on the way become the message, for example "possible values: friend,
// monitor".
Result<EnumMember> parse_member(std::string_view text, const std::vector<PossibleValue>& values) {
  std::string names;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (values[i].name == text) return EnumMember{i};
    if (i > 0) names += ", ";
    names += values[i].name;
  }
  return fail(fmt::format("possible values: {}", names));
}

template <class T>
Result<OptionValue> widen(Result<T> value) {
  // The variant keeps the exact type of the parsed value, so a uint32_t stays distinct from a
  // uint64_t. The readers must ask for that very type.
  if (!value) return fail(value.error());
  return OptionValue{std::move(*value)};
}

}  // namespace

// The one place where an option's kind decides the stored type; defaults and environment values
// pass through here too. Flags do not come this way, since the matcher stores their bool itself.
Result<OptionValue> convert_value(const OptionSpec& option, std::string_view text) {
  switch (option.kind) {
    case ValueKind::Flag: return fail("a flag takes no value");
    case ValueKind::Text: return OptionValue{std::string(text)};
    case ValueKind::Signed64: return widen(parse_signed64(text));
    case ValueKind::Unsigned64: return widen(parse_unsigned<uint64_t>(text));
    case ValueKind::Unsigned32: return widen(parse_unsigned32(text));
    case ValueKind::Float32: return widen(parse_float32(text));
    case ValueKind::Enum: return widen(parse_member(text, option.possible_values));
  }
  return fail("unknown value kind");
}

// ---- Quality options and typed records --------------------------------------------------

SubcommandSpec add_quality_args(SubcommandSpec subcommand) {
  constexpr std::string_view kGroup = "QualityArgs";
  auto& options = subcommand.options;
  options.push_back({.id = "no_audio", .long_name = "no-audio", .help = "Disable audio capture", .group = kGroup});
  options.push_back({.id = "codec",
                     .long_name = "codec",
                     .kind = ValueKind::Text,
                     .placeholder = "CODEC",
                     .default_text = "h265",
                     .group = kGroup});
  options.push_back({.id = "bitrate",
                     .long_name = "bitrate",
                     .kind = ValueKind::Unsigned32,
                     .placeholder = "BITRATE",
                     .help = "Override the resolution/FPS-derived video bitrate, in kilobits per second",
                     .group = kGroup});
  options.push_back({.id = "fps",
                     .long_name = "fps",
                     .kind = ValueKind::Unsigned32,
                     .placeholder = "FPS",
                     .help = "Frames per second, capped at 120. Defaults to the captured window's display "
                             "refresh, capped the same way",
                     .group = kGroup});
  options.push_back({.id = "scale",
                     .long_name = "scale",
                     .kind = ValueKind::Text,
                     .placeholder = "SCALE",
                     .help = "Downscale on the GPU, e.g. 1920x1080",
                     .group = kGroup});
  return subcommand;
}

namespace {

// Reads fields in declaration order and keeps the first failure, so that a record can be
// filled with one designated initializer.
class FieldReader {
 public:
  // Holds a reference, so the matches must outlive the reader.
  explicit FieldReader(const ArgMatches& matches) : matches_(matches) {}

  template <class T>
  T required(std::string_view id) {
    // Also taken as missing when the stored value has another type than T. The caller gets an
    // empty T and goes on, so a record must not be used before error() has been checked.
    if (const T* value = first<T>(id)) return *value;
    note(Error(fmt::format("the following required argument was not provided: {}", id)));
    return T{};
  }

  template <class T>
  std::optional<T> optional(std::string_view id) {
    // An absent value is no error here. T still has to match the option's kind, because a value of
    // another type reads as empty as well.
    if (const T* value = first<T>(id)) return *value;
    return std::nullopt;
  }

  std::vector<std::string> texts(std::string_view id) {
    // For repeatable options: every text in the order given, or an empty list when the option was
    // not used. Empty parts are kept, so "1,,2" arrives as three texts.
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
    // Converts the stored position back to a member of the same array the possible values came
    // from. Limiting it to N - 1 keeps the access inside the array, which therefore must have at
    // least one member.
    return members[std::min(required<EnumMember>(id).index, N - 1)];
  }

  template <class E, std::size_t N>
  std::optional<E> optional_member(std::string_view id, const std::array<E, N>& members) {
    auto index = optional<EnumMember>(id);
    // Returns before the array is touched, so an option that was not given does not turn into the
    // first member.
    if (!index) return std::nullopt;
    return members[std::min(index->index, N - 1)];
  }

  QualityArgs quality() {
    // The shared options are read by a separate FieldReader over the same matches; its failure is
    // carried over here so that it takes its place among the errors of the whole record.
    auto quality = read_quality_args(matches_);
    if (quality) return std::move(*quality);
    note(quality.error());
    return {};
  }

  const std::optional<Error>& error() const { return error_; }

 private:
  template <class T>
  const T* first(std::string_view id) const {
    const auto* values = matches_.values(id);
    // Only the front value is read, which is enough for options that may be given once.
    if (values == nullptr || values->empty()) return nullptr;
    return std::get_if<T>(&values->front());
  }

  void note(Error error) {
    // Later errors are dropped. Braced initializers are evaluated from left to right, so the error
    // kept belongs to the first field that failed.
    if (!error_) error_ = std::move(error);
  }

  const ArgMatches& matches_;
  std::optional<Error> error_;
};

// Flags can be read as required, because the matcher stores false for each one that was not typed.
EngineCommand read_list(FieldReader& f) { return List{.json = f.required<bool>("json")}; }

// The template arguments must mirror the option kinds: Signed64 is read as int64_t, Unsigned64 as
// uint64_t, Text as std::string. A mismatch compiles but shows up at run time as a missing
// argument.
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

// Has no options to read; the unused parameter keeps the signature that the table below needs.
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

// Fields read with required or member rely on a default in the spec. Removing a default there
// means switching the field to its optional form here.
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

// Pairs a subcommand's name with the function that builds its record; plain function pointers let
// the table be constexpr.
struct CommandReader {
  std::string_view name;
  EngineCommand (*read)(FieldReader&);
};

// The count has to grow with each new entry. Too many entries do not compile, but too few would
// leave a last entry with an empty name and a null function.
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
  // The record is complete in form even after a failure, with empty values in the failed fields,
  // so the error is checked before it is handed out.
  if (f.error()) return fail(*f.error());
  return quality;
}

Result<EngineCommand> read_engine_command(std::string_view subcommand, const ArgMatches& matches) {
  // Refused before the table is searched, so an empty name is never compared with the entries.
  if (subcommand.empty()) return fail("a subcommand is required but one was not provided");
  for (const auto& reader : kCommandReaders) {
    if (reader.name != subcommand) continue;
    // A new reader for each call, so no error from an earlier command can carry over.
    FieldReader f(matches);
    EngineCommand command = reader.read(f);
    if (f.error()) return fail(*f.error());
    return command;
  }
  return fail(fmt::format("the subcommand '{}' wasn't recognized", subcommand));
}

// ---- Scale ------------------------------------------------------------------------------

Result<Scale> parse_scale(std::string_view text) {
  // Splits at the first "x" or "X" and parses each side without surrounding blanks: "1920 x 1080"
  // gives 1920 and 1080. In "1920x1080x2" the height is "1080x2" and fails on the second x.
  // Matching keeps --scale as plain text, so this conversion is a separate step.
  std::size_t pos = 0;
  std::optional<std::size_t> separator;
  while (pos < text.size()) {
    std::size_t start = pos;
    auto code_point = unicode::decode_next(text, pos);
    if (!code_point) {
      // After bytes that do not decode, the search moves on by one byte, so it always advances and
      // ends.
      pos = start + 1;
      continue;
    }
    if (*code_point == U'x' || *code_point == U'X') {
      separator = start;
      break;
    }
  }
  if (!separator) return fail("scale must look like 1920x1080");
  auto width = parse_unsigned<uint32_t>(unicode::trim_white_space(text.substr(0, *separator)));
  if (!width) return fail(width.error());
  // The separator is a single byte in UTF-8, so the height starts one past it. Zero is accepted on
  // either side, as nothing here sets a lower limit.
  auto height = parse_unsigned<uint32_t>(unicode::trim_white_space(text.substr(*separator + 1)));
  if (!height) return fail(height.error());
  return Scale{*width, *height};
}

// ---- Matching the argument vector -------------------------------------------------------

namespace {

constexpr std::string_view kDefaultProgram = "tandor";

using MatchOutcome = std::variant<ArgMatches, HelpOutput, UsageError>;

// The file name of the program path, safe to print.
std::string program_name(const std::vector<std::string>& argv) {
  // Takes what follows the last slash, so "/usr/bin/tandor" gives "tandor". An empty vector or a
  // path that ends in a slash falls back to the default name.
  if (argv.empty()) return std::string(kDefaultProgram);
  std::string_view path = argv.front();
  std::size_t slash = path.find_last_of('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name.empty()) return std::string(kDefaultProgram);
  return unicode::replace_control_characters(name);
}

// Arguments are repeated in messages; control characters would let them forge lines.
std::string shown(std::string_view argument) { return unicode::replace_control_characters(argument); }

// Names the position instead of repeating the bytes. The index counts from the program name at 0,
// so the subcommand is argument 1.
std::string not_utf8(std::size_t index) { return fmt::format("argument {} is not valid UTF-8", index); }

std::string invalid_value(std::string_view value, const OptionSpec& option, const Error& reason) {
  return fmt::format("invalid value '{}' for '{}': {}", shown(value), option_display(option), reason.message());
}

// The list holds only ids the user typed. Defaults and environment values do not enter it, and the
// checks in finish depend on that.
bool was_given(const std::vector<std::string_view>& given, std::string_view id) {
  return std::find(given.begin(), given.end(), id) != given.end();
}

// Needed besides find_option because ids and long names differ: "stage_seconds" is the id of
// --stage-seconds.
const OptionSpec* find_option_by_id(const SubcommandSpec& subcommand, std::string_view id) {
  for (const auto& option : subcommand.options) {
    if (option.id == id) return &option;
  }
  return nullptr;
}

// Matches the arguments of one subcommand. An object serves a single match call, since the
// collected values are moved out at the end, and the spec and program name it refers to must
// outlive it.
class SubcommandMatcher {
 public:
  SubcommandMatcher(const SubcommandSpec& subcommand, std::string_view program)
      : subcommand_(subcommand), program_(program), usage_(subcommand_usage(subcommand, program)) {}

  MatchOutcome match(const std::vector<std::string>& argv, std::size_t first) {
    // Stops at the first problem, so order counts: help before a bad argument shows help, after it
    // the error. Help also returns before finish, so it works without the required options.
    for (std::size_t i = first; i < argv.size(); ++i) {
      const std::string& arg = argv[i];
      if (!unicode::is_valid_utf8(arg)) return error(not_utf8(i));
      if (arg == "-h" || arg == "--help") return HelpOutput{render_subcommand_help(subcommand_, program_)};
      // There are no positional arguments and no short options besides -h, and a lone "--" is
      // refused too.
      if (!arg.starts_with("--") || arg == "--") {
        return error(fmt::format("unexpected argument '{}' found", shown(arg)));
      }
      std::string_view body = std::string_view(arg).substr(2);
      // Split at the first "=" only, so "--out=a=b.mkv" names "out" with the value "a=b.mkv".
      // "--out=" attaches an empty value, which is not the same as having none.
      std::size_t equals = body.find('=');
      std::string_view name = body.substr(0, equals);
      std::optional<std::string_view> attached;
      if (equals != std::string_view::npos) attached = body.substr(equals + 1);

      // The bare "--help" has returned above, so a name of "help" here always came with "=", and
      // reading the attached value is valid.
      if (name == "help") return error(fmt::format("unexpected value '{}' for '--help' found", shown(*attached)));
      const OptionSpec* option = find_option(subcommand_, name);
      if (option == nullptr) return error(fmt::format("unexpected argument '{}' found", shown(arg)));
      // Checked before the value is looked at, so a second --codec is reported as a repeat even if
      // its value is missing.
      if (was_given(given_, option->id) && !option->repeatable) {
        return error(fmt::format("the argument '{}' cannot be used multiple times", option_display(*option)));
      }
      given_.push_back(option->id);

      if (option->kind == ValueKind::Flag) {
        if (attached) {
          return error(fmt::format("unexpected value '{}' for '{}' found; a flag takes no value", shown(*attached),
                                   option_display(*option)));
        }
        matches_.add(option->id, true);
        continue;
      }
      std::string_view value;
      if (attached) {
        // A following argument is taken as the value only if it does not begin with "-". In "--out
        // --show" the --out is therefore reported as lacking a value instead of swallowing the
        // flag.
        value = *attached;
      } else if (i + 1 < argv.size() && !argv[i + 1].starts_with('-')) {
        // Steps over the value, so that the loop does not read it as the next argument.
        ++i;
        if (!unicode::is_valid_utf8(argv[i])) return error(not_utf8(i));
        value = argv[i];
      } else {
        return missing_value(*option, i + 1 < argv.size() ? std::optional<std::string_view>(argv[i + 1])
                                                          : std::nullopt);
      }
      if (auto failure = add_typed(*option, value)) return *failure;
    }
    return finish();
  }

 private:
  UsageError error(std::string message) const { return UsageError{render_usage_error(message, usage_)}; }

  UsageError missing_value(const OptionSpec& option, std::optional<std::string_view> next) const {
    std::string message = fmt::format("a value is required for '{}' but none was supplied", option_display(option));
    // For "--hwnd -5" the character after the dash is a digit, and the message adds a tip to write
    // --hwnd=-5. Another option in that place, such as --show, gets no tip.
    if (next && next->size() > 1 && is_digit((*next)[1])) {
      // Most likely a negative number, which only the attached form can carry.
      message += fmt::format("\n\n  tip: to pass '{0}' as the value, use '--{1}={0}'", shown(*next), option.long_name);
    }
    return error(message);
  }

  std::optional<UsageError> add_typed(const OptionSpec& option, std::string_view text) {
    if (option.repeatable) {
      std::size_t start = 0;
      // For "12,34" the first part is taken from 0 up to the comma at 2, then start is 3. With no
      // further comma the length runs past the end, which substr cuts back to the rest, "34".
      while (true) {
        std::size_t comma = text.find(',', start);
        if (auto failure = add_one(option, text.substr(start, comma - start))) return failure;
        if (comma == std::string_view::npos) return std::nullopt;
        start = comma + 1;
      }
    }
    return add_one(option, text);
  }

  std::optional<UsageError> add_one(const OptionSpec& option, std::string_view text) {
    auto value = convert_value(option, text);
    if (!value) return error(invalid_value(text, option, value.error()));
    matches_.add(option.id, std::move(*value));
    return std::nullopt;
  }

  // Fallbacks for what was not given, then the checks that need the whole line.
  MatchOutcome finish() {
    std::vector<std::string> missing;
    for (const auto& option : subcommand_.options) {
      // Typed options are skipped entirely, so a malformed environment value does no harm when the
      // option was given on the command line.
      if (was_given(given_, option.id)) continue;
      if (option.kind == ValueKind::Flag) {
        matches_.add(option.id, false);
        continue;
      }
      if (option.env_value && !unicode::is_valid_utf8(*option.env_value)) {
        return error(fmt::format("the environment variable {} is not valid UTF-8", option.env_name));
      }
      std::optional<std::string_view> fallback = option.default_text;
      // The environment goes before the default. A variable that is set but empty still counts as
      // set and replaces the default with an empty text.
      if (option.env_value) fallback = *option.env_value;
      if (fallback) {
        // Fallbacks are converted just like typed values, so an unusable one ends as the usual
        // invalid-value error.
        if (auto failure = add_typed(option, *fallback)) return *failure;
      } else if (option.required) {
        missing.push_back(option_display(option));
      }
    }
    // Missing options are collected first, so that one message names them all.
    if (!missing.empty()) {
      std::string list;
      for (const auto& name : missing) list += "\n  " + name;
      return error(fmt::format("the following required arguments were not provided:{}", list));
    }
    // Runs after the required check and looks only at what was typed. --fail-at media without
    // --connecting ends in "the argument '--fail-at <FAIL_AT>' requires '--connecting'".
    for (const auto& option : subcommand_.options) {
      if (option.requires_id.empty() || !was_given(given_, option.id) || was_given(given_, option.requires_id)) {
        continue;
      }
      const OptionSpec* required = find_option_by_id(subcommand_, option.requires_id);
      return error(fmt::format("the argument '{}' requires '{}'", option_display(option),
                               required ? option_display(*required) : std::string(option.requires_id)));
    }
    // A member is not moved by a plain return, so the move is explicit; it leaves the matcher
    // empty.
    return std::move(matches_);
  }

  const SubcommandSpec& subcommand_;
  std::string_view program_;
  std::string usage_;
  ArgMatches matches_;
  std::vector<std::string_view> given_;
};

ParseOutcome help_subcommand(const CommandSpec& command, const std::vector<std::string>& argv,
                             std::string_view program) {
  auto error = [&](std::string message) {
    return UsageError{render_usage_error(message, help_subcommand_usage(program))};
  };
  // Position 0 is the program and 1 is "help", so a subcommand name can stand at 2. Without one
  // the top-level help is shown.
  if (argv.size() <= 2) return HelpOutput{render_top_level_help(command, program)};
  const std::string& name = argv[2];
  if (!unicode::is_valid_utf8(name)) return error(not_utf8(2));
  // An extra argument is reported before the name is looked up, so "help nosuch extra" complains
  // about "extra".
  if (argv.size() > 3) {
    if (!unicode::is_valid_utf8(argv[3])) return error(not_utf8(3));
    return error(fmt::format("unexpected argument '{}' found", shown(argv[3])));
  }
  if (name == "help" || name == "-h" || name == "--help") return HelpOutput{render_help_subcommand_help(program)};
  if (name.starts_with('-')) return error(fmt::format("unexpected argument '{}' found", shown(name)));
  const SubcommandSpec* subcommand = find_subcommand(command, name);
  if (subcommand == nullptr) return error(fmt::format("unrecognized subcommand '{}'", shown(name)));
  return HelpOutput{render_subcommand_help(*subcommand, program)};
}

}  // namespace

ParseOutcome parse_cli_args(const std::vector<std::string>& argv, const EnvLookup& env) {
  // Both locals are referred to by the matcher and the spec pointer below, so they have to live
  // until the outcome is built.
  const std::string program = program_name(argv);
  const CommandSpec command = build_cli_command(env);
  auto top_error = [&](std::string message) {
    return UsageError{render_usage_error(message, top_level_usage(program))};
  };
  // With no arguments the help text is returned as a usage error, so parse_cli writes it to stderr
  // and exits with 2, unlike an explicit --help.
  if (argv.size() <= 1) return UsageError{render_top_level_help(command, program)};

  const std::string& first = argv[1];
  if (!unicode::is_valid_utf8(first)) return top_error(not_utf8(1));
  if (first == "-h" || first == "--help") return HelpOutput{render_top_level_help(command, program)};
  if (first == "help") return help_subcommand(command, argv, program);
  if (first.starts_with('-')) return top_error(fmt::format("unexpected argument '{}' found", shown(first)));
  const SubcommandSpec* subcommand = find_subcommand(command, first);
  if (subcommand == nullptr) return top_error(fmt::format("unrecognized subcommand '{}'", shown(first)));

  MatchOutcome matched = SubcommandMatcher(*subcommand, program).match(argv, 2);
  if (auto* help = std::get_if<HelpOutput>(&matched)) return std::move(*help);
  if (auto* usage = std::get_if<UsageError>(&matched)) return std::move(*usage);
  auto engine_command = read_engine_command(subcommand->name, std::get<ArgMatches>(matched));
  // The matcher has already filled in or refused everything the readers need, so a failure here
  // means that a spec and its reader disagree on an id or a type.
  if (!engine_command) {
    return UsageError{render_usage_error(engine_command.error().message(), subcommand_usage(*subcommand, program))};
  }
  return Cli{std::move(*engine_command)};
}

// Returns only when there is a command to run. Help goes to stdout with exit code 0, a usage error
// to stderr with 2.
Cli parse_cli(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  auto env = [](std::string_view name) -> std::optional<std::string> {
    // A string_view need not end in a zero byte, which getenv requires, hence the temporary
    // string. The value is copied at once, because the pointer leads into the process environment.
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
  ParseOutcome outcome = parse_cli_args(args, env);
  if (auto* cli = std::get_if<Cli>(&outcome)) return std::move(*cli);
  if (auto* help = std::get_if<HelpOutput>(&outcome)) {
    output::write_text(output::Stream::Out, help->text);
    std::exit(0);
  }
  output::write_text(output::Stream::Err, std::get<UsageError>(outcome).text);
  std::exit(2);
}

}  // namespace tandor::engine
