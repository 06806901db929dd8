#include "platform/daemon.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace platform {
namespace {

// A caller's descriptors that are open across exec (a shell's "4>&1" into a
// pipe, for one) must not stay open in a daemon that outlives the caller:
// whoever reads the other end would wait for the daemon's end.
TEST(SpawnDaemonTest, TheDaemonKeepsNoneOfTheCallersDescriptors) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);  // without O_CLOEXEC: inherited across exec
  char folder_template[] = "/tmp/arvix-daemon-test-XXXXXX";
  ASSERT_NE(::mkdtemp(folder_template), nullptr);
  const std::filesystem::path folder = folder_template;

  // A daemon that lives on past the wait below and then ends by itself.
  ASSERT_EQ(SpawnDaemon("/bin/sleep", {"sleep", "8"}, folder / "daemon.log"), 0u);
  ::close(fds[1]);

  // The read end sees the end of the pipe once no process holds the write
  // end; the daemon must not be one of them.
  pollfd p{fds[0], POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 5000), 1) << "the daemon still holds the caller's pipe";
  char byte;
  EXPECT_EQ(::read(fds[0], &byte, 1), 0);
  ::close(fds[0]);
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
}

}  // namespace
}  // namespace platform
