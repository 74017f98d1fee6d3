/*
 * Checks that read_whole_file returns a file's bytes unchanged, an empty string for an empty file,
 * and the errno value as the error when it fails.
 */
#include "common/read_file.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>

#include "tests/support/temp_folder.hpp"

namespace tandor {
namespace {

TEST(ReadWholeFile, ReadsEveryByteAcrossChunks) {
  testing::TempFolder folder;
  std::string bytes(20000, 'a');
  // A zero byte and \xff would be cut short or altered by code that took the content for a C
  // string or for text.
  bytes[0] = '\0';
  bytes[8191] = '\xff';
  bytes.back() = 'z';
  std::ofstream(folder.path() / "f", std::ios::binary) << bytes;
  EXPECT_EQ(read_whole_file(folder.path() / "f"), bytes);
  std::ofstream(folder.path() / "empty", std::ios::binary);
  EXPECT_EQ(read_whole_file(folder.path() / "empty"), "");
}

TEST(ReadWholeFile, FailuresCarryTheirErrno) {
  testing::TempFolder folder;
  std::ofstream(folder.path() / "file") << "x";
  struct Case {
    std::filesystem::path path;
    int error;
  } cases[] = {
      {folder.path() / "missing", ENOENT},
      {folder.path() / "file" / "below", ENOTDIR},
      {folder.path(), EISDIR},
  };
  for (const Case& c : cases) {
    auto read = read_whole_file(c.path);
    ASSERT_FALSE(read) << c.path;
    EXPECT_EQ(read.error(), c.error) << c.path;
  }
}

}  // namespace
}  // namespace tandor
