/*
 * Checks how session tokens and share codes are drawn, how sessions are cached and stored, and how
 * a request's Authorization value becomes an account or a refusal. Scripted random words make
 * single draws predictable, while large samples check the spread of symbols. The store tests run
 * lookups against a cache and, where a test switches it on, a fake durable copy that can be made
 * to fail. A manual clock moves sessions past their lifetime without waiting. The request tests
 * build on the same fixture, so a token cached or stored there is what the authentication finds.
 */
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/async/tests/support.hpp"
#include "common/clock.hpp"
#include "relay/src/auth/request_auth.hpp"
#include "relay/src/auth/session_store.hpp"
#include "relay/src/auth/tokens.hpp"

namespace tandor::relay::auth {
namespace {

using boost::asio::awaitable;
using namespace std::chrono_literals;

// The lowest bit below the five that choose a share code symbol. For tokens it is the first word
// whose product with 62 reaches the discarded range.
constexpr std::uint64_t kBit58 = std::uint64_t{1} << 58;
constexpr std::uint64_t kBit63 = std::uint64_t{1} << 63;

// Hands out `words` in order, then `rest` for ever, counting every word taken.
class ScriptedWords {
 public:
  ScriptedWords(std::vector<std::uint64_t> words, std::uint64_t rest) : words_(std::move(words)), rest_(rest) {}

  // The returned source refers to this object, so the object must outlive it; the draws stay
  // visible through `taken`.
  WordSource source() {
    return [this] {
      ++taken;
      // Once the script is used up `next_` stays put, so `rest_` is returned however many words
      // are asked for.
      return next_ < words_.size() ? words_[next_++] : rest_;
    };
  }

  std::size_t taken = 0;

 private:
  std::vector<std::uint64_t> words_;
  std::uint64_t rest_;
  std::size_t next_ = 0;
};

// Counts of each alphabet symbol, per position and over all positions; fails on a foreign symbol.
struct SymbolCounts {
  SymbolCounts(std::string_view alphabet, std::size_t positions)
      : alphabet(alphabet), per_position(positions, std::vector<int>(alphabet.size())), total(alphabet.size()) {}

  void add(std::size_t position, char symbol) {
    auto index = alphabet.find(symbol);
    // A failed ASSERT leaves only this function, which keeps npos from being used as an index; the
    // calling test goes on.
    ASSERT_NE(index, std::string_view::npos) << "symbol " << symbol << " is not in the alphabet";
    ++per_position[position][index];
    ++total[index];
  }

  // Every symbol at every position, and overall within 20% of the even share (over 5 standard
  // deviations at these sample sizes, so a fair generator does not fail by chance).
  void expect_uniform(int samples) const {
    // For 4000 share codes of 6 symbols from an alphabet of 32 this is 4000 * 6 / 32 = 750, so
    // each total must lie between 600 and 900.
    const double even = static_cast<double>(samples) * per_position.size() / alphabet.size();
    for (std::size_t s = 0; s < alphabet.size(); ++s) {
      EXPECT_GT(total[s], even * 0.8) << alphabet[s];
      EXPECT_LT(total[s], even * 1.2) << alphabet[s];
      // The totals alone would miss a symbol that is absent at one position but made up for at the
      // others.
      for (std::size_t p = 0; p < per_position.size(); ++p)
        EXPECT_GT(per_position[p][s], 0) << alphabet[s] << " never at position " << p;
    }
  }

