// A fresh system root per test, with its own arvix-scm beside the test.
#include <cstdlib>

#include "scm_test_place.h"
#include "support/test_root.h"

namespace arvix::test {

struct ScmTestPlace::Root {
  TestRoot root;
};

ScmTestPlace::ScmTestPlace() : root_(std::make_unique<Root>()) {
  for (const auto& [name, value] : root_->root.Options().set_env) ::setenv(name.c_str(), value.c_str(), 1);
}

ScmTestPlace::~ScmTestPlace() {
  root_.reset();  // stops the root's manager and its services
  ::unsetenv("ARVIX_SYSTEM_ROOT");
}

}  // namespace arvix::test
