/*
 * Tests InstanceLock::Acquire and CreateUniqueFolder. The fixture points TMPDIR at a fresh
 * owner-only folder and unsets XDG_RUNTIME_DIR, so each test starts with a temporary folder in
 * which the lock file sits directly. Tests that make that folder world-writable with the sticky
 * bit, as /tmp is, exercise the fallbacks to a private per-user subfolder or to a runtime folder.
 * Forked children play a holder that died, another user, or the user for whom a pkexec-started
 * administrator's process acts.
 */
#include "platform/instance_lock.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <csignal>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/temp_folder.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

// Points the temporary folder at a fresh folder for the test.
class InstanceLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Saves the caller's TMPDIR and XDG_RUNTIME_DIR so TearDown can restore them. A variable that
    // was unset is remembered as empty.
    const char* old = std::getenv("TMPDIR");
    if (old) old_tmpdir_ = old;
    // The folder is created with owner-only permissions, as the last test checks, which lets the
    // lock folder be the temporary folder itself.
    auto folder = CreateUniqueFolder(fs::temp_directory_path(), "lock-test");
    ASSERT_TRUE(folder);
    folder_ = *folder;
    ::setenv("TMPDIR", folder_.c_str(), 1);
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR")) old_runtime_ = runtime;
    ::unsetenv("XDG_RUNTIME_DIR");
  }
  void TearDown() override {
    if (old_tmpdir_.empty()) {
      ::unsetenv("TMPDIR");
    } else {
      ::setenv("TMPDIR", old_tmpdir_.c_str(), 1);
    }
    // XDG_RUNTIME_DIR is restored only if it had a value. Tests that set it unset it themselves.
    if (!old_runtime_.empty()) ::setenv("XDG_RUNTIME_DIR", old_runtime_.c_str(), 1);
    std::error_code ec;
    // The error_code overload keeps cleanup from throwing, even after a test has changed
    // permissions.
    fs::remove_all(folder_, ec);
  }
  fs::path folder_;
  std::string old_tmpdir_;
  std::string old_runtime_;
};

TEST_F(InstanceLockTest, OneHolderAtATimeAndTheFileGoesWithTheRelease) {
  std::unique_ptr<InstanceLock> first;
  ASSERT_EQ(InstanceLock::Acquire("norvexarvixdrv", &first), InstanceLock::Result::kAcquired);
  // With a private temporary folder, the lock file sits directly in it.
  EXPECT_EQ(first->Path(), (folder_ / "norvexarvixdrv.lock").string());
  EXPECT_TRUE(fs::exists(folder_ / "norvexarvixdrv.lock"));

  std::unique_ptr<InstanceLock> second;
  // The second call fails to lock and must leave its pointer empty.
  EXPECT_EQ(InstanceLock::Acquire("norvexarvixdrv", &second), InstanceLock::Result::kHeldByOther);
  EXPECT_EQ(second, nullptr);
  // Another name is another lock.
  std::unique_ptr<InstanceLock> other;
  EXPECT_EQ(InstanceLock::Acquire("norvexarvixdrvadmin", &other), InstanceLock::Result::kAcquired);

  first.reset();
  // The destructor unlinks the file before closing it, so the file is gone the moment the lock is
  // released.
  EXPECT_FALSE(fs::exists(folder_ / "norvexarvixdrv.lock"));
  EXPECT_EQ(InstanceLock::Acquire("norvexarvixdrv", &second), InstanceLock::Result::kAcquired);
}

TEST_F(InstanceLockTest, TheFileOfAHolderThatDiedIsTaken) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child leaves through _exit, so no destructor runs and the file stays behind. The kernel
  // still drops the flock when the child's descriptors close.
  if (child == 0) {
    std::unique_ptr<InstanceLock> lock;
    const bool taken = InstanceLock::Acquire("norvexarvixdrv", &lock) == InstanceLock::Result::kAcquired;
    ::_exit(taken ? 0 : 1);  // dies holding the lock: the file stays
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // The child must really have taken the lock, or the parent's success would prove nothing.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_TRUE(fs::exists(folder_ / "norvexarvixdrv.lock"));

  std::unique_ptr<InstanceLock> lock;
  EXPECT_EQ(InstanceLock::Acquire("norvexarvixdrv", &lock), InstanceLock::Result::kAcquired);
}