  // Only a view: the alphabet's characters must outlive the counts.
  std::string_view alphabet;
  std::vector<std::vector<int>> per_position;
  std::vector<int> total;
};

// --- tokens ---

struct WordCase {
  std::uint64_t word;
  std::optional<char> symbol;  // none: the word must be discarded
};

// The expected symbols follow from multiplying the word by 62: the high 64 bits are the index, and
// a low half of 62 * 2^58 or more discards the word. That leaves exactly 2^58 accepted words for
// each symbol, so none is favoured. For 2^63 + 2^58 the product is 31 * 2^64 + 62 * 2^58, just
// inside the discarded range.
TEST(Tokens, EachWordGivesItsSymbolOrIsRedrawn) {
  // The smallest word of each index i is ceil(i * 2^64 / 62).
  const std::vector<WordCase> cases = {
      {0, 'a'},
      {0x6739ce739ce739cf, 'z'},
      {0x6b5ad6b5ad6b5ad7, 'A'},
      {0xd294a5294a5294a6, 'Z'},
      {0xd6b5ad6b5ad6b5ae, '0'},
      {0xfbdef7bdef7bdef8, '9'},
      {kBit58 - 1, 'a'},
      {kBit58, std::nullopt},  // low half exactly 62 * 2^58
      {kBit63 + kBit58, std::nullopt},
      {std::numeric_limits<std::uint64_t>::max(), std::nullopt},
  };
  for (const WordCase& c : cases) {
    SCOPED_TRACE(c.word);
    // Only the first word is under test; the filler F is accepted at once, so the other positions
    // cost one word each.
    ScriptedWords words({c.word}, kBit63);  // 2^63 is index 31, "F"
    const std::string token = generate_token(words.source());
    EXPECT_EQ(token.substr(1), std::string(kTokenLength - 1, 'F'));
    // A discarded word leaves no trace in the token: the next word, which is F, takes the first
    // position.
    EXPECT_EQ(token.front(), c.symbol.value_or('F'));
    // The count tells a redraw from a word that merely maps to F: a discarded word costs one extra
    // draw.
    EXPECT_EQ(words.taken, c.symbol ? kTokenLength : kTokenLength + 1);
  }
}

TEST(Tokens, DrawnTokensAreDistinctAndUseEverySymbolEverywhere) {
  constexpr int kTokens = 4000;
  SymbolCounts counts(kTokenAlphabet, kTokenLength);
  std::set<std::string> seen;
  for (int i = 0; i < kTokens; ++i) {
    const std::string token = generate_token();
    // The length is settled first because `add` uses the position as an index without checking it.
    ASSERT_EQ(token.size(), kTokenLength);
    for (std::size_t p = 0; p < token.size(); ++p) counts.add(p, token[p]);
    seen.insert(token);
  }
  // The set drops duplicates, so a repeated token would leave it smaller than the number drawn.
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kTokens));
  counts.expect_uniform(kTokens);
}

// --- share codes ---

using RoomTable = std::unordered_map<std::string, std::unique_ptr<std::string>>;

// Shifting an index left by 59 puts it in the top five bits. Index 23 is Z and index 8 is J, so
// two letters are left out, one of them I; the digits start with 2 at index 24. The case with all
// bits below 58 set shows that they do not affect the symbol.
TEST(ShareCodes, TopFiveBitsPickTheSymbolAndBit58Redraws) {
  const std::vector<WordCase> cases = {
      {0, 'A'},
      {std::uint64_t{23} << 59, 'Z'},
      {std::uint64_t{24} << 59, '2'},
      {std::uint64_t{31} << 59, '9'},
      {(std::uint64_t{8} << 59) | (kBit58 - 1), 'J'},
      {kBit58, std::nullopt},
      {(std::uint64_t{31} << 59) | kBit58, std::nullopt},
  };
  for (const WordCase& c : cases) {
    SCOPED_TRACE(c.word);
    ScriptedWords words({c.word}, 0);
    const std::string code = draw_share_code(words.source());
    // Zero words fill the remaining places with A, so a discarded first word also shows as A.
    EXPECT_EQ(code, std::string(1, c.symbol.value_or('A')) + "AA-AAA");
    // A code takes six words, since the hyphen needs none; a discarded word makes it seven.
    EXPECT_EQ(words.taken, c.symbol ? 6u : 7u);
  }
}

TEST(ShareCodes, EveryCodeIsNewWellFormedAndHoldsItsRoom) {
  constexpr int kCodes = 4000;
  SymbolCounts counts(kShareCodeAlphabet, 6);
  RoomTable rooms;
  for (int i = 0; i < kCodes; ++i) {
    const std::string code = generate_share_code(rooms, std::make_unique<std::string>(std::to_string(i)));
    ASSERT_EQ(code.size(), 7u);
    ASSERT_EQ(code[3], '-') << code;
    // Skips the hyphen at index 3: positions 0 to 2 are read as they are, and 3 to 5 come from
    // indexes 4 to 6.
    for (std::size_t p = 0; p < 6; ++p) counts.add(p, code[p < 3 ? p : p + 1]);
    // Growth by one for each code proves the code was new; a reused code would leave the size
    // unchanged.
    ASSERT_EQ(rooms.size(), static_cast<std::size_t>(i) + 1);
    ASSERT_TRUE(rooms.contains(code));
    // The stored number ties the room to this call, so a room filed under another's code would
    // show.
    EXPECT_EQ(*rooms.at(code), std::to_string(i));
  }
  counts.expect_uniform(kCodes);
}

