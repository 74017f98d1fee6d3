/*
 * Signs text with a storage account key and formats the date that goes under the signature.
 * Signing decodes the base64 key, runs HMAC-SHA256 and encodes the result as base64; a key that
 * does not decode ends the chain before anything is signed. No state is kept, and http_date gets
 * its time from the caller.
 */
#include "relay/src/storage/shared_key.hpp"

#include <fmt/format.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <array>
#include <chrono>

namespace tandor::relay::storage {
Result<std::vector<std::uint8_t>> decode_account_key(std::string_view key) {
  auto bytes = decode_base64_strict(key);
  if (!bytes) return fail(Error("TANDOR_TABLE_KEY is not valid base64").caused_by(bytes.error()));
  return bytes;
}

std::string hmac_sha256_base64(std::span<const std::uint8_t> key, std::string_view message) {
  std::array<std::uint8_t, EVP_MAX_MD_SIZE> mac{};
  unsigned int size = 0;
  // An empty key is still a key to HMAC; OpenSSL wants a non-null pointer for it.
  static const std::uint8_t kNoKey = 0;
  const std::uint8_t* key_data = key.empty() ? &kNoKey : key.data();
  HMAC(EVP_sha256(), key_data, static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(message.data()),
       message.size(), mac.data(), &size);
  // `size` is 32 for SHA-256, so only that part of the larger buffer is encoded: 11 groups of up
  // to 3 bytes, 4 characters each.
  return encode_base64(std::span(mac.data(), size));
}

Result<std::string> sign_with_account_key(std::string_view key, std::string_view string_to_sign) {
  auto bytes = decode_account_key(key);
  if (!bytes) return fail(std::move(bytes.error()));
  return hmac_sha256_base64(*bytes, string_to_sign);
}

std::string http_date(Clock::WallTime at) {
  using namespace std::chrono;
  static constexpr std::array<std::string_view, 7> kDays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // floor also rounds down before 1970, where a cast would round toward zero: half a second before
  // the epoch becomes 23:59:59 of the previous day.
  const auto seconds = floor<std::chrono::seconds>(at);
  const auto day = floor<days>(seconds);
  const year_month_day date{day};
  const hh_mm_ss clock{seconds - day};
  // c_encoding counts from Sunday as 0, the order of kDays; months count from 1, hence the - 1.
  return fmt::format("{}, {:02} {} {:04} {:02}:{:02}:{:02} GMT", kDays[weekday{day}.c_encoding()],
                     static_cast<unsigned>(date.day()), kMonths[static_cast<unsigned>(date.month()) - 1],
                     static_cast<int>(date.year()), clock.hours().count(), clock.minutes().count(),
                     clock.seconds().count());
}

}  // namespace tandor::relay::storage
