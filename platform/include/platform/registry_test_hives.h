#pragma once
// Test support: registry hives of the calling process's own for the time of
// one test, so that a test never reads or writes the machine's keys.
//
// On Linux the hives live below the system root, which a test points at a
// fresh folder: nothing more is needed and this does nothing. On Windows
// the registry is the system's: HKEY_LOCAL_MACHINE and HKEY_CURRENT_USER of
// this process are redirected to two fresh keys, deleted at the end, whose
// place the environment variable ARVIX_TEST_HIVES names for the programs
// the test starts: a test's helper program calls JoinFromEnvironment() at
// its start to work on the same hives. Programs that do not call it see the
// machine's keys.
//
// Thread: create and destroy on the test's thread, with no registry calls
// in flight. Failure: Active() is false and Error() says why.
#include <memory>
#include <string>

namespace platform::registry {

class TestHives {
 public:
  TestHives();
  ~TestHives();
  TestHives(const TestHives&) = delete;
  TestHives& operator=(const TestHives&) = delete;

  bool Active() const noexcept { return error_.empty(); }
  const std::string& Error() const noexcept { return error_; }
  // In a program that a test started: redirects this process's hives to
  // the test's (see above). True when there is nothing to join (no test
  // hives named, or Linux); false with `error` set when they cannot be
  // opened.
  static bool JoinFromEnvironment(std::string* error);

 private:
  struct State;
  std::unique_ptr<State> state_;
  std::string error_;
};

}  // namespace platform::registry