TEST(ShareCodes, ATakenCodeIsDrawnAgainAndItsRoomKept) {
  RoomTable rooms;
  rooms.emplace("AAA-AAA", std::make_unique<std::string>("earlier host"));
  rooms.emplace("BBB-BBB", std::make_unique<std::string>("second host"));
  // All-zero words give AAA-AAA; then 1 << 59 gives BBB-BBB; then 2 << 59 gives CCC-CCC.
  ScriptedWords words({0, 0, 0, 0, 0, 0, 1ull << 59, 1ull << 59, 1ull << 59, 1ull << 59, 1ull << 59, 1ull << 59},
                      std::uint64_t{2} << 59);

  const std::string code = generate_share_code(rooms, std::make_unique<std::string>("new host"), words.source());

  EXPECT_EQ(code, "CCC-CCC");
  // Three whole codes of six words: a taken code is dropped entirely and all six symbols are drawn
  // again.
  EXPECT_EQ(words.taken, 18u);
  ASSERT_EQ(rooms.size(), 3u);
  EXPECT_EQ(*rooms.at("AAA-AAA"), "earlier host");
  EXPECT_EQ(*rooms.at("BBB-BBB"), "second host");
  EXPECT_EQ(*rooms.at("CCC-CCC"), "new host");
}

// --- session store ---

