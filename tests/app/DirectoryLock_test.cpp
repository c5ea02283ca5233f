#include "app/DirectoryLock.h"
#include "support/ServerFixture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <unistd.h>

namespace {

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// The lock is per open file, so a second one in the same process stands for a second server.
TEST(DirectoryLock, ASecondHolderIsRefusedNamingTheDirectoryAndThePidAndChangesNothing) {
  TTempDir dir;
  const std::string pid = std::to_string(::getpid());
  std::optional<TDirectoryLock> first(std::in_place);
  ASSERT_EQ(ReadFile("lobbyd.lock"), pid + "\n");
  try {
    TDirectoryLock second;
    FAIL() << "two holders";
  } catch (const TDirectoryTaken& taken) {
    const std::string what = taken.what();
    EXPECT_NE(what.find("(PID " + pid + ") runs in " + std::filesystem::current_path().string() + " and holds "), std::string::npos) << what;
  }
  EXPECT_EQ(ReadFile("lobbyd.lock"), pid + "\n") << "the holder's file as it wrote it";
  // Let go whatever way the holder ends: the next one takes it.
  first.reset();
  EXPECT_NO_THROW(TDirectoryLock());
}

// A link or a directory in the lock file's place is nobody's lock: refused, and what it
// points to is left alone.
TEST(DirectoryLock, TakesNoLinkAndNoDirectory) {
  TTempDir dir;
  std::ofstream("target") << "someone else's";
  std::filesystem::create_symlink("target", "lobbyd.lock");
  EXPECT_THROW(TDirectoryLock(), std::runtime_error);
  EXPECT_EQ(ReadFile("target"), "someone else's");
  std::filesystem::remove("lobbyd.lock");
  std::filesystem::create_directory("lobbyd.lock");
  EXPECT_THROW(TDirectoryLock(), std::runtime_error);
}

}  // namespace
