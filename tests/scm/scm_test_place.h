#pragma once
// Where a test's service control manager runs. On Linux: a fresh system
// root for the test, whose arvix-scm stand-in (started on demand by the
// first call) is stopped with the services it runs when the place ends.
// On Windows: the system's own manager, which needs no preparing; the test
// removes the services it records.
// Construct on the test's thread before the first service call.
#include <memory>

namespace arvix::test {

class ScmTestPlace {
 public:
  ScmTestPlace();
  ~ScmTestPlace();
  ScmTestPlace(const ScmTestPlace&) = delete;
  ScmTestPlace& operator=(const ScmTestPlace&) = delete;

 private:
  struct Root;
  std::unique_ptr<Root> root_;
};

}  // namespace arvix::test