TEST_F(InstanceLockTest, ALockThatCannotBeMadeIsAFailureWithItsReason) {
  std::unique_ptr<InstanceLock> lock;
  std::string error;
  // The slash fails the name pattern, so no path outside the lock folder is ever built.
  EXPECT_EQ(InstanceLock::Acquire("../escape", &lock, &error), InstanceLock::Result::kFailed);
  EXPECT_NE(error.find("invalid lock name"), std::string::npos) << error;

  // Something that is no file holds the lock file's name.
  fs::create_directory(folder_ / "norvexarvixdrv.lock");
  error.clear();
  // Opening a directory read-write fails, so Acquire reports kFailed with the path rather than
  // kHeldByOther.
  EXPECT_EQ(InstanceLock::Acquire("norvexarvixdrv", &lock, &error), InstanceLock::Result::kFailed);
  EXPECT_NE(error.find("norvexarvixdrv.lock"), std::string::npos) << error;
  EXPECT_EQ(lock, nullptr);
}

// A temporary folder that every user may write in (as /tmp) is no place
// for one user's lock: another user could hold the name first.
TEST_F(InstanceLockTest, InASharedTemporaryFolderTheLockIsInAFolderOfTheUsersOwn) {
  // Mode 1777 lets group and others write. LockFolder then stops using the folder itself and, with
  // no runtime folder set, makes the per-user subfolder.
  fs::permissions(folder_, fs::perms::all | fs::perms::sticky_bit);
  std::unique_ptr<InstanceLock> lock;
  std::string error;
  ASSERT_EQ(InstanceLock::Acquire("norvexarvixdrv", &lock, &error), InstanceLock::Result::kAcquired) << error;
  const fs::path parent = fs::path(lock->Path()).parent_path();
  EXPECT_NE(parent, folder_);
  EXPECT_EQ(parent.parent_path(), folder_);
  struct stat info {};
  ASSERT_EQ(::lstat(parent.c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  EXPECT_EQ(info.st_uid, ::getuid());
  // The subfolder must belong to this user and grant group and others nothing.
  EXPECT_EQ(info.st_mode & 077, 0u);

  // What another user put at the plain name changes nothing.
  lock.reset();
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Another user's process holding "<name>.lock" in the shared folder.
    if (::getuid() == 0 && ::setuid(65534) != 0) ::_exit(2);
    const int fd = ::open((folder_ / "norvexarvixdrv.lock").c_str(), O_RDWR | O_CREAT, 0666);
    if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(3);
    ::pause();
    ::_exit(0);
  }
  // Waits up to 500 × 10 ms, 5 seconds in all, for the child to create its file before trying.
  for (int i = 0; i < 500 && !fs::exists(folder_ / "norvexarvixdrv.lock"); ++i) ::usleep(10000);
  // This succeeds because the parent's lock lives in the private subfolder, not at the name the
  // child holds.
  EXPECT_EQ(InstanceLock::Acquire("norvexarvixdrv", &lock, &error), InstanceLock::Result::kAcquired) << error;
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
}

// A folder of the user's name that belongs to someone else, or that is a
// link, is refused rather than used.
TEST_F(InstanceLockTest, AnImpostorOfTheUsersLockFolderIsRefused) {
  fs::permissions(folder_, fs::perms::all | fs::perms::sticky_bit);
  std::unique_ptr<InstanceLock> lock;
  std::string error;
  // A first lock under another name reveals the path of the per-user subfolder, which the test
  // then replaces.
  ASSERT_EQ(InstanceLock::Acquire("probe", &lock, &error), InstanceLock::Result::kAcquired) << error;
  const fs::path own = fs::path(lock->Path()).parent_path();
  lock.reset();
  fs::remove_all(own);
  auto elsewhere = CreateUniqueFolder(folder_, "elsewhere");
  ASSERT_TRUE(elsewhere);
  // LockFolder's lstat sees the link itself rather than the folder it points to, so the link is
  // refused.
  fs::create_directory_symlink(*elsewhere, own);
  EXPECT_EQ(InstanceLock::Acquire("norvexarvixdrv", &lock, &error), InstanceLock::Result::kFailed);
  // Nothing may be created through the link.
  EXPECT_FALSE(fs::exists(*elsewhere / "norvexarvixdrv.lock"));
  EXPECT_NE(error.find(own.string()), std::string::npos) << error;
  fs::remove(own);
  fs::create_directory(own);
  // A real folder with mode 0777 fails the check that group and others have no rights.
  fs::permissions(own, fs::perms::all);
  EXPECT_EQ(InstanceLock::Acquire("norvexarvixdrv", &lock, &error), InstanceLock::Result::kFailed);
  EXPECT_NE(error.find(own.string()), std::string::npos) << error;
}

// Where the session has a private runtime folder, a folder that another
// user made in the shared temporary folder beforehand under the user's
// name does not stop the lock.
TEST_F(InstanceLockTest, TheSessionsRuntimeFolderServesWhereTheSharedOneWasTakenFirst) {
  fs::permissions(folder_, fs::perms::all | fs::perms::sticky_bit);
  const fs::path planted = folder_ / ("arvix-" + std::to_string(::getuid()));
  // The planted folder is world-writable, so the fallback subfolder is refused and the first
  // attempt fails.
  fs::create_directory(planted);
  fs::permissions(planted, fs::perms::all);
  std::unique_ptr<InstanceLock> lock;
  std::string error;
  EXPECT_EQ(InstanceLock::Acquire("norvexarvixdrv", &lock, &error), InstanceLock::Result::kFailed);

  // The runtime folder is absolute, owned by this user and owner-only, which are the conditions
  // LockFolder requires before using it.
  auto runtime = CreateUniqueFolder(folder_, "runtime");
  ASSERT_TRUE(runtime);
  ::setenv("XDG_RUNTIME_DIR", runtime->c_str(), 1);
  // The variable is unset before the assertion, so an early return from a failed ASSERT leaves
  // nothing behind.
  const InstanceLock::Result result = InstanceLock::Acquire("norvexarvixdrv", &lock, &error);
  ::unsetenv("XDG_RUNTIME_DIR");
  ASSERT_EQ(result, InstanceLock::Result::kAcquired) << error;
  EXPECT_EQ(lock->Path(), (*runtime / "norvexarvixdrv.lock").string());
}

// The administrator's manager that pkexec started for a user meets that
// user's lock, as it would in the user's own temporary folder.
TEST_F(InstanceLockTest, AnAdministratorsProcessStartedForAUserUsesThatUsersLockFolder) {
  // Only root can hand the folder to another user and switch the child to that user.
  if (::getuid() != 0) GTEST_SKIP() << "needs an administrator's process";
  fs::permissions(folder_, fs::perms::all | fs::perms::sticky_bit);
  ::setenv("PKEXEC_UID", "65534", 1);
  std::unique_ptr<InstanceLock> lock;
  std::string error;
  const InstanceLock::Result result = InstanceLock::Acquire("norvexarvixdrvadmin", &lock, &error);
  ::unsetenv("PKEXEC_UID");
  ASSERT_EQ(result, InstanceLock::Result::kAcquired) << error;
  const fs::path parent = fs::path(lock->Path()).parent_path();
  EXPECT_EQ(parent, folder_ / "arvix-65534");
  struct stat info {};
  ASSERT_EQ(::lstat(parent.c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, 65534u);

  // The user's own process finds it held.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Without root rights, the child reaches the same subfolder and lock file, now owned by it,
    // and must find the lock held.
    if (::setuid(65534) != 0) ::_exit(2);
    std::unique_ptr<InstanceLock> second;
    ::_exit(InstanceLock::Acquire("norvexarvixdrvadmin", &second) == InstanceLock::Result::kHeldByOther ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// Each name must be the prefix followed only by digits, and each folder must have exactly owner
// read, write and search permission.
TEST(CreateUniqueFolderTest, EachCallMakesANewPrivateFolderOfThePrefixAndDigits) {
  auto parent = CreateUniqueFolder(fs::temp_directory_path(), "unique-test");
  ASSERT_TRUE(parent);
  auto a = CreateUniqueFolder(*parent, "vdm");
  auto b = CreateUniqueFolder(*parent, "vdm");
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  for (const fs::path& folder : {*a, *b}) {
    const std::string name = folder.filename().string();
    ASSERT_GT(name.size(), 3u);
    EXPECT_EQ(name.substr(0, 3), "vdm");
    EXPECT_EQ(name.find_first_not_of("0123456789", 3), std::string::npos) << name;
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
  }
  std::string error;
  // A parent that does not exist yields no folder and an error naming the path.
  EXPECT_FALSE(CreateUniqueFolder(*parent / "missing", "vdm", &error));
  EXPECT_NE(error.find("missing"), std::string::npos) << error;
  fs::remove_all(*parent);
}

}  // namespace
}  // namespace platform
