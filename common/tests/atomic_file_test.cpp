/*
 * Checks replace_file_atomically on real folders under a temporary root: new content replaces the
 * old whole, modes come out as asked, and a failed replace leaves the old state in place. read_all
 * and entries look at the result on disk, where the count of entries reveals a temporary file left
 * beside the target.
 */
#include "common/atomic_file.hpp"

#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/support/temp_folder.hpp"

namespace tandor {
namespace {

std::string read_all(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::size_t entries(const std::filesystem::path& folder) {
  std::size_t n = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(folder)) ++n;
  return n;
}

TEST(AtomicFile, ReplacesWholeFileAndLeavesNoTemporary) {
  testing::TempFolder tmp;
  // Neither parent folder exists yet, so the first write has to create both.
  auto target = tmp.path() / "deep" / "er" / "prefs.json";
  AtomicWriteOptions options{.noun = "preferences"};
  ASSERT_TRUE(replace_file_atomically(target, "first", options));
  ASSERT_TRUE(replace_file_atomically(target, "second", options));
  EXPECT_EQ(read_all(target), "second");
  EXPECT_EQ(entries(target.parent_path()), 1u);
}

TEST(AtomicFile, PrivateFolderAndFileModes) {
  testing::TempFolder tmp;
  auto folder = tmp.path() / "tandor";
  std::filesystem::create_directory(folder);
  ::chmod(folder.c_str(), 0755);
  // The folder already exists with 0755, so the 0700 expected below must come from narrowing it,
  // not from creating it.
  AtomicWriteOptions options{.noun = "session", .file_mode = 0600, .folder_mode = 0700, .narrow_folder = true};
  ASSERT_TRUE(replace_file_atomically(folder / "session.json", "{}", options));
  struct stat st {};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((folder / "session.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(AtomicFile, FailedReplaceKeepsOldFileAndRemovesTemporary) {
  testing::TempFolder tmp;
  // A folder in the target's place makes the rename fail after the temporary file is written.
  auto target = tmp.path() / "session.json";
  std::filesystem::create_directory(target);
  std::ofstream(target / "keep") << "old";
  std::ofstream(tmp.path() / ".tmpAAAAAA") << "leftover from a crash";
  auto result = replace_file_atomically(target, "new", AtomicWriteOptions{.noun = "session"});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "replace session " + target.string());
  EXPECT_EQ(read_all(target / "keep"), "old");
  EXPECT_EQ(read_all(tmp.path() / ".tmpAAAAAA"), "leftover from a crash");
  // The two are session.json and the older .tmpAAAAAA: the failed call removed only the temporary
  // file it had made itself.
  EXPECT_EQ(entries(tmp.path()), 2u);
}

TEST(AtomicFile, PathWithoutParentIsRefused) {
  // A bare file name has an empty parent_path, even though it could be resolved against the
  // working folder.
  auto result = replace_file_atomically("session.json", "x", AtomicWriteOptions{.noun = "session"});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "session path has no parent");
}

}  // namespace
}  // namespace tandor
