// The session row's JSON forms: what the relay writes and what it accepts back from the table.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "relay/src/storage/session_rows.hpp"

namespace tandor::relay::storage {
namespace {

// Pins down the text of a session row in both directions: the exact JSON written, the shapes
// accepted on reading and the error for each refused one. Writing goes through session_row_json
// and reading through parse_session_row, and one test feeds the first into the second. The
// writer's column order is fixed, while the reader takes properties in any order and even a plain
// array. Whole strings are compared, so a change to wording, order or column counting fails here.
TEST(SessionRowJson, WritesTheColumnsInOrderAsCompactJson) {
  const auth::SessionRow with_avatar{
      .identity = {.id = "80351110224678912", .name = "Ana \"A\"", .avatar_url = "https://cdn.test/a.png"},
      .created_at = "1690880707"};
  EXPECT_EQ(session_row_json("c896", with_avatar),
            R"({"PartitionKey":"session","RowKey":"c896","Id":"80351110224678912","Name":"Ana \"A\"",)"
            R"("AvatarUrl":"https://cdn.test/a.png","CreatedAt":"1690880707"})");

  // An absent avatar is written as null, so the column is still there.
  const auth::SessionRow without{.identity = {.id = "1", .name = "B", .avatar_url = std::nullopt}, .created_at = "0"};
  EXPECT_EQ(session_row_json("k", without),
            R"({"PartitionKey":"session","RowKey":"k","Id":"1","Name":"B","AvatarUrl":null,"CreatedAt":"0"})");
}

TEST(SessionRowJson, ReadsBackWhatItWrites) {
  // The name holds a non-ASCII letter and a newline, which must survive escaping. The plus sign in
  // created_at shows that the time is carried as text and not rewritten as a number.
  const auth::SessionRow row{.identity = {.id = "7", .name = "Zé \n", .avatar_url = "https://cdn.test/z.png"},
                             .created_at = "+1700000000"};
  auto read = parse_session_row(session_row_json("k", row));
  ASSERT_TRUE(read.has_value()) << read.error().to_string();
  EXPECT_EQ(read->identity, row.identity);
  EXPECT_EQ(read->created_at, row.created_at);
}

TEST(SessionRowJson, ReadsEntitiesAsTheTableReturnsThem) {
  struct Case {
    const char* body;
    std::optional<std::string> avatar;
  };
  // A missing avatar and a null one both read as none. Unknown properties are skipped whatever
  // their type, even when repeated. In the array form the values are taken by position: id, name,
  // avatar, creation time.
  const Case cases[] = {
      {R"({"PartitionKey":"session","RowKey":"k","Timestamp":"2023-08-01T09:05:07.1Z","Id":"7","Name":"Z","CreatedAt":"5"})",
       std::nullopt},
      {R"({"Id":"7","Name":"Z","AvatarUrl":null,"CreatedAt":"5","Extra":[1,{"x":null}],"Extra":2})", std::nullopt},
      {R"(  {"CreatedAt":"5","AvatarUrl":"https://cdn.test/z.png","Name":"Z","Id":"7"}  )", "https://cdn.test/z.png"},
      {R"(["7","Z",null,"5"])", std::nullopt},
  };
  for (const Case& c : cases) {
    auto row = parse_session_row(c.body);
    ASSERT_TRUE(row.has_value()) << c.body << ": " << row.error().to_string();
    EXPECT_EQ(row->identity.id, "7");
    EXPECT_EQ(row->identity.name, "Z");
    EXPECT_EQ(row->identity.avatar_url, c.avatar);
    EXPECT_EQ(row->created_at, "5");
  }
}

TEST(SessionRowJson, RefusesWhatIsNotASessionRow) {
  struct Case {
    const char* body;
    const char* error;
  };
  // The column is where the parser stood when it noticed the problem. A missing field shows only
  // at the closing brace, so the first body, 26 characters long, reports column 26. A duplicate is
  // noticed as soon as its name is read: the second "Id" ends at column 14. Names are
  // case-sensitive, so "id" counts as unknown and `Id` as missing. An array needs all four values:
  // with three, "5" would land in the avatar's place, and a fifth value is trailing text.
  const Case cases[] = {
      {R"({"Id":"7","CreatedAt":"5"})", "missing field `Name` at line 1 column 26"},
      {R"({"id":"7","Name":"Z","CreatedAt":"5"})", "missing field `Id` at line 1 column 37"},
      {R"({"Id":"7","Name":"Z"})", "missing field `CreatedAt` at line 1 column 21"},
      {R"({"Id":"7","Name":"Z","CreatedAt":5})", "invalid type: integer `5`, expected a string at line 1 column 34"},
      {R"({"Id":"7","Name":"Z","AvatarUrl":3,"CreatedAt":"5"})",
       "invalid type: integer `3`, expected a string at line 1 column 34"},
      {R"({"Id":"7","Id":"8","Name":"Z","CreatedAt":"5"})", "duplicate field `Id` at line 1 column 14"},
      {R"({"Id":"7","Name":"Z","AvatarUrl":null,"AvatarUrl":null,"CreatedAt":"5"})",
       "duplicate field `AvatarUrl` at line 1 column 49"},
      {R"("row")", "invalid type: string \"row\", expected struct SessionRow at line 1 column 5"},
      {R"(["7","Z","5"])", "invalid length 3, expected struct SessionRow with 4 elements at line 1 column 13"},
      {R"(["7","Z"])", "invalid length 2, expected struct SessionRow with 4 elements at line 1 column 9"},
      {R"(["7","Z",null,"5",1])", "trailing characters at line 1 column 19"},
      {R"({"Id":"7","Name":"Z","CreatedAt":"5"} x)", "trailing characters at line 1 column 39"},
      {"", "EOF while parsing a value at line 1 column 0"},
  };
  for (const Case& c : cases) {
    auto row = parse_session_row(c.body);
    ASSERT_FALSE(row.has_value()) << c.body;
    EXPECT_EQ(row.error().to_string(), c.error) << c.body;
  }
}

}  // namespace
}  // namespace tandor::relay::storage