TEST(SessionRowKey, IsTheLowercaseHexSha256OfTheToken) {
  // This is the well-known SHA-256 test vector for "abc", so it fixes the hash, the letter case
  // and the absence of any salt.
  EXPECT_EQ(session_row_key("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_NE(session_row_key("abc"), session_row_key("abC"));
}

TEST(SessionRowCreatedAt, ReadsUnsignedDecimalSecondsAndEverythingElseAs1970) {
  // The limit comes from a signed 64-bit nanosecond count, which ends about 0.85 seconds after
  // 9223372036. The two twenty-digit values lie on either side of the unsigned 64-bit maximum: the
  // first still parses but is too late for the clock, the second does not even fit the integer.
  // One leading plus is accepted; signs beyond that, blanks and trailing letters are not.
  const std::vector<std::pair<std::string, std::int64_t>> cases = {
      {"1700000000", 1700000000},
      {"+1700000000", 1700000000},
      {"0017", 17},
      {"9223372036", 9223372036},  // the last second the clock can hold
      {"9223372037", 0},
      {"18446744073709551615", 0},
      {"18446744073709551616", 0},
      {"", 0},
      {"+", 0},
      {"++1", 0},
      {"-5", 0},
      {"abc", 0},
      {"12a", 0},
      {" 12", 0},
  };
  for (const auto& [text, seconds] : cases) {
    EXPECT_EQ(row_created_at(text), Clock::WallTime{} + std::chrono::seconds(seconds)) << '"' << text << '"';
  }
}

CachedSession session_of(std::string id, Clock::WallTime created_at) {
  return CachedSession{.identity = Identity{.id = std::move(id), .name = "n"}, .created_at = created_at};
}

TEST(SessionCache, AFullCacheEvictsOnlyItsOldestSession) {
  // Entry i is created at base + i seconds, so base - 1h is older than every other entry.
  const Clock::WallTime base = Clock::WallTime{} + 1000h;
  AuthState state;
  for (std::size_t i = 0; i < kSessionCacheCapacity; ++i) {
    // The oldest sits in the middle, so eviction by insertion order would pick another.
    const auto created_at = i == 2000 ? base - 1h : base + std::chrono::seconds(i);
    cache_session(state, "t" + std::to_string(i), session_of(std::to_string(i), created_at));
  }
  // A full count here shows that filling the cache up to its capacity evicted nothing.
  ASSERT_EQ(state.sessions.size(), kSessionCacheCapacity);

  // The token is already present, so its session is replaced in place and no room has to be made.
  cache_session(state, "t17", session_of("17 again", base + 9999h));
  EXPECT_EQ(state.sessions.size(), kSessionCacheCapacity);
  EXPECT_NE(state.sessions.find("t2000"), nullptr) << "storing a present token evicted another";
  EXPECT_EQ(state.sessions.find("t17")->identity.id, "17 again");

  // This token is new, so one entry must go, and t2000 has the earliest creation time.
  cache_session(state, "newcomer", session_of("new", base + 1h));
  EXPECT_EQ(state.sessions.size(), kSessionCacheCapacity);
  EXPECT_EQ(state.sessions.find("t2000"), nullptr);
  EXPECT_NE(state.sessions.find("newcomer"), nullptr);
  // The size alone would not show a wrong victim, so each remaining token is looked up, the
  // replaced t17 included.
  for (std::size_t i = 0; i < kSessionCacheCapacity; ++i) {
    if (i == 2000) continue;
    EXPECT_NE(state.sessions.find("t" + std::to_string(i)), nullptr) << i;
  }
}

// The durable copy as lookups see it; the test decides what it holds and whether it answers.
class FakeDurableSessions final : public DurableSessions {
 public:
  awaitable<Result<std::optional<SessionRow>>> find_row(std::string row_key) override {
    // Counted before the reachability check, so failed reads count as well.
    ++reads;
    if (!reachable) co_return fail(Error("connection refused").context("could not reach table storage"));
    auto row = rows.find(row_key);
    // A missing row is a successful answer without a value; only an unreachable store is an error.
    // Lookups have to tell the two apart.
    if (row == rows.end()) co_return std::nullopt;
    co_return row->second;
  }

  awaitable<Status> delete_row(std::string row_key) override {
    // Counts attempts, refused ones included, so a test can see that a delete was tried again.
    ++deletes;
    if (delete_fails) co_return fail("table storage rejected the session delete");
    rows.erase(row_key);
    co_return Status{};
  }

  awaitable<Status> save_row(std::string row_key, SessionRow row) override {
    rows[row_key] = std::move(row);
    co_return Status{};
  }

  std::unordered_map<std::string, SessionRow> rows;
  bool reachable = true;
  bool delete_fails = false;
  int reads = 0;
  int deletes = 0;
};

class SessionStoreTest : public async::testing::AsyncTest {
 protected:
  void cache(const std::string& token, const Identity& identity, Clock::WallTime created_at) {
    // The lambda object lives until the end of this full expression and `run` finishes the
    // coroutine within it, so the captured references stay valid.
    run([&]() -> awaitable<void> {
      auto state = co_await store_.auth->lock();
      CachedSession session{.identity = identity, .created_at = created_at};
      cache_session(*state, token, std::move(session));
    }());
  }

  // The created_at of the token's cache entry, nothing when the cache lacks it.
  std::optional<Clock::WallTime> cached_at(const std::string& token) {
    return run([&]() -> awaitable<std::optional<Clock::WallTime>> {
      auto state = co_await store_.auth->lock();
      const CachedSession* entry = state->sessions.find(token);
      // The time is copied out while the lock is held, so no pointer into the cache leaves the
      // coroutine.
      co_return entry ? std::optional(entry->created_at) : std::nullopt;
    }());
  }

  Result<std::optional<Identity>> lookup(const std::string& token) { return run(lookup_session(store_, token)); }

  // The token's account where the lookup must not fail.
  std::optional<Identity> found(const std::string& token) {
    auto result = lookup(token);
    // Recording the failure here keeps a storage error from passing as "no such session" in tests
    // that expect nothing.
    if (!result) ADD_FAILURE() << "lookup failed: " << result.error().full();
    return result.value_or(std::nullopt);
  }

  // Until a test calls this, the store has no durable copy and lookups rely on the cache alone.
  void use_durable_copy() { store_.durable = durable_; }

  void store_row(const std::string& token, const Identity& identity, std::string created_at) {
    // Rows are filed under the token's hash, as the lookup expects, and not under the token
    // itself.
    durable_->rows[session_row_key(token)] = SessionRow{.identity = identity, .created_at = std::move(created_at)};
  }

  static std::string unix_seconds(Clock::WallTime at) {
    return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(at.time_since_epoch()).count());
  }

  // Declared before `store_`, which keeps a pointer to it and must be destroyed first.
  ManualClock clock_;
  std::shared_ptr<FakeDurableSessions> durable_ = std::make_shared<FakeDurableSessions>();
  SessionStore store_{.auth = std::make_shared<SharedAuthState>(), .clock = &clock_};
  const Identity alice_{.id = "80351110224678912", .name = "Alice", .avatar_url = "https://cdn.test/a.png"};
  const std::string token_ = generate_token();
};

TEST_F(SessionStoreTest, InMemoryModeKnowsOnlyTheExactCachedToken) {
  cache(token_, alice_, clock_.wall_now());
  EXPECT_EQ(found(token_), alice_);

  std::string other_case = token_;
  // Picks a replacement that always differs from the first symbol, so the token is changed in
  // exactly one place.
  other_case[0] = other_case[0] == 'a' ? 'A' : 'a';
  EXPECT_EQ(found(other_case), std::nullopt);
  EXPECT_EQ(found(generate_token()), std::nullopt);
}

TEST_F(SessionStoreTest, SessionsLiveThirtyDaysFromCreation) {
  struct Case {
    const char* name;
    std::chrono::seconds age;
    bool live;
  };
  // The lifetime is exclusive: a session is refused as soon as its age reaches it. A negative age
  // puts the creation time an hour ahead of the clock and must not count as expired.
  const Case cases[] = {
      {"exactly 30 days", kSessionLifetime, false},
      {"one second short of 30 days", kSessionLifetime - 1s, true},
      {"created in the future", -1h, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string token = generate_token();
    cache(token, alice_, clock_.wall_now() - c.age);
    EXPECT_EQ(found(token), c.live ? std::optional(alice_) : std::nullopt);
    EXPECT_EQ(cached_at(token).has_value(), c.live) << "an expired entry must leave the cache";
  }
}

TEST_F(SessionStoreTest, AHitDoesNotExtendTheSession) {
  cache(token_, alice_, clock_.wall_now());
  clock_.advance(kSessionLifetime - 1s);
  EXPECT_EQ(found(token_), alice_);
  // The last second completes the 30 days since creation. Had the hit above renewed the session,
  // it would still be live here.
  clock_.advance(1s);
  EXPECT_EQ(found(token_), std::nullopt);
}

TEST_F(SessionStoreTest, AStoredRowReturnsToTheCacheWithItsOwnCreationTime) {
  use_durable_copy();
  // Ten days old at the first lookup, which leaves twenty for the later step.
  const Clock::WallTime signed_in = clock_.wall_now() - 24h * 10;
  store_row(token_, alice_, unix_seconds(signed_in));

  EXPECT_EQ(found(token_), alice_);
  EXPECT_EQ(cached_at(token_), signed_in);
  EXPECT_EQ(found(token_), alice_);
  EXPECT_EQ(durable_->reads, 1) << "a cache hit must not read the durable copy";

  // 10 + 20 days reach the lifetime exactly, so the cached entry and the stored row expire
  // together. Had the cache used the time of the lookup as creation time, the session would still
  // be found.
  clock_.advance(24h * 20);
  EXPECT_EQ(found(token_), std::nullopt);
  EXPECT_EQ(durable_->deletes, 1);
  EXPECT_TRUE(durable_->rows.empty());
}

TEST_F(SessionStoreTest, AnExpiredRowIsRefusedAndDeletedUntilTheDeleteSucceeds) {
  use_durable_copy();
  // Text that is not a number reads as 1970, which makes the row expired.
  store_row(token_, alice_, "abc");
  durable_->delete_fails = true;

  EXPECT_EQ(found(token_), std::nullopt);
  EXPECT_EQ(found(token_), std::nullopt);
  // Each refused lookup tries the delete again, because the row is still there to be found.
  EXPECT_EQ(durable_->deletes, 2);
  EXPECT_EQ(durable_->rows.size(), 1u);

  durable_->delete_fails = false;
  EXPECT_EQ(found(token_), std::nullopt);
  EXPECT_TRUE(durable_->rows.empty());
  EXPECT_FALSE(cached_at(token_).has_value());
}

TEST_F(SessionStoreTest, AStorageFailureIsReturnedAndChangesNothing) {
  use_durable_copy();
  store_row(token_, alice_, unix_seconds(clock_.wall_now()));
  durable_->reachable = false;

  auto failed = lookup(token_);
  // An unreachable store has to surface as an error: "not found" would tell a signed-in user that
  // the session is gone.
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().full(), "could not reach table storage: connection refused");
  EXPECT_FALSE(cached_at(token_).has_value());
  EXPECT_EQ(durable_->rows.size(), 1u);

  durable_->reachable = true;
  // The failure left nothing behind in the cache, so the same token works once the store answers.
  EXPECT_EQ(found(token_), alice_);
}

// --- request authentication ---

class RequestAuthTest : public SessionStoreTest {
 protected:
  AuthResult authenticate(std::optional<std::string> authorization) {
    return run(authenticate_request(store_, std::move(authorization)));
  }

  // Status alone, without a body, for a value that carries no usable token; a well-formed but
  // unknown token gets the text below.
  const AuthRefusal no_credentials_{.status = 401};
  const AuthRefusal unknown_session_{
      .status = 401, .body = "unknown or expired session", .content_type = "text/plain; charset=utf-8"};
};

TEST_F(RequestAuthTest, AnswersEachAuthorizationValue) {
  const std::string token = "Tok3nAbc";
  cache(token, alice_, clock_.wall_now());
  struct Case {
    const char* name;
    std::optional<std::string> authorization;
    AuthResult expected;
  };
  // The scheme must be "Bearer" in exactly this case, followed by a space; blanks and tabs around
  // the token are then trimmed. Control bytes and bytes of 128 or more make the value unusable as
  // credentials. A blank inside the token is allowed by the form, so that value gets as far as the
  // lookup and fails there as an unknown session.
  const std::vector<Case> cases = {
      {"no header", std::nullopt, std::unexpected(no_credentials_)},
      {"empty value", "", std::unexpected(no_credentials_)},
      {"scheme word alone", "Bearer", std::unexpected(no_credentials_)},
      {"scheme and blanks only", "Bearer  \t ", std::unexpected(no_credentials_)},
      {"lower-case scheme", "bearer " + token, std::unexpected(no_credentials_)},
      {"upper-case scheme", "BEARER " + token, std::unexpected(no_credentials_)},
      {"tab after the scheme", "Bearer\t" + token, std::unexpected(no_credentials_)},
      {"basic credentials", "Basic dXNlcjpwYXNz", std::unexpected(no_credentials_)},
      {"control byte", "Bearer " + token + "\x01", std::unexpected(no_credentials_)},
      {"line feed", "Bearer " + token + "\n", std::unexpected(no_credentials_)},
      {"delete byte", "Bearer " + token + "\x7f", std::unexpected(no_credentials_)},
      {"byte of 128 or more", "Bearer " + token + "\xc3\xa9", std::unexpected(no_credentials_)},
      {"exact", "Bearer " + token, alice_},
      {"blanks and tabs around the token", "Bearer  \t" + token + " \t", alice_},
      {"blank inside the token", "Bearer Tok3n Abc", std::unexpected(unknown_session_)},
      {"token in another case", "Bearer tok3nabc", std::unexpected(unknown_session_)},
      {"unknown token", "Bearer " + generate_token(), std::unexpected(unknown_session_)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const AuthResult result = authenticate(c.authorization);
    EXPECT_EQ(result, c.expected);
  }
}

TEST_F(RequestAuthTest, AnExpiredSessionIsUnknown) {
  cache(token_, alice_, clock_.wall_now());
  clock_.advance(kSessionLifetime);
  // The answer is the same as for a token that never existed, so the client cannot tell the two
  // apart.
  EXPECT_EQ(authenticate("Bearer " + token_), std::unexpected(unknown_session_));
}

TEST_F(RequestAuthTest, AStorageFailureAnswers503AndKeepsItsCauseOffTheWire) {
  use_durable_copy();
  // The row is valid and current, so only the unreachable store can cause the refusal.
  store_row(token_, alice_, unix_seconds(clock_.wall_now()));
  durable_->reachable = false;

  ::testing::internal::CaptureStderr();
  const AuthResult result = authenticate("Bearer " + token_);
  const std::string err = ::testing::internal::GetCapturedStderr();

  const AuthRefusal expected{.status = 503,
                             .body = "could not save or load friends; try again shortly",
                             .content_type = "text/plain; charset=utf-8"};
  EXPECT_EQ(result, std::unexpected(expected));
  // The detailed cause goes to standard error alone; the refusal carries a fixed text.
  EXPECT_EQ(err, "[friends] storage operation failed: could not reach table storage: connection refused\n");

  durable_->reachable = true;
  EXPECT_EQ(authenticate("Bearer " + token_), alice_);
}

}  // namespace
}  // namespace tandor::relay::auth
