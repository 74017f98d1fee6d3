/*
 * Draws tokens and share codes symbol by symbol from a source of 64-bit words. Each symbol uses
 * one word, plus one for every word rejected on the way, and the default source is a buffer per
 * thread. Rejection keeps the symbols of an alphabet equally likely.
 */
#include "relay/src/auth/tokens.hpp"

#include <array>

#include "common/random.hpp"

namespace tandor::relay::auth {
namespace {

__extension__ using Uint128 = unsigned __int128;

// 62 × 2^58: products whose low half reaches this would make the lower indices more likely.
constexpr std::uint64_t kTokenRejectFrom = std::uint64_t{62} << 58;
constexpr std::uint64_t kShareCodeRejectBit = std::uint64_t{1} << 58;
constexpr std::size_t kShareCodeGroup = 3;

// One getrandom call serves several tokens. Words are wiped once handed out, so memory read
// later does not reveal tokens already issued.
class WordBuffer {
 public:
  std::uint64_t take() {
    if (next_ == words_.size()) {
      random::fill_bytes(words_.data(), sizeof words_);
      next_ = 0;
    }
    std::uint64_t word = words_[next_];
    words_[next_++] = 0;
    return word;
  }

 private:
  std::array<std::uint64_t, 64> words_{};
  // Starting at the end marks the buffer as used up, so the first take fills it before handing out
  // a word.
  std::size_t next_ = words_.size();
};

// The high half of word × 62 is the index, 0 to 61. The word 2^63 gives 31 × 2^64, so index 31
// with a low half of 0, which is "F". Exactly 2^58 words are accepted per index.
char token_symbol(const WordSource& next_word) {
  for (;;) {
    const Uint128 product = Uint128{next_word()} * kTokenAlphabet.size();
    const auto low = static_cast<std::uint64_t>(product);
    if (low >= kTokenRejectFrom) continue;
    return kTokenAlphabet[static_cast<std::size_t>(product >> 64)];
  }
}

// The top five bits pick one of 32 symbols: 01000 is 8, "J". The rejected bit lies just below
// them, so dropping half the words favours no index.
char share_code_symbol(const WordSource& next_word) {
  for (;;) {
    const std::uint64_t word = next_word();
    if (word & kShareCodeRejectBit) continue;
    return kShareCodeAlphabet[word >> 59];
  }
}

}  // namespace

std::uint64_t random_word() {
  thread_local WordBuffer buffer;
  return buffer.take();
}

std::string generate_token() { return generate_token(WordSource(random_word)); }

std::string generate_token(const WordSource& next_word) {
  std::string token;
  token.reserve(kTokenLength);
  for (std::size_t i = 0; i < kTokenLength; ++i) token += token_symbol(next_word);
  return token;
}

std::string draw_share_code(const WordSource& next_word) {
  std::string code;
  code.reserve(2 * kShareCodeGroup + 1);
  for (std::size_t i = 0; i < kShareCodeGroup; ++i) code += share_code_symbol(next_word);
  code += '-';
  for (std::size_t i = 0; i < kShareCodeGroup; ++i) code += share_code_symbol(next_word);
  return code;
}

}  // namespace tandor::relay::auth
